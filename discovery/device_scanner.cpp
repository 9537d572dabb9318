// The scan engine: address table, one worker thread per usable address, the worker's cycles.
#include "discovery/device_scanner.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net/management_packets.h"
#include "net/port_lock.h"
#include "net/udp_endpoint.h"
#include "net/usable_interfaces.h"
#include "platform/local_addresses.h"
#include "platform/wall_clock.h"

namespace vantrel {

/// One scan's hold on the management port. Two scans at once, in two processes of one network
/// namespace, would bind it both, and each device's unicast reply would reach only the newer
/// one's sockets: the older scan would end "finished" with devices missing. So scans take turns:
/// the first worker of a scan waits for the turn, its others find it taken, and the turn passes
/// on when the last of them has closed its sockets.
class ScanTurn {
  public:
    /// Waits until the scan has the port, posting WM_SCAN_WAITING once when another scan holds
    /// it; false when the scanner stops first.
    bool Take(const ScanWorker& worker, const std::atomic<bool>& stopping);

  private:
    std::mutex m_mutex;
    PortLock m_lock{MANAGEMENT_PORT};
    bool m_announced = false;
};

namespace {

/// How often a waiting scan looks whether the other one is over.
constexpr auto SCAN_TURN_POLL = std::chrono::milliseconds(100);

void PostToWorkerWindow(const ScanWorker& worker, std::uint32_t msg, std::uint32_t wParam,
                        std::uint32_t lParam) {
    if (const WindowHandle window = worker.notifyWnd) {
        PostWindowMessage(window, msg, wParam, lParam);
    }
}

/// The scan's clock: every second that passes counts, those spent reading a burst of replies
/// as much as those spent waiting, so a scan of thousands of devices ends on time. Counted in
/// the wall clock's steps, so that a clock set back or forward moves it by as much.
class ScanSeconds {
  public:
    ScanSeconds() : m_mark(WallClockSeconds()) {}
    /// Adds the seconds passed since the last call.
    void Count(std::int64_t* counted) {
        const std::int64_t now = WallClockSeconds();
        *counted += now - m_mark;
        m_mark = now;
    }

  private:
    std::int64_t m_mark;
};

/// What every worker posts first.
void PostWorkerStart(const ScanWorker& worker) {
    PostToWorkerWindow(worker, WM_SCAN_STARTED, worker.localAddress, 0);
    PostToWorkerWindow(worker, WM_SCAN_PROGRESS, 0, 0);
}

/// The percent of the scan time counted, posted only when it changes: in a burst every reply
/// ends a wait, and a post per reply would double the window's work for a bar that shows the
/// same.
void PostWorkerProgress(const ScanWorker& worker, std::int32_t percent, std::int32_t* posted) {
    if (percent == *posted) return;
    *posted = percent;
    PostToWorkerWindow(worker, WM_SCAN_PROGRESS, static_cast<std::uint32_t>(percent), 0);
}

/// What every worker posts last: the replies the kernel dropped, its full bar and its result.
void PostWorkerEnd(const ScanWorker& worker, unsigned long dropped, int result) {
    // A list that silently lacks devices would be taken for the whole network.
    if (dropped > 0) {
        PostToWorkerWindow(
            worker, WM_SCAN_REPLIES_DROPPED, worker.localAddress,
            static_cast<std::uint32_t>(std::min<unsigned long>(dropped, UINT32_MAX)));
    }
    PostToWorkerWindow(worker, WM_SCAN_PROGRESS, 100, 0);
    PostToWorkerWindow(worker, WM_SCAN_DONE, worker.localAddress,
                       static_cast<std::uint32_t>(result));
}

/// Datagrams a broadcast worker takes per wake-up.
constexpr int SCAN_READS_PER_WAKE = 64;

using Clock = std::chrono::steady_clock;

/// How long a broadcast worker keeps the records it accepted before it hands them over. In a
/// burst the worker drains its socket faster than devices answer, a few replies per wake-up,
/// and a hand-over per wake-up woke the window's thread as often (7,000 times in a 4-second
/// console scan of 20,000 devices, a third of its CPU). Held this long, a burst goes over in a
/// few dozen hand-overs, and no row shows later than a screen's refresh or two.
constexpr int SCAN_HOLD_MILLIS = 20;

/// What is left of the hold that began at `since`, in whole milliseconds (0 once it is over).
int MillisLeft(Clock::time_point since) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          since + std::chrono::milliseconds(SCAN_HOLD_MILLIS) - Clock::now())
                          .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

/// A reply from the management port that fits the buffer and passes the reply rules.
bool AcceptableReply(const std::uint8_t* buffer, std::size_t capacity,
                     const ArrivedDatagram& arrived, std::uint32_t localAddress,
                     DeviceRecord* record) {
    return arrived.source.sin_port == htons(MANAGEMENT_PORT) &&
           arrived.size <= static_cast<int>(capacity) &&
           ParseDiscoveryReply(buffer, arrived.size, arrived.source.sin_addr.s_addr, localAddress,
                               record);
}

}  // namespace

