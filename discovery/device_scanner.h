// The scan engine: one worker per usable local IPv4 address broadcasts discovery requests, one
// per source address asks the given targets by unicast, and each puts every accepted reply in
// the scanner's inbox, which the notification window's thread empties.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "discovery/scan_messages.h"
#include "net/management_packets.h"
#include "platform/threads.h"
#include "platform/window_messages.h"

namespace vantrel {

constexpr int SCAN_RECEIVE_BUFFER_SIZE = 283;
/// The receive buffer each scan socket asks for: a burst of thousands of replies to one broadcast
/// overflows the default one.
constexpr int SCAN_SOCKET_RECEIVE_BUFFER = 8 * 1024 * 1024;
/// The unicast requests a whole scan sends per second, all its target workers together, unless
/// its passes would then outlast the scan time (a /16 in a short scan): a /16 asked at once
/// would be a flood to the routers on the way.
constexpr int SCAN_TARGET_REQUESTS_PER_SECOND = 5000;
/// How often each target is asked at least, each time in another counted second, however long
/// that takes: a lost request or reply must not hide a device.
constexpr int SCAN_TARGET_PASSES = 2;

/// What both front ends tell the user after a scan whose workers reported dropped replies.
std::string DroppedRepliesText(std::uint64_t dropped);

/// What both front ends tell the user at WM_SCAN_WAITING.
inline constexpr const char* SCAN_WAITING_TEXT =
    "Another scan is running on this computer: this one starts when it ends ...";

class DeviceScanner;
class ScanTurn;

/// The context a worker thread receives.
struct ScanWorker {
    DeviceScanner* scanner;
    std::uint32_t localAddress;  // network order
    // Written before the worker starts, then only read by it: the interface it searches on and
    // this scan's window and time, so that a later scan never changes what a running worker of
    // an earlier one reports to or how long it runs.
    std::string ifName;
    unsigned ifIndex = 0;
    WindowHandle notifyWnd = 0;
    int scanSeconds = 0;
    /// Which of the scanner's scans started it: the records of an earlier one are not this
    /// scan's.
    std::uint64_t scanNumber = 0;
    // A target worker: the addresses it asks by unicast, network order, for all of which the
    // routing table picked `localAddress` as the source; empty for a broadcast worker.
    std::vector<std::uint32_t> targets;
    int requestsPerSecond = 0;
    /// Shared by the workers of one scan: the management port is theirs while one holds it.
    std::shared_ptr<ScanTurn> turn;
    /// Last, so that it is destroyed first: its end waits for the thread, which reads and resets
    /// the members above until then.
    std::unique_ptr<Thread> threadHandle;
};

class DeviceScanner {
  public:
    DeviceScanner() = default;
    /// Stops the running workers at their next cycle and waits for them: a worker reads the
    /// scanner until its end, so none may outlive it.
    ~DeviceScanner();
    DeviceScanner(const DeviceScanner&) = delete;
    DeviceScanner& operator=(const DeviceScanner&) = delete;

    /// Starts one worker per usable local address, and one more per local address the routing
    /// table picks as the source for some of `targetsNet` (network order; targets without a
    /// route are left out). The number started, 0 when none, -1 on failure (then no worker of
    /// this call runs). Target workers report like the others, with their source address.
    int StartScan(WindowHandle notifyWnd, int scanSeconds,
                  const std::vector<std::uint32_t>& targetsNet = {});

    /// The records the running scan's workers accepted since the last call, in the order they
    /// arrived; the window's thread calls it at WM_SCAN_RECORDS and once more at the last
    /// WM_SCAN_DONE, which may overtake the post that announced the last records.
    std::vector<DeviceRecord> TakeRecords();

    /// Sends the interface's discovery request to 255.255.255.255; 0 or -1.
    static int SendDiscoveryRequest(int socket, std::uint32_t localAddress, unsigned ifIndex);

    static void ScanWorkerMain(ScanWorker* worker);
    /// Asks the worker's targets in passes of at most its requests per second, a pass in each
    /// new counted second, until the scan time is over and every target was asked
    /// SCAN_TARGET_PASSES times.
    static void TargetWorkerMain(ScanWorker* worker);

  private:
    /// Waits for the scan's turn on the management port; false (the worker's end posted) when
    /// the scanner stops first.
    static bool TakeTurn(ScanWorker* worker);
    /// Puts a worker's accepted records in the inbox; the first after a take posts
    /// WM_SCAN_RECORDS. A worker waits only for the inbox's lock, never for the window's thread.
    void HandOver(const ScanWorker& worker, std::span<const DeviceRecord> records);
    void ReapEndedWorkers();
    /// Makes the worker's thread, suspended, and keeps it; false when no thread can be made.
    bool AddWorker(std::unique_ptr<ScanWorker> worker);

    // The latest scan's window and time, as StartScan was given them; each worker has its own
    // copy in its context.
    WindowHandle m_hNotifyWnd = 0;
    int m_scanSeconds = 0;
    std::list<std::unique_ptr<ScanWorker>> m_workers;
    /// Workers of earlier scans, freed once their threads have ended.
    std::list<std::unique_ptr<ScanWorker>> m_retiredWorkers;
    /// Set only by the destructor; workers leave their loop at the next cycle.
    std::atomic<bool> m_stopping{false};

    // The inbox, under m_inboxMutex. In a burst of thousands of replies one message per reply
    // would keep the window's thread busy with messages instead of rows: the records wait here,
    // and one WM_SCAN_RECORDS stands for all that came before the window's next take.
    std::mutex m_inboxMutex;
    std::vector<DeviceRecord> m_inbox;
    bool m_recordsAnnounced = false;
    std::uint64_t m_scanNumber = 0;
};

}  // namespace vantrel
