// The set-address command and its acknowledgement waiter.
#include "commands/address_changer.h"

#include <arpa/inet.h>

#include <algorithm>

#include "net/management_packets.h"
#include "net/udp_endpoint.h"
#include "net/usable_interfaces.h"

namespace vantrel {
namespace {

// The receive capacity of the wait; a 1024-byte buffer as the commands use.
constexpr int ACK_RECEIVE_CAPACITY = 1000;
// Datagrams taken per wake-up: a flood on the port must still let the waiter count its seconds,
// report progress and see its stop flag.
constexpr int ACK_READS_PER_WAKE = 32;

// What one wake-up yielded. NoAck covers an empty socket, a batch of strays and a batch cut short
// by the stop flag; the waiter's loop goes on after each.
enum class Arrivals { NoAck, Acknowledged, Failed };

/// Reads what a wake-up found, up to ACK_READS_PER_WAKE datagrams.
Arrivals TakeArrivals(SocketHandle socket, const AckExpectation& expected,
                      const std::atomic<bool>& stopping) {
    std::uint8_t buffer[1024];
    for (int n = 0; n < ACK_READS_PER_WAKE && !stopping; ++n) {
        ArrivedDatagram arrived{};
        const Arrival read = ReadArrivedDatagram(socket, buffer, ACK_RECEIVE_CAPACITY, &arrived);
        if (read == Arrival::Nothing) break;
        if (read == Arrival::Failed) return Arrivals::Failed;
        // A datagram too large for the buffer is dropped like any other stray: one stray must
        // not report a failed change while the device may have taken it.
        if (arrived.size > ACK_RECEIVE_CAPACITY ||
            arrived.source.sin_port != htons(MANAGEMENT_PORT)) {
            continue;
        }
        if (JudgeSetAddressAck(buffer, arrived.size, arrived.source.sin_addr.s_addr, expected) ==
            AckVerdict::Counts) {
            return Arrivals::Acknowledged;
        }
    }
    return Arrivals::NoAck;
}

}  // namespace

AddressChanger::~AddressChanger() {
    // Set before the join: the waiter looks at the flag on each round, and without it the join
    // could last the whole wait.
    m_stopping = true;
    FinishSetAddress();
}

int AddressChanger::SetAddressByMac(WindowHandle notifyWnd, const std::uint8_t* mac,
                                    std::uint32_t newAddress, std::uint32_t subnetMask,
                                    std::uint32_t gateway, int useDhcp,
                                    const std::vector<KnownDevice>& known) {
    // Must come before the writes below: m_expected and m_socket are plain members that a running
    // waiter uses without a lock.
    if (mac == nullptr || IsWaiting()) return -1;
    m_hNotifyWnd = notifyWnd;
    // Reset for each command: an acknowledgement leaves m_result as it is, so an earlier timeout
    // would otherwise be reported again.
    m_result = SETADDR_OK;
    KnownDevice target;
    std::copy(mac, mac + 6, target.mac);
    m_expected = ExpectAckFrom(target, known);
    // Shares port 17784 with the scan that follows an acknowledged change.
    m_socket.Reset(OpenSharedUdpSocket(0, MANAGEMENT_PORT));
    if (!m_socket) return -1;
    // A UDP socket may not send to a broadcast address until this is permitted.
    if (PermitBroadcast(m_socket.Get()) != 0) {
        m_socket.Reset();
        return -1;
    }
    std::uint8_t buffer[1024] = {};
    CommandDestination destination{true, {}, 0};
    std::copy(mac, mac + 6, destination.mac);
    const int size = BuildSetAddressCommand(buffer, destination, 0, newAddress, subnetMask, gateway,
                                            static_cast<std::uint32_t>(useDhcp));
    // Sent before the waiter exists; an answer that comes early stays queued on the open socket
    // until the waiter reads it. One interface is enough, but a count of 0 means that nothing left
    // and there is nothing to wait for.
    if (SendBroadcastOnEveryInterface(m_socket.Get(), MANAGEMENT_PORT, buffer, size) <= 0) {
        m_socket.Reset();
        return -1;
    }
    return StartWaiter();
}

int AddressChanger::SetAddressByIp(WindowHandle notifyWnd, std::uint32_t localAddress,
                                   std::uint32_t deviceAddress, std::uint32_t newAddress,
                                   std::uint32_t subnetMask, std::uint32_t gateway, int useDhcp,
                                   const std::vector<KnownDevice>& known) {
    if (IsWaiting()) return -1;
    m_hNotifyWnd = notifyWnd;
    m_result = SETADDR_OK;
    KnownDevice target;
    target.addressNet = deviceAddress;
    // The target is known by address alone here; its MAC is added only if exactly one known entry
    // has that address.
    m_expected = ExpectAckFrom(target, known);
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

// m_hThread stays set after the waiter's end, so HasEnded is what tells a finished wait from a
// running one.
bool AddressChanger::IsWaiting() const { return m_hThread && !m_hThread->HasEnded(); }

int AddressChanger::StartWaiter() {
    // The assignment also releases the ended thread of an earlier command. Created suspended, the
    // waiter can't post before m_hThread is set and checked.
    m_hThread = Thread::CreateSuspended([this] { WaitForAcknowledgement(this); });
    if (!m_hThread) {
        m_socket.Reset();
        return -1;
    }
    m_hThread->Resume();
    return 0;
}

// Joins before closing, because the waiter waits and reads on the socket until its end. A repeated
// call finds no thread and an already reset socket, so the destructor may follow an explicit call.
int AddressChanger::FinishSetAddress() {
    if (m_hThread) {
        m_hThread->Wait();
        m_hThread.reset();
    }
    m_socket.Reset();
    return 0;
}

// Runs on the waiter's thread. Every way out of the loop reaches the two posts at the end, and
// m_result is final before WM_SETADDR_DONE goes out, so a window handling that message can rely on
// Result().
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
    for (;;) {
        // The percent of the ten seconds: 5 counted seconds give 5 / 10.0 * 100.0 = 50. The step
        // through a signed integer matters because converting a negative double straight to an
        // unsigned type is undefined.
        post(WM_SETADDR_PROGRESS, static_cast<std::uint32_t>(static_cast<std::int32_t>(
                                      static_cast<double>(elapsed) / 10.0 * 100.0)));
        if (elapsed >= SETADDR_WAIT_SECONDS) {
            changer->m_result = SETADDR_TIMEOUT;
            break;
        }
        // The window that waits for this is going away; its answer no longer matters.
        if (changer->m_stopping) {
            changer->m_result = SETADDR_TIMEOUT;
            break;
        }
        // Only this call advances elapsed. One socket is passed, so 0 is its index and means
        // readable, -2 is a failure, and other results go round the loop again.
        const int ready = CountedWait(changer->m_socket.Address(), 1, 1, &elapsed);
        Arrivals arrivals = Arrivals::NoAck;
        if (ready == -2) {
            arrivals = Arrivals::Failed;
        } else if (ready == 0) {
            arrivals =
                TakeArrivals(changer->m_socket.Get(), changer->m_expected, changer->m_stopping);
        }
        if (arrivals == Arrivals::Failed) changer->m_result = SETADDR_RECEIVE_ERROR;
        // An acknowledgement leaves here with m_result still SETADDR_OK from the start of the
        // command.
        if (arrivals != Arrivals::NoAck) break;
    }
    post(WM_SETADDR_PROGRESS, 100);
    post(WM_SETADDR_DONE, static_cast<std::uint32_t>(changer->m_result.load()));
}

}  // namespace vantrel
