// The Qt back end of the window messages: tasks run on the GUI thread's event loop.
#pragma once

#include "platform/window_messages.h"

namespace vantrel {

/// Carries posts and copy-data sends onto the GUI thread. Posted tasks are Qt queued calls to
/// the application object, so one sender's tasks keep their order; a copy-data send waits on the
/// window registry, not on a blocking queued call, so a window that goes releases its senders.
class QtMessageDispatcher : public MessageDispatcher {
  public:
    bool IsOwnerThread() const override;
    void Enqueue(std::function<void()> task) override;
};

}  // namespace vantrel
