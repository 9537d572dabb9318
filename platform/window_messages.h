// Window handles, posted notifications and the synchronous copy-data send, over any front end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vantrel {

/// A window as workers know it: a number, 0 for none. A handle outlives nothing: once its window
/// is gone every post and send to it is refused.
using WindowHandle = std::uint32_t;

#ifndef WM_USER  // on Windows, <windows.h> has it when included first
/// First number of the private notifications, as the desktop toolkit numbers them.
constexpr std::uint32_t WM_USER = 1024;
#endif

/// The descriptor of a copy-data message: a tag, a byte count and the sender's data, valid only
/// while the handler runs.
struct CopyData {
    std::uint32_t tag;
    std::uint32_t size;
    const void* data;
};

/// What a window does with the messages that reach it; runs on the window's own thread.
class WindowProcedure {
  public:
    virtual ~WindowProcedure() = default;
    virtual void OnWindowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) = 0;
    /// The answer goes back to the sender.
    virtual long OnCopyData(const CopyData& copyData) = 0;
};

/// Carries work onto a window's own thread, one per front end (console loop, Qt event loop).
class MessageDispatcher {
  public:
    virtual ~MessageDispatcher() = default;
    virtual bool IsOwnerThread() const = 0;
    /// Runs the task later on the owner thread; tasks run in the order they were enqueued.
    virtual void Enqueue(std::function<void()> task) = 0;
};

/// Makes a window reachable by handle. Called on the window's thread.
WindowHandle RegisterWindow(WindowProcedure* procedure,
                            std::shared_ptr<MessageDispatcher> dispatcher);

/// Makes the window unreachable. Called on the window's thread; afterwards no handler of it runs,
/// queued posts are dropped and senders waiting on it return -1 at once.
void UnregisterWindow(WindowHandle window);

/// Queues a notification for the window's thread; false (and nothing queued) when the window is
/// gone. Each sender's posts and sends arrive in the order it made them.
bool PostWindowMessage(WindowHandle window, std::uint32_t msg, std::uint32_t wParam,
                       std::uint32_t lParam);

/// Runs the window's copy-data handler on the window's thread while the caller waits, and returns
/// its answer; -1 when the window is gone or goes while the caller waits. From the window's own
/// thread the handler is called directly.
long SendCopyData(WindowHandle window, std::uint32_t tag, const void* data, std::uint32_t size);

}  // namespace vantrel