bool ScanTurn::Take(const ScanWorker& worker, const std::atomic<bool>& stopping) {
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_lock.TryTake()) return true;
            if (stopping) return false;
            if (!m_announced) {
                m_announced = true;
                PostToWorkerWindow(worker, WM_SCAN_WAITING, worker.localAddress, 0);
            }
        }
        std::this_thread::sleep_for(SCAN_TURN_POLL);
    }
}

std::string DroppedRepliesText(std::uint64_t dropped) {
    return "The receive buffer overflowed: " + std::to_string(dropped) +
           " replies were dropped, so devices may be missing. Scan again.";
}

DeviceScanner::~DeviceScanner() {
    m_stopping = true;
    // Destroying a thread object waits for its end.
    m_workers.clear();
    m_retiredWorkers.clear();
}

void DeviceScanner::ReapEndedWorkers() {
    m_retiredWorkers.remove_if(
        [](const std::unique_ptr<ScanWorker>& worker) { return worker->threadHandle->HasEnded(); });
}

bool DeviceScanner::AddWorker(std::unique_ptr<ScanWorker> worker) {
    ScanWorker* context = worker.get();
    context->threadHandle = Thread::CreateSuspended([context] {
        if (context->targets.empty()) {
            ScanWorkerMain(context);
        } else {
            TargetWorkerMain(context);
        }
    });
    if (!context->threadHandle) return false;
    m_workers.push_back(std::move(worker));
    return true;
}

int DeviceScanner::StartScan(WindowHandle notifyWnd, int scanSeconds,
                             const std::vector<std::uint32_t>& targetsNet) {
    // Workers of the previous scan may still run; they are kept until their threads end.
    m_retiredWorkers.splice(m_retiredWorkers.end(), m_workers);
    ReapEndedWorkers();

    m_hNotifyWnd = notifyWnd;
    m_scanSeconds = scanSeconds;
    std::uint64_t scanNumber;
    {
        // What the previous scan's workers left untaken belongs to no list any more.
        std::lock_guard lock(m_inboxMutex);
        scanNumber = ++m_scanNumber;
        m_inbox.clear();
        m_recordsAnnounced = false;
    }

    std::vector<LocalAddressRow> rows;
    if (ReadLocalAddressTable(&rows) != 0) return -1;

    std::vector<std::unique_ptr<ScanWorker>> workers;
    const auto turn = std::make_shared<ScanTurn>();
    auto newWorker = [&](std::uint32_t localAddress) {
        auto worker = std::make_unique<ScanWorker>();
        worker->turn = turn;
        worker->scanner = this;
        worker->localAddress = localAddress;
        worker->notifyWnd = notifyWnd;
        worker->scanSeconds = scanSeconds;
        worker->scanNumber = scanNumber;
        return worker;
    };
    for (const LocalAddressRow& row : rows) {
        if (!IsUsableLocalAddress(row)) continue;
        auto worker = newWorker(row.addressNet);
        worker->ifName = row.ifName;
        worker->ifIndex = row.ifIndex;
        workers.push_back(std::move(worker));
    }
    if (!targetsNet.empty()) {
        std::vector<std::uint32_t> sources(targetsNet.size());
        if (RouteSourceAddresses(targetsNet.data(), targetsNet.size(), sources.data()) != 0) {
            return -1;
        }
        // One worker per source address, in the order the targets first name it.
        std::unordered_map<std::uint32_t, std::size_t> workerOfSource;
        const std::size_t firstTargetWorker = workers.size();
        for (std::size_t i = 0; i < targetsNet.size(); ++i) {
            if (sources[i] == 0) continue;
            auto [at, added] = workerOfSource.try_emplace(sources[i], workers.size());
            if (added) workers.push_back(newWorker(sources[i]));
            workers[at->second]->targets.push_back(targetsNet[i]);
        }
        for (std::size_t i = firstTargetWorker; i < workers.size(); ++i) {
            // The scan's budget, shared by the workers in proportion to their targets; but a
            // scan of N seconds ends about N seconds after it starts, whatever it targets: the
            // passes of a large block then share the scan's time.
            const auto share = static_cast<double>(workers[i]->targets.size()) /
                               static_cast<double>(targetsNet.size());
            const double fitting = static_cast<double>(workers[i]->targets.size()) *
                                   SCAN_TARGET_PASSES / std::max(1, scanSeconds);
            workers[i]->requestsPerSecond = std::max(
                1, static_cast<int>(std::max(SCAN_TARGET_REQUESTS_PER_SECOND * share, fitting)));
        }
    }

    for (auto& worker : workers) {
        if (!AddWorker(std::move(worker))) {
            // None of this call's workers has run: end them unrun, last first.
            while (!m_workers.empty()) {
                m_workers.back()->threadHandle->TerminateUnrun();
                m_workers.pop_back();
            }
            return -1;
        }
    }

    for (auto& worker : m_workers) worker->threadHandle->Resume();
    return static_cast<int>(m_workers.size());
}

