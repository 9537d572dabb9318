// Suspended-start threads over std::thread: the thread waits at a gate until resumed or cancelled.
#include "platform/threads.h"

#include <atomic>
#include <system_error>

namespace vantrel {
// Starts a real thread at once but holds it in Main until its gate state leaves Suspended. Resume
// lets the body run, while TerminateUnrun and the destructor cancel a thread that is still
// waiting, so that its body never runs. The state and the ended flag are shared under one mutex.
std::unique_ptr<Thread> Thread::CreateSuspended(std::function<void()> body) {
    if (CreationRefusedForTesting()) return nullptr;
    std::unique_ptr<Thread> thread(new Thread());
    try {
        thread->m_thread = std::thread(&Thread::Main, thread.get(), std::move(body));
    } catch (const std::system_error&) {
        return nullptr;
    }
    return thread;
}

void Thread::Main(std::function<void()> body) {
    {
        std::unique_lock lock(m_mutex);
        m_gate.wait(lock, [&] { return m_state != Gate::Suspended; });
        if (m_state == Gate::Cancelled) {
            m_ended = true;
            return;
        }
    }
    body();
    std::lock_guard lock(m_mutex);
    m_ended = true;
}

Thread::~Thread() {
    {
        std::lock_guard lock(m_mutex);
        if (m_state == Gate::Suspended) m_state = Gate::Cancelled;
        m_gate.notify_all();
    }
    // Joined after the lock is released: Main needs the mutex to pass the gate and to set m_ended,
    // so joining under it would deadlock.
    if (m_thread.joinable()) m_thread.join();
}

void Thread::Resume() {
    std::lock_guard lock(m_mutex);
    if (m_state == Gate::Suspended) m_state = Gate::Running;
    m_gate.notify_all();
}

void Thread::TerminateUnrun() {
    {
        std::lock_guard lock(m_mutex);
        if (m_state != Gate::Suspended) return;
        m_state = Gate::Cancelled;
        m_gate.notify_all();
    }
    m_thread.join();
}

void Thread::Wait() {
    if (m_thread.joinable()) m_thread.join();
}

bool Thread::HasEnded() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

}  // namespace vantrel
