// The set-address command and the wait for the device's acknowledgement on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "commands/ack_identity.h"
#include "commands/command_messages.h"
#include "net/udp_endpoint.h"
#include "platform/threads.h"
#include "platform/window_messages.h"

namespace vantrel {

class AddressChanger {
  public:
    AddressChanger() = default;
    /// Ends a wait that still runs at its next second and waits for it, then closes the socket:
    /// the waiter uses this object until its end. The notification window must be gone first.
    ~AddressChanger();
    AddressChanger(const AddressChanger&) = delete;
    AddressChanger& operator=(const AddressChanger&) = delete;

    /// Broadcasts the command on every interface a scan would use and starts the waiter; 0 when
    /// sent and waiting, -1 otherwise (nothing is posted then). Addresses in network order.
    /// Refused (-1, nothing sent) while an earlier wait still runs: its socket and thread are
    /// the waiter's, and the caller's thread must never wait for it. `known` is what the front
    /// end knows of the devices around (see ExpectAckFrom): an acknowledgement that one of the
    /// others sent doesn't end the wait.
    int SetAddressByMac(WindowHandle notifyWnd, const std::uint8_t* mac, std::uint32_t newAddress,
                        std::uint32_t subnetMask, std::uint32_t gateway, int useDhcp,
                        const std::vector<KnownDevice>& known = {});
    /// The same, sent to one device from `localAddress` (0: any).
    int SetAddressByIp(WindowHandle notifyWnd, std::uint32_t localAddress,
                       std::uint32_t deviceAddress, std::uint32_t newAddress,
                       std::uint32_t subnetMask, std::uint32_t gateway, int useDhcp,
                       const std::vector<KnownDevice>& known = {});
    /// True from a started command until its waiter has ended.
    bool IsWaiting() const;
    /// Waits for the waiter's end and closes the socket; 0.
    int FinishSetAddress();

    static void WaitForAcknowledgement(AddressChanger* changer);

    /// The outcome once the waiter has ended (the window learns it from WM_SETADDR_DONE).
    int Result() const { return m_result; }

  private:
    int StartWaiter();

    UdpSocket m_socket;         // the command's socket; the waiter's alone while it runs
    AckExpectation m_expected;  // written before the waiter starts, then only read by it
    std::atomic<WindowHandle> m_hNotifyWnd{0};
    std::unique_ptr<Thread> m_hThread;
    std::atomic<int> m_result{SETADDR_OK};  // written by the waiter
    std::atomic<bool> m_stopping{false};    // set only by the destructor
};

}  // namespace vantrel
