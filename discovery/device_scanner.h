// The scan engine: one worker per usable local IPv4 address broadcasts discovery requests and
// hands each accepted reply to the notification window.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "discovery/scan_messages.h"
#include "platform/threads.h"
#include "platform/window_messages.h"

namespace vantrel {

constexpr int SCAN_RECEIVE_BUFFER_SIZE = 283;
/// The receive buffer each scan socket asks for: a burst of thousands of replies to one broadcast
/// overflows the default one.
constexpr int SCAN_SOCKET_RECEIVE_BUFFER = 8 * 1024 * 1024;

/// What both front ends tell the user after a scan whose workers reported dropped replies.
std::string DroppedRepliesText(std::uint64_t dropped);

class DeviceScanner;

/// The context a worker thread receives.
struct ScanWorker {
    DeviceScanner* scanner;
    std::uint32_t localAddress;  // network order
    std::unique_ptr<Thread> threadHandle;
    // Written before the worker starts, then only read by it: the interface it searches on and
    // this scan's window and time, so that a later scan never changes what a running worker of
    // an earlier one reports to or how long it runs.
    std::string ifName;
    unsigned ifIndex = 0;
    WindowHandle notifyWnd = 0;
    int scanSeconds = 0;
};

class DeviceScanner {
  public:
    DeviceScanner() = default;
    /// Stops the running workers at their next cycle and waits for them: a worker reads the
    /// scanner until its end, so none may outlive it. The notification window must be gone
    /// (unregistered) first, so that a worker inside its copy-data send is released.
    ~DeviceScanner();
    DeviceScanner(const DeviceScanner&) = delete;
    DeviceScanner& operator=(const DeviceScanner&) = delete;

    /// Starts one worker per usable local address; the number started, 0 when no address
    /// qualifies, -1 on failure (then no worker of this call runs).
    int StartScan(WindowHandle notifyWnd, int scanSeconds);

    /// Sends the interface's discovery request to 255.255.255.255; 0 or -1.
    static int SendDiscoveryRequest(int socket, std::uint32_t localAddress, unsigned ifIndex);

    static void ScanWorkerMain(ScanWorker* worker);

  private:
    void ReapEndedWorkers();

    // The latest scan's window and time, as StartScan was given them; each worker has its own
    // copy in its context.
    WindowHandle m_hNotifyWnd = 0;
    int m_scanSeconds = 0;
    std::list<std::unique_ptr<ScanWorker>> m_workers;
    /// Workers of earlier scans, freed once their threads have ended.
    std::list<std::unique_ptr<ScanWorker>> m_retiredWorkers;
    /// Set only by the destructor; workers leave their loop at the next cycle.
    std::atomic<bool> m_stopping{false};
};

}  // namespace vantrel
