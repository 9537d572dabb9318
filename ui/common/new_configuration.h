// A device's new IP configuration and the checks that refuse what no device can take.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantrel {

/// The device's new configuration, network order; with `dhcp` the addresses travel as given.
struct NewConfiguration {
    std::uint32_t addressNet = 0;
    std::uint32_t maskNet = 0;
    std::uint32_t gatewayNet = 0;
    bool dhcp = false;
};

/// Why a static configuration can't be given to a device, or empty when it can: a mask that
/// isn't contiguous, an address that is no host's (0, broadcast, multicast, loopback, or the
/// subnet's own network or broadcast address), a gateway outside the subnet or equal to its
/// network or broadcast address.
std::string CheckNewConfiguration(const NewConfiguration& configuration);

/// Whether the address (network order) is link-local, 169.254.0.0/16: a device given one by
/// hand is hard to reach again, so it takes being asked for.
bool IsLinkLocal(std::uint32_t addressNet);

/// Why `addressNet` is no address to give a device from this computer: one of its own addresses
/// (`ownNet`), or a link-local one unless allowed (`linkLocalHint` closes the link-local text's
/// parenthesis: how to allow it, where there is a way). Empty when neither.
std::string LocalAddressConflict(std::uint32_t addressNet, std::span<const std::uint32_t> ownNet,
                                 bool allowLinkLocal, std::string_view linkLocalHint = "");

}  // namespace vantrel
