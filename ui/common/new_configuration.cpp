// The checks of a new IP configuration.
#include "ui/common/new_configuration.h"

#include <algorithm>
#include <cstring>

#include "net/address_text.h"

namespace vantrel {
namespace {

// The first dotted octet in the most significant byte, whatever the machine's byte order.
std::uint32_t HostOrder(std::uint32_t net) {
    std::uint8_t b[4];
    std::memcpy(b, &net, 4);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

}  // namespace

// Returns the first reason found. The mask is checked first because the later tests split
// addresses with it.
std::string CheckNewConfiguration(const NewConfiguration& c) {
    // With DHCP nothing is checked, not even a zero mask.
    if (c.dhcp) return "";
    const std::uint32_t address = HostOrder(c.addressNet);
    const std::uint32_t mask = HostOrder(c.maskNet);
    const std::uint32_t gateway = HostOrder(c.gatewayNet);
    // A mask is ones then zeros: its complement plus one is a power of two.
    const std::uint32_t hostBits = ~mask;
    if (mask == 0 || (hostBits & (hostBits + 1)) != 0) {
        return "invalid subnet mask " + DottedAddress(c.maskNet);
    }
    const auto firstOctet = address >> 24;
    if (address == 0 || address == 0xFFFFFFFF || firstOctet == 0 || firstOctet == 127 ||
        firstOctet >= 224) {
        return "invalid device address " + DottedAddress(c.addressNet);
    }
    if (hostBits > 1 && ((address & hostBits) == 0 || (address & hostBits) == hostBits)) {
        return "device address " + DottedAddress(c.addressNet) + " is the network or broadcast " +
               "address of its subnet";
    }
    // A zero gateway means none and skips both gateway checks.
    if (gateway != 0 && ((gateway & mask) != (address & mask) || gateway == address)) {
        return "gateway " + DottedAddress(c.gatewayNet) + " is not another host of the subnet " +
               "of " + DottedAddress(c.addressNet) + "/" + DottedAddress(c.maskNet);
    }
    if (gateway != 0 && hostBits > 1 &&
        ((gateway & hostBits) == 0 || (gateway & hostBits) == hostBits)) {
        return "gateway " + DottedAddress(c.gatewayNet) + " is the network or broadcast " +
               "address of the subnet of " + DottedAddress(c.addressNet) + "/" +
               DottedAddress(c.maskNet);
    }
    return "";
}

bool IsLinkLocal(std::uint32_t addressNet) { return (HostOrder(addressNet) >> 16) == 0xA9FE; }

std::string LocalAddressConflict(std::uint32_t addressNet, std::span<const std::uint32_t> ownNet,
                                 bool allowLinkLocal, std::string_view linkLocalHint) {
    // Compared in network order on both sides. Coming first, it refuses an own link-local address
    // even when allowLinkLocal is set.
    if (std::find(ownNet.begin(), ownNet.end(), addressNet) != ownNet.end()) {
        return DottedAddress(addressNet) + " is this computer's own address";
    }
    if (!allowLinkLocal && IsLinkLocal(addressNet)) {
        // The hint follows "/16" directly, so it must bring its own separator.
        return DottedAddress(addressNet) + " is link-local (169.254.0.0/16" +
               std::string(linkLocalHint) + ")";
    }
    return "";
}

}  // namespace vantrel
