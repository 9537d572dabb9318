// The Qt back end of the window messages: tasks run on the GUI thread's event loop.
#pragma once

#include <deque>
#include <mutex>

#include "platform/window_messages.h"

namespace vantrel {

/// Carries posts and copy-data sends onto the GUI thread. Each task waits in our own queue and a
/// Qt queued call to the application object runs the oldest one, so one sender's tasks keep their
/// order and every task is its own step of the event loop (a nested loop keeps serving them). A
/// copy-data send waits on the window registry, not on a blocking queued call, so a window that
/// goes releases its senders.
class QtMessageDispatcher : public MessageDispatcher {
  public:
    QtMessageDispatcher();
    bool IsOwnerThread() const override;
    void Enqueue(std::function<void()> task) override;

  private:
    // The task hands over through this lock rather than inside Qt's queued call, so the order of
    // the sender's writes and the window thread's reads is one every checker can see.
    struct TaskQueue {
        std::mutex mutex;
        std::deque<std::function<void()>> tasks;  // under the mutex
        void RunOldest();
    };
    // Shared with the queued calls: they may run after the window and its dispatcher are gone.
    std::shared_ptr<TaskQueue> m_queue;
};

}  // namespace vantrel
