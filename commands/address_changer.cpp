// The set-address command and its acknowledgement waiter.
#include "commands/address_changer.h"

#include <arpa/inet.h>

#include <algorithm>

#include "net/management_packets.h"
#include "net/udp_endpoint.h"
#include "net/usable_interfaces.h"
#include "platform/wall_clock.h"

namespace vantrel {
namespace {

// The receive capacity of the wait; a 1024-byte buffer as the commands use.
constexpr int ACK_RECEIVE_CAPACITY = 1000;

}  // namespace

AddressChanger::~AddressChanger() {
    m_stopping = true;
    FinishSetAddress();
}

int AddressChanger::SetAddressByMac(WindowHandle notifyWnd, const std::uint8_t* mac,
                                    std::uint32_t newAddress, std::uint32_t subnetMask,
                                    std::uint32_t gateway, int useDhcp) {
    if (mac == nullptr || IsWaiting()) return -1;
    m_hNotifyWnd = notifyWnd;
    m_result = SETADDR_OK;
    // Shares port 17784 with the scan that follows an acknowledged change.
    m_socket.Reset(OpenSharedUdpSocket(0, MANAGEMENT_PORT));
    if (!m_socket) return -1;
    if (PermitBroadcast(m_socket.Get()) != 0) {
        m_socket.Reset();
        return -1;
    }
    std::uint8_t buffer[1024] = {};
    CommandDestination destination{true, {}, 0};
    std::copy(mac, mac + 6, destination.mac);
    const int size = BuildSetAddressCommand(buffer, destination, 0, newAddress, subnetMask, gateway,
                                            static_cast<std::uint32_t>(useDhcp));
    if (SendBroadcastOnEveryInterface(m_socket.Get(), MANAGEMENT_PORT, buffer, size) <= 0) {
        m_socket.Reset();
        return -1;
    }
    return StartWaiter();
}

int AddressChanger::SetAddressByIp(WindowHandle notifyWnd, std::uint32_t localAddress,
                                   std::uint32_t deviceAddress, std::uint32_t newAddress,
                                   std::uint32_t subnetMask, std::uint32_t gateway, int useDhcp) {
    if (IsWaiting()) return -1;
    m_hNotifyWnd = notifyWnd;
    m_result = SETADDR_OK;
    m_socket.Reset(OpenSharedUdpSocket(localAddress, MANAGEMENT_PORT));
    if (!m_socket) return -1;
    std::uint8_t buffer[1024] = {};
    const int size = BuildSetAddressCommand(buffer, CommandDestination{false, {}, deviceAddress},
                                            localAddress, newAddress, subnetMask, gateway,
                                            static_cast<std::uint32_t>(useDhcp));
    sockaddr_in destination{};
    destination.sin_addr.s_addr = deviceAddress;
    destination.sin_port = htons(MANAGEMENT_PORT);
    if (SendDatagram(m_socket.Get(), &destination, buffer, size) != 0) {
        m_socket.Reset();
        return -1;
    }
    return StartWaiter();
}

bool AddressChanger::IsWaiting() const { return m_hThread && !m_hThread->HasEnded(); }

int AddressChanger::StartWaiter() {
    m_hThread = Thread::CreateSuspended([this] { WaitForAcknowledgement(this); });
    if (!m_hThread) {
        m_socket.Reset();
        return -1;
    }
    m_hThread->Resume();
    return 0;
}

int AddressChanger::FinishSetAddress() {
    if (m_hThread) {
        m_hThread->Wait();
        m_hThread.reset();
    }
    m_socket.Reset();
    return 0;
}

void AddressChanger::WaitForAcknowledgement(AddressChanger* changer) {
    if (changer == nullptr) return;
    auto post = [changer](std::uint32_t msg, std::uint32_t lParam) {
        if (const WindowHandle window = changer->m_hNotifyWnd.load()) {
            PostWindowMessage(window, msg, 0, lParam);
        }
    };
    post(WM_SETADDR_STARTED, 0);
    post(WM_SETADDR_PROGRESS, 0);

    std::int64_t elapsed = 0;
    std::uint8_t buffer[1024];
    for (;;) {
        post(WM_SETADDR_PROGRESS,
             static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<double>(elapsed) / 10.0 * 100.0)));
        if (elapsed >= SETADDR_WAIT_SECONDS) {
            changer->m_result = SETADDR_TIMEOUT;
            break;
        }
        // The window that waits for this is going away; its answer no longer matters.
        if (changer->m_stopping) {
            changer->m_result = SETADDR_TIMEOUT;
            break;
        }
        sockaddr_in source{};
        source.sin_port = htons(MANAGEMENT_PORT);
        ArrivedDatagram arrived{};
        const std::int64_t before = WallClockSeconds();
        // A datagram too large for the buffer is dropped like any other stray: one stray must
        // not report a failed change while the device may have taken it.
        const Arrival received = ReceiveArrivedDatagram(changer->m_socket.Address(), 1, &source,
                                                        buffer, ACK_RECEIVE_CAPACITY, &arrived, 1);
        if (received == Arrival::Failed) {
            changer->m_result = SETADDR_RECEIVE_ERROR;
            break;
        }
        elapsed += WallClockSeconds() - before;
        if (received == Arrival::Taken && IsSetAddressAck(buffer, arrived.size)) break;
    }
    post(WM_SETADDR_PROGRESS, 100);
    post(WM_SETADDR_DONE, static_cast<std::uint32_t>(changer->m_result.load()));
}

}  // namespace vantrel