std::vector<DeviceRecord> DeviceScanner::TakeRecords() {
    std::vector<DeviceRecord> taken;
    std::lock_guard lock(m_inboxMutex);
    taken.swap(m_inbox);
    m_recordsAnnounced = false;
    return taken;
}

void DeviceScanner::HandOver(const ScanWorker& worker, std::span<const DeviceRecord> records) {
    if (records.empty()) return;
    bool announce = false;
    {
        std::lock_guard lock(m_inboxMutex);
        if (worker.scanNumber != m_scanNumber) return;
        try {
            m_inbox.insert(m_inbox.end(), records.begin(), records.end());
        } catch (const std::bad_alloc&) {
            // Like replies the kernel dropped: the scan's later requests ask the devices again.
            return;
        }
        announce = !m_recordsAnnounced;
        m_recordsAnnounced = true;
    }
    // Outside the lock, which the window's thread waits for while it takes.
    if (announce) PostToWorkerWindow(worker, WM_SCAN_RECORDS, worker.localAddress, 0);
}

int DeviceScanner::SendDiscoveryRequest(int socket, std::uint32_t localAddress, unsigned ifIndex) {
    std::uint8_t buffer[SCAN_RECEIVE_BUFFER_SIZE] = {};
    const int size = BuildDiscoveryRequest(buffer, localAddress);
    sockaddr_in destination{};
    destination.sin_addr.s_addr = INADDR_BROADCAST;
    destination.sin_port = htons(MANAGEMENT_PORT);
    // The wildcard socket sends with the interface's address as source, out of its interface.
    return SendDatagramFrom(socket, localAddress, ifIndex, &destination, buffer, size);
}

bool DeviceScanner::TakeTurn(ScanWorker* worker) {
    if (worker->turn->Take(*worker, worker->scanner->m_stopping)) return true;
    worker->turn.reset();
    PostWorkerEnd(*worker, 0, 0);
    return false;
}

