// What the UDP helpers share on every platform: socket addresses, the sender filter and waits
// counted in whole clock seconds. For net/'s own sources only.
#pragma once

#include <cstdint>

#include "net/udp_endpoint.h"

namespace vantrel::udp_detail {

sockaddr_in MakeAddress(std::uint32_t addressNet, std::uint16_t portHost);

/// True when `sender` is the one `expected` names (address 0 / port 0 accept any).
bool SenderExpected(const sockaddr_in& expected, const sockaddr_in& sender);

/// One wait of whole clock seconds on the sockets; counts its clock time into *counted.
/// Returns the index of a readable socket, -1 on time-out, -2 on failure.
int CountedWait(const SocketHandle* sockets, int count, int seconds, std::int64_t* counted);

}  // namespace vantrel::udp_detail
