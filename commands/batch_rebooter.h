// The reboot command to several devices, one after another on a worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/management_packets.h"
#include "platform/threads.h"
#include "platform/window_messages.h"

namespace vantrel {

constexpr std::uint32_t WM_BATCH_REBOOT_RESULT =
    WM_USER + 150;  // wParam: the device's index; lParam: 0 sent, 1 not
constexpr std::uint32_t WM_BATCH_REBOOT_DONE = WM_USER + 151;  // lParam: how many were sent

class BatchRebooter {
  public:
    BatchRebooter() = default;
    /// Stops before the next device and waits for the worker. The notification window must be
    /// gone first.
    ~BatchRebooter();
    BatchRebooter(const BatchRebooter&) = delete;
    BatchRebooter& operator=(const BatchRebooter&) = delete;

    /// Starts the worker; 0 when it runs, -1 otherwise (no target, no thread, or an earlier
    /// run not over). One target that can't be sent to doesn't stop the others.
    int Start(WindowHandle notifyWnd, std::vector<CommandDestination> targets);

  private:
    void Run();

    WindowHandle m_hNotifyWnd = 0;
    std::vector<CommandDestination> m_targets;  // written before the worker starts, then only read
    std::unique_ptr<Thread> m_worker;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_over{true};
};

}  // namespace vantrel