void DeviceScanner::ScanWorkerMain(ScanWorker* worker) {
    DeviceScanner* scanner = worker->scanner;
    const std::uint32_t localAddress = worker->localAddress;
    if (!TakeTurn(worker)) return;
    PostWorkerStart(*worker);

    int result = 0;
#ifdef _WIN32
    // On Windows one socket bound to the interface's address hears the unicast replies and the
    // broadcast replies of devices in foreign subnets alike, and sends out of that interface.
    constexpr int SOCKET_COUNT = 1;
    UdpSocket owned[SOCKET_COUNT];
    owned[0].Reset(OpenSharedUdpSocket(localAddress, MANAGEMENT_PORT));
#else
    // Two sockets: one bound to the interface's address wins the unicast replies sent to it
    // (several addresses may share an interface); the wildcard one, tied to the interface,
    // hears the broadcast replies of devices in foreign subnets, which an address-bound socket
    // never receives on Linux.
    constexpr int SOCKET_COUNT = 2;
    UdpSocket owned[SOCKET_COUNT];
    owned[0].Reset(OpenSharedUdpSocket(localAddress, MANAGEMENT_PORT));
    if (owned[0]) owned[1].Reset(OpenInterfaceSocket(worker->ifName.c_str(), MANAGEMENT_PORT));
#endif
    SocketHandle sockets[SOCKET_COUNT];
    for (int i = 0; i < SOCKET_COUNT; ++i) sockets[i] = owned[i].Get();
    // The last socket sends the requests.
    const SocketHandle sender = sockets[SOCKET_COUNT - 1];
    if (sockets[0] == NO_SOCKET || sender == NO_SOCKET) {
        result = 1;
    } else if (PermitBroadcast(sender) != 0) {
        result = 1;
    } else {
        for (SocketHandle s : sockets) SetReceiveBuffer(s, SCAN_SOCKET_RECEIVE_BUFFER);
        std::uint8_t buffer[SCAN_RECEIVE_BUFFER_SIZE] = {};
        DeviceRecord record;
        // Accepted, not yet handed over (see SCAN_HOLD_MILLIS), and since when.
        std::vector<DeviceRecord> held;
        Clock::time_point heldSince;
        std::int64_t counted = 0;
        ScanSeconds clock;
        std::int64_t latestRequest = 0;
        std::int32_t postedPercent = 0;
        for (;;) {
            if (scanner->m_stopping) break;
            if (counted - latestRequest >= 1) {
                latestRequest = counted;
                if (SendDiscoveryRequest(sender, localAddress, worker->ifIndex) != 0) {
                    result = 1;
                    break;
                }
            }
            const int scanSeconds = worker->scanSeconds;
            if (counted >= scanSeconds) break;

            // To the clock's next second at the latest: the last counted second ends the scan
            // as it passes, not up to a second later. Records held wait no longer than their
            // time.
            int ready;
            if (held.empty()) {
                std::int64_t waited = 0;
                ready = WaitToNextSecond(sockets, SOCKET_COUNT, &waited);
            } else {
                ready = WaitReadable(sockets, SOCKET_COUNT,
                                     std::min(MillisLeft(heldSince),
                                              MillisPastNextWallClockSecond(WallClockSeconds())));
            }
            clock.Count(&counted);
            if (ready == -2) {
                result = 1;
                break;
            }
            PostWorkerProgress(
                *worker,
                static_cast<std::int32_t>(static_cast<double>(counted) / scanSeconds * 100),
                &postedPercent);
            // A bounded batch per wake-up: under a flood the loop still sends its requests,
            // counts its seconds and sees the stop flag.
            for (int n = 0; ready >= 0 && n < SCAN_READS_PER_WAKE && !scanner->m_stopping; ++n) {
                ArrivedDatagram arrived{};
                const Arrival read =
                    ReadArrivedDatagram(sockets[ready], buffer, sizeof(buffer), &arrived);
                if (read == Arrival::Nothing) break;
                if (read == Arrival::Failed) {
                    result = 1;
                    break;
                }
                // A reply to this worker's address counts whatever interface it came in on:
                // with two cards on one LAN the device's route to us may run through the other
                // one. Replies meant for another address are refused by the destination check.
                if (AcceptableReply(buffer, sizeof(buffer), arrived, localAddress, &record)) {
                    if (held.empty()) heldSince = Clock::now();
                    try {
                        held.push_back(record);
                    } catch (const std::bad_alloc&) {
                        // As in the inbox: the scan's later requests ask the device again.
                    }
                }
            }
            if (!held.empty() && MillisLeft(heldSince) == 0) {
                scanner->HandOver(*worker, held);
                held.clear();
            }
            if (result != 0) break;
        }
        scanner->HandOver(*worker, held);
    }
    unsigned long dropped = 0;
    for (SocketHandle s : sockets) {
        if (s != NO_SOCKET) dropped += DroppedDatagrams(s);
    }
    // The port is free for the next scan before this one says it is over.
    for (UdpSocket& s : owned) s.Reset();
    worker->turn.reset();
    PostWorkerEnd(*worker, dropped, result);
}

