// Threads as the job objects use them: created suspended, resumed, ended unrun, waited for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vantrel {

class Thread {
  public:
    /// A thread that waits before running `body` until Resume; nullptr when none can be made.
    static std::unique_ptr<Thread> CreateSuspended(std::function<void()> body);

    ~Thread();  // waits for the end of a thread that was resumed; ends an unrun one
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Resume();
    /// Ends a thread that was never resumed without running its body.
    void TerminateUnrun();
    /// Waits until the thread has ended; callable once, from another thread.
    void Wait();
    /// True once the body has returned (or the thread was ended unrun).
    bool HasEnded() const;

    /// Test seam: thread creation fails from the n-th call on (1-based); 0 switches it off.
    static void FailCreationFromCallForTesting(int n);

  private:
    Thread() = default;
    /// Counts a creation call and says whether the test seam refuses it.
    static bool CreationRefusedForTesting();
#ifdef _WIN32
    // A Win32 thread created suspended (platform/win32/threads.cpp).
    static unsigned __stdcall Main(void* self);
    void* m_hThread = nullptr;  // the thread's HANDLE
    std::function<void()> m_body;
    std::atomic<bool> m_cancelled{false};  // written before the thread is resumed
    bool m_resumed = false;                // the owner's own
#else
    void Main(std::function<void()> body);

    mutable std::mutex m_mutex;
    std::condition_variable m_gate;
    enum class Gate { Suspended, Running, Cancelled } m_state = Gate::Suspended;
    bool m_ended = false;  // written by the thread itself at its end, under m_mutex
    std::thread m_thread;
#endif
};

/// Starts a job's worker: `over` is cleared while `body` may run and set back when no thread could
/// be made (-1). The thread is made suspended and resumed only once `worker` holds it, so that the
/// body always finds its own thread in its owner.
inline int StartWorker(std::unique_ptr<Thread>& worker, std::atomic<bool>& over,
                       std::function<void()> body) {
    over = false;
    worker = Thread::CreateSuspended(std::move(body));
    if (!worker) {
        over = true;
        return -1;
    }
    worker->Resume();
    return 0;
}

}  // namespace vantrel
