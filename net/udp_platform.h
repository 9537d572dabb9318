// The few socket calls that differ between platforms, beneath the code written once for both.
// Only net/'s own files include this.
#pragma once

#include "net/udp_endpoint.h"

namespace vantrel::udp_platform {

/// Reads one datagram into `buffer` (`*length` bytes); waits for it only when `wait` is set.
/// 0: read, its size in `*length` and its sender in `*source`; 1: none waiting; -1: the read
/// failed, or the datagram didn't fit (it is taken off the queue either way).
int ReadDatagram(SocketHandle socket, sockaddr_in* source, void* buffer, int* length, bool wait);

/// A new unbound UDP socket that child processes don't inherit; NO_SOCKET on failure.
SocketHandle NewSocket();

/// Connects `socket` to `peer` and returns the local address the route to it leaves from; 0 when
/// there is no route. Connecting a UDP socket sends nothing.
std::uint32_t ConnectedSourceAddress(SocketHandle socket, const sockaddr_in& peer);

/// An IPv4 socket address.
sockaddr_in MakeAddress(std::uint32_t addressNet, std::uint16_t portHost);

}  // namespace vantrel::udp_platform
