// The store on a thread of its own.
#include "ui/common/store_recorder.h"

#include <utility>

namespace vantrel {

StoreRecorder::StoreRecorder(std::string path) : m_path(std::move(path)) {}

StoreRecorder::~StoreRecorder() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.reset();  // waits for the queue to run dry
}

void StoreRecorder::Post(WindowHandle window, Task task) {
    if (!Enabled()) return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back({window, std::move(task)});
    }
    if (!m_thread) {
        // Made at the first task, so that a window that never records starts no thread.
        m_thread = Thread::CreateSuspended([this] { Main(); });
        if (!m_thread) {
            Queued dropped;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                dropped = std::move(m_tasks.back());
                m_tasks.clear();
            }
            Reply reply = dropped.task(nullptr, "no thread could be started for the store");
            if (reply) {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_replies.push_back(std::move(reply));
            }
            PostWindowMessage(window, WM_STORE_REPLY, 0, 0);
            return;
        }
        m_thread->Resume();
    }
    m_wake.notify_one();
}

void StoreRecorder::Main() {
    for (;;) {
        Queued next;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty()) return;
            next = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        if (!m_opened) {
            m_opened = true;
            m_store = OpenStore(m_path, &m_openProblem);
        }
        Reply reply = next.task(m_store.get(), m_openProblem);
        if (!reply) continue;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_replies.push_back(std::move(reply));
        }
        PostWindowMessage(next.window, WM_STORE_REPLY, 0, 0);
    }
}

void StoreRecorder::RunReplies() {
    for (;;) {
        Reply reply;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_replies.empty()) return;
            reply = std::move(m_replies.front());
            m_replies.pop_front();
        }
        reply();
    }
}

std::string WindowStorePath() { return StoreAvailable() ? DefaultStorePath() : std::string(); }

}  // namespace vantrel
