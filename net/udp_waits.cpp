// What the endpoint helpers do alike on both platforms, over each platform's socket calls: the
// waits for an expected sender, counted in whole clock seconds, and the route lookups.
#include <chrono>

#include "net/udp_endpoint.h"
#include "net/udp_platform.h"
#include "platform/wall_clock.h"

namespace vantrel {
namespace {

// Any port: a route depends on the address alone.
constexpr std::uint16_t ROUTE_LOOKUP_PORT = 17784;

bool SenderExpected(const sockaddr_in& expected, const sockaddr_in& sender) {
    return (expected.sin_addr.s_addr == 0 || expected.sin_addr.s_addr == sender.sin_addr.s_addr) &&
           (expected.sin_port == 0 || expected.sin_port == sender.sin_port);
}

// One read by ReceiveDatagram's rules: 0 accepted (its size in *length), 1 none waiting or one
// from another sender dropped, -1 failure.
int ReadExpectedDatagram(SocketHandle socket, const sockaddr_in& expected, sockaddr_in* source,
                         void* buffer, int* length, bool wait) {
    int size = *length;
    const int read = udp_platform::ReadDatagram(socket, source, buffer, &size, wait);
    if (read != 0) return read;
    if (!SenderExpected(expected, *source)) return 1;
    *length = size;
    return 0;
}

}  // namespace

namespace {

/// The one counted wait: up to `millisFrom(clock second now)` real milliseconds on the sockets
/// (none under a test clock, which moves by `seconds` instead), the clock seconds it took added
/// to `*counted`.
template <class MillisFrom>
int WaitCounted(const SocketHandle* sockets, int count, int seconds, std::int64_t* counted,
                MillisFrom millisFrom) {
    const std::int64_t before = WallClockSeconds();
    const int millis = AdvanceTestClockForWait(seconds) ? 0 : millisFrom(before);
    const int ready = WaitReadable(sockets, count, millis);
    *counted += WallClockSeconds() - before;
    return ready;
}

}  // namespace

int CountedWait(const SocketHandle* sockets, int count, int seconds, std::int64_t* counted) {
    return WaitCounted(sockets, count, seconds, counted,
                       [seconds](std::int64_t) { return WaitMillisForSeconds(seconds); });
}

int WaitToNextSecond(const SocketHandle* sockets, int count, std::int64_t* counted) {
    return WaitCounted(sockets, count, 1, counted, MillisPastNextWallClockSecond);
}

sockaddr_in udp_platform::MakeAddress(std::uint32_t addressNet, std::uint16_t portHost) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(portHost);
    a.sin_addr.s_addr = addressNet;
    return a;
}

int SendDatagram(SocketHandle socket, sockaddr_in* destination, const void* data, int length) {
    return SendDatagramFrom(socket, 0, 0, destination, data, length);
}

int ReceiveDatagram(SocketHandle socket, sockaddr_in* source, void* buffer, int* length,
                    int limitSeconds) {
    const sockaddr_in expected = *source;
    const int capacity = *length;
    std::int64_t counted = 0;
    for (;;) {
        if (counted >= limitSeconds) return 1;
        const int ready =
            CountedWait(&socket, 1, static_cast<int>(limitSeconds - counted), &counted);
        if (ready == -2) return -1;
        if (ready == -1) return 1;
        int size = capacity;
        const int read = ReadExpectedDatagram(socket, expected, source, buffer, &size, true);
        if (read == 1) continue;
        if (read == 0) *length = size;
        return read;
    }
}

int TryReceiveDatagram(SocketHandle socket, sockaddr_in* source, void* buffer, int* length,
                       int spinMicros) {
    const sockaddr_in expected = *source;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicros);
    for (;;) {
        int size = *length;
        const int read = ReadExpectedDatagram(socket, expected, source, buffer, &size, false);
        if (read == 0) *length = size;
        if (read != 1) return read;
        if (std::chrono::steady_clock::now() >= deadline) return 1;
    }
}

Arrival ReceiveArrivedDatagram(const SocketHandle* sockets, int count, sockaddr_in* source,
                               void* buffer, int capacity, ArrivedDatagram* arrived,
                               int limitSeconds) {
    const sockaddr_in expected = *source;
    std::int64_t counted = 0;
    for (;;) {
        if (counted >= limitSeconds) return Arrival::Nothing;
        const int ready =
            CountedWait(sockets, count, static_cast<int>(limitSeconds - counted), &counted);
        if (ready == -2) return Arrival::Failed;
        if (ready == -1) return Arrival::Nothing;
        const Arrival read = ReadArrivedDatagram(sockets[ready], buffer, capacity, arrived);
        if (read == Arrival::Failed) return Arrival::Failed;
        if (read == Arrival::Nothing) continue;
        *source = arrived->source;
        // A datagram that didn't fit is nobody's answer: a stray one must not end the wait.
        if (arrived->size > capacity || !SenderExpected(expected, arrived->source)) continue;
        return Arrival::Taken;
    }
}

int RouteSourceAddresses(const std::uint32_t* destinationsNet, std::size_t count,
                         std::uint32_t* sourcesNet) {
    const UdpSocket owned(udp_platform::NewSocket());
    if (!owned) return -1;
    // One socket serves every destination: each connect replaces the last one's route.
    for (std::size_t i = 0; i < count; ++i) {
        sourcesNet[i] = udp_platform::ConnectedSourceAddress(
            owned.Get(), udp_platform::MakeAddress(destinationsNet[i], ROUTE_LOOKUP_PORT));
    }
    return 0;
}

}  // namespace vantrel
