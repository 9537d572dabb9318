// The local addresses a search or a broadcast command uses, and a broadcast out of each of them.
#pragma once

#include <cstdint>
#include <vector>

#include "net/udp_endpoint.h"
#include "platform/local_addresses.h"

namespace vantrel {

/// A usable address: not 0.0.0.0, not 127.0.0.1, and the primary one of its subnet.
bool IsUsableLocalAddress(const LocalAddressRow& row);

/// Sends the datagram to 255.255.255.255 at `portHost` out of every interface that has a usable
/// address, once per interface, with the kernel choosing each source address. Linux sends a
/// plain broadcast only out of the default route's interface, and not at all without one; a
/// device may sit on any interface. Returns how many interfaces it left on; -1 when the table
/// can't be read.
int SendBroadcastOnEveryInterface(SocketHandle socket, std::uint16_t portHost, const void* data,
                                  int length);

}  // namespace vantrel
