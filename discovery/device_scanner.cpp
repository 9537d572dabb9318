// The scan engine: address table, one worker thread per usable address, the worker's cycles.
#include "discovery/device_scanner.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/management_packets.h"
#include "net/udp_endpoint.h"
#include "net/usable_interfaces.h"
#include "platform/local_addresses.h"
#include "platform/wall_clock.h"

namespace vantrel {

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

int DeviceScanner::StartScan(WindowHandle notifyWnd, int scanSeconds) {
    // Workers of the previous scan may still run; they are kept until their threads end.
    m_retiredWorkers.splice(m_retiredWorkers.end(), m_workers);
    ReapEndedWorkers();

    m_hNotifyWnd = notifyWnd;
    m_scanSeconds = scanSeconds;

    std::vector<LocalAddressRow> rows;
    if (ReadLocalAddressTable(&rows) != 0) return -1;

    for (const LocalAddressRow& row : rows) {
        if (!IsUsableLocalAddress(row)) continue;
        auto worker = std::make_unique<ScanWorker>();
        worker->scanner = this;
        worker->localAddress = row.addressNet;
        worker->ifName = row.ifName;
        worker->ifIndex = row.ifIndex;
        worker->notifyWnd = notifyWnd;
        worker->scanSeconds = scanSeconds;
        ScanWorker* context = worker.get();
        worker->threadHandle = Thread::CreateSuspended([context] { ScanWorkerMain(context); });
        if (!worker->threadHandle) {
            // None of this call's workers has run: end them unrun, last first.
            while (!m_workers.empty()) {
                m_workers.back()->threadHandle->TerminateUnrun();
                m_workers.pop_back();
            }
            return -1;
        }
        m_workers.push_back(std::move(worker));
    }

    for (auto& worker : m_workers) worker->threadHandle->Resume();
    return static_cast<int>(m_workers.size());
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

void DeviceScanner::ScanWorkerMain(ScanWorker* worker) {
    DeviceScanner* scanner = worker->scanner;
    const std::uint32_t localAddress = worker->localAddress;
    auto post = [&](std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
        if (const WindowHandle window = worker->notifyWnd) {
            PostWindowMessage(window, msg, wParam, lParam);
        }
    };

    post(WM_SCAN_STARTED, localAddress, 0);
    post(WM_SCAN_PROGRESS, 0, 0);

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
        std::int64_t counted = 0;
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

            sockaddr_in source{};
            source.sin_port = htons(MANAGEMENT_PORT);
            ArrivedDatagram arrived{};
            const std::int64_t before = WallClockSeconds();
            const int received = ReceiveArrivedDatagram(sockets, SOCKET_COUNT, &source, buffer,
                                                        sizeof(buffer), &arrived, 1);
            counted += WallClockSeconds() - before;
            if (received == -1) {
                result = 1;
                break;
            }
            // Only a new value: in a burst every reply ends a wait, and a post per reply would
            // double the window's work for a bar that shows the same.
            const auto percent =
                static_cast<std::int32_t>(static_cast<double>(counted) / scanSeconds * 100);
            if (percent != postedPercent) {
                postedPercent = percent;
                post(WM_SCAN_PROGRESS, static_cast<std::uint32_t>(percent), 0);
            }
            // A reply to this worker's address counts whatever interface it came in on: with
            // two cards on one LAN the device's route to us may run through the other one.
            // Replies meant for another address are refused by the destination check.
            if (received == 0 &&
                ParseDiscoveryReply(buffer, arrived.size, arrived.source.sin_addr.s_addr,
                                    localAddress, &record)) {
                if (const WindowHandle window = worker->notifyWnd) {
                    SendCopyData(window, WM_DEVICE_RECORD, &record, sizeof(record));
                }
            }
        }
    }
    unsigned long dropped = 0;
    for (SocketHandle s : sockets) {
        if (s != NO_SOCKET) dropped += DroppedDatagrams(s);
    }
    // A list that silently lacks devices would be taken for the whole network.
    if (dropped > 0) {
        post(WM_SCAN_REPLIES_DROPPED, localAddress,
             static_cast<std::uint32_t>(std::min<unsigned long>(dropped, UINT32_MAX)));
    }

    post(WM_SCAN_PROGRESS, 100, 0);
    post(WM_SCAN_DONE, localAddress, static_cast<std::uint32_t>(result));
}

}  // namespace vantrel