void DeviceScanner::TargetWorkerMain(ScanWorker* worker) {
    DeviceScanner* scanner = worker->scanner;
    const std::uint32_t localAddress = worker->localAddress;
    if (!TakeTurn(worker)) return;
    PostWorkerStart(*worker);

    int result = 0;
    unsigned long dropped = 0;
    // Bound to the source address: the routing table picked it for these targets, their replies
    // come back to it, and the request's source block names it.
    UdpSocket owned(OpenSharedUdpSocket(localAddress, MANAGEMENT_PORT));
    const SocketHandle socket = owned.Get();
    if (!owned) {
        result = 1;
    } else {
        SetReceiveBuffer(socket, SCAN_SOCKET_RECEIVE_BUFFER);
        const std::vector<std::uint32_t>& targets = worker->targets;
        const int scanSeconds = worker->scanSeconds;
        std::uint8_t request[SCAN_RECEIVE_BUFFER_SIZE] = {};
        const int requestSize = BuildDiscoveryRequest(request, localAddress);
        std::uint8_t buffer[SCAN_RECEIVE_BUFFER_SIZE] = {};
        DeviceRecord record;
        std::int64_t counted = 0;
        ScanSeconds clock;
        std::int64_t latestPass = 0;
        int passes = 0;
        bool inPass = false;
        std::size_t next = 0;  // the next target of the running pass
        Clock::time_point passStart;
        std::int32_t postedPercent = 0;
        for (;;) {
            if (scanner->m_stopping) break;
            if (!inPass &&
                (scanSeconds <= 0 || (counted >= scanSeconds && passes >= SCAN_TARGET_PASSES))) {
                break;
            }
            if (!inPass && (passes == 0 || counted > latestPass)) {
                // Unlike the broadcast, the first pass leaves at once: a waiting script wants
                // its device the moment it answers.
                inPass = true;
                next = 0;
                latestPass = counted;
                passStart = Clock::now();
            }
            int waitMillis = 200;
            if (inPass) {
                const auto elapsed =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - passStart)
                        .count();
                const auto allowed =
                    static_cast<std::size_t>(elapsed * worker->requestsPerSecond / 1000000 + 1);
                while (next < targets.size() && next < allowed) {
                    sockaddr_in destination{};
                    destination.sin_addr.s_addr = targets[next];
                    destination.sin_port = htons(MANAGEMENT_PORT);
                    // A target that can't be reached (no neighbour answers ARP, a refused
                    // route) is no failure of the scan: it simply finds nothing there.
                    SendDatagram(socket, &destination, request, requestSize);
                    ++next;
                }
                if (next == targets.size()) {
                    inPass = false;
                    ++passes;
                } else {
                    waitMillis = 1;
                }
            }

            const int ready = WaitReadable(&socket, 1, waitMillis);
            ArrivedDatagram arrived{};
            Arrival read = Arrival::Nothing;
            if (ready == 0) read = ReadArrivedDatagram(socket, buffer, sizeof(buffer), &arrived);
            clock.Count(&counted);
            if (ready == -2 || read == Arrival::Failed) {
                result = 1;
                break;
            }
            // A large block outlasts the scan time: its bar stays full meanwhile.
            PostWorkerProgress(*worker,
                               static_cast<std::int32_t>(std::min(
                                   100.0, static_cast<double>(counted) / scanSeconds * 100)),
                               &postedPercent);
            if (read == Arrival::Taken &&
                AcceptableReply(buffer, sizeof(buffer), arrived, localAddress, &record)) {
                scanner->HandOver(*worker, {&record, 1});
            }
        }
        dropped = DroppedDatagrams(socket);
    }
    owned.Reset();
    worker->turn.reset();
    PostWorkerEnd(*worker, dropped, result);
}

}  // namespace vantrel
