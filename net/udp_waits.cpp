// The UDP helpers' platform-neutral part: the sender filter, waits counted in whole clock seconds,
// and the calls built on the platform's own (net/udp_endpoint.cpp, net/udp_endpoint_win32.cpp).
#include "net/udp_waits.h"

#include "platform/wall_clock.h"

namespace vantrel {
namespace udp_detail {

sockaddr_in MakeAddress(std::uint32_t addressNet, std::uint16_t portHost) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(portHost);
    a.sin_addr.s_addr = addressNet;
    return a;
}

bool SenderExpected(const sockaddr_in& expected, const sockaddr_in& sender) {
    return (expected.sin_addr.s_addr == 0 || expected.sin_addr.s_addr == sender.sin_addr.s_addr) &&
           (expected.sin_port == 0 || expected.sin_port == sender.sin_port);
}

int CountedWait(const SocketHandle* sockets, int count, int seconds, std::int64_t* counted) {
    const std::int64_t before = WallClockSeconds();
    const int millis = AdvanceTestClockForWait(seconds) ? 0 : WaitMillisForSeconds(seconds);
    const int ready = WaitReadable(sockets, count, millis);
    *counted += WallClockSeconds() - before;
    return ready;
}

}  // namespace udp_detail

int SendDatagram(SocketHandle socket, sockaddr_in* destination, const void* data, int length) {
    return SendDatagramFrom(socket, 0, 0, destination, data, length);
}

int ReceiveArrivedDatagram(const SocketHandle* sockets, int count, sockaddr_in* source,
                           void* buffer, int capacity, ArrivedDatagram* arrived, int limitSeconds) {
    const sockaddr_in expected = *source;
    std::int64_t counted = 0;
    for (;;) {
        if (counted >= limitSeconds) return 1;
        const int ready = udp_detail::CountedWait(
            sockets, count, static_cast<int>(limitSeconds - counted), &counted);
        if (ready == -2) return -1;
        if (ready == -1) return 1;
        const int read = ReadArrivedDatagram(sockets[ready], buffer, capacity, arrived);
        if (read < 0) return -1;
        if (read == 1) continue;
        *source = arrived->source;
        // A datagram that didn't fit is nobody's answer: a stray one must not end the wait.
        if (arrived->size > capacity || !udp_detail::SenderExpected(expected, arrived->source)) {
            continue;
        }
        return 0;
    }
}

}  // namespace vantrel
