// Rebooting several devices from a worker, so that the window keeps painting meanwhile.
#include "commands/batch_rebooter.h"

#include "commands/reboot_sender.h"

namespace vantrel {

// Sends a reboot to a list of devices from a worker thread and posts each outcome as it comes.
// Start refuses a new list until Run has set m_over, so m_targets isn't replaced under a running
// loop. The destructor raises m_stopping before it releases the worker, which also suppresses the
// closing message.
BatchRebooter::~BatchRebooter() {
    m_stopping = true;
    m_worker.reset();
}

int BatchRebooter::Start(WindowHandle notifyWnd, std::vector<CommandDestination> targets) {
    if (targets.empty() || !m_over) return -1;
    m_worker.reset();
    m_hNotifyWnd = notifyWnd;
    m_targets = std::move(targets);
    return StartWorker(m_worker, m_over, [this] { Run(); });
}

void BatchRebooter::Run() {
    RebootSender sender;
    std::uint32_t sent = 0;
    for (std::size_t i = 0; i < m_targets.size() && !m_stopping; ++i) {
        const CommandDestination& target = m_targets[i];
        const int result =
            target.byMac ? sender.RebootByMac(target.mac) : sender.RebootByIp(0, target.addressNet);
        if (result == 0) ++sent;
        PostWindowMessage(m_hNotifyWnd, WM_BATCH_REBOOT_RESULT, static_cast<std::uint32_t>(i),
                          result == 0 ? 0 : 1);
    }
    // Set before the last post, so that a window may call Start while handling it.
    m_over = true;
    if (!m_stopping) PostWindowMessage(m_hNotifyWnd, WM_BATCH_REBOOT_DONE, 0, sent);
}

}  // namespace vantrel
