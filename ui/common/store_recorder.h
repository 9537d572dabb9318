// The store on a thread of its own, for a front end whose thread must never wait for it: records
// and questions are handed over and the caller goes on; answers come back as messages to its
// window.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/threads.h"
#include "platform/window_messages.h"
#include "store/store.h"

namespace vantrel {

/// Posted to the window when answers wait: its handler calls StoreRecorder::RunReplies.
constexpr std::uint32_t WM_STORE_REPLY = WM_USER + 220;

class StoreRecorder {
  public:
    /// What runs on the window's thread when a task is done; may be empty.
    using Reply = std::function<void()>;
    /// Runs on the recorder's thread. `store` is nullptr when there is none to use; `problem`
    /// says why, or carries the notice the store was opened with (a junk file moved aside, a
    /// newer store only read).
    using Task = std::function<Reply(Store* store, const std::string& problem)>;

    /// The store at `path`, opened at the first task; an empty path keeps nothing.
    explicit StoreRecorder(std::string path);
    /// Runs what is queued (a job's record is not dropped because the window closed), then ends;
    /// replies not yet run are dropped.
    ~StoreRecorder();
    StoreRecorder(const StoreRecorder&) = delete;
    StoreRecorder& operator=(const StoreRecorder&) = delete;

    const std::string& Path() const { return m_path; }
    bool Enabled() const { return !m_path.empty(); }

    /// Queues `task`; its reply is announced to `window` with WM_STORE_REPLY. Never waits for
    /// the store, only for the queue's lock.
    void Post(WindowHandle window, Task task);
    /// Runs the replies that came back, oldest first; on the window's thread. A reply may open a
    /// dialog whose loop calls this again: each reply runs once.
    void RunReplies();

  private:
    struct Queued {
        WindowHandle window;
        Task task;
    };
    void Main();

    const std::string m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Queued> m_tasks;   // under m_mutex
    std::deque<Reply> m_replies;  // under m_mutex
    bool m_stopping = false;      // under m_mutex
    std::unique_ptr<Thread> m_thread;
    // The recorder's thread's own.
    std::unique_ptr<Store> m_store;
    std::string m_openProblem;
    bool m_opened = false;
};

/// The store the window uses: DefaultStorePath() (VANTREL_STORE honoured), none in a build
/// without a store.
std::string WindowStorePath();

}  // namespace vantrel
