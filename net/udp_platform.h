// The few socket calls that differ between platforms, beneath the waits written once for both.
// Only net/'s own files include this.
#pragma once

#include "net/udp_endpoint.h"

namespace vantrel::udp_platform {

/// Reads one datagram into `buffer` (`*length` bytes); waits for it only when `wait` is set.
/// 0: read, its size in `*length` and its sender in `*source`; 1: none waiting; -1: the read
/// failed, or the datagram didn't fit (it is taken off the queue either way).
int ReadDatagram(SocketHandle socket, sockaddr_in* source, void* buffer, int* length, bool wait);

}  // namespace vantrel::udp_platform
