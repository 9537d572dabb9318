// The addresses a scan asks by unicast, from the targets a user types: an address, a CIDR block
// or a range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

/// A subnet of this computer, whose broadcast address is no target.
struct LocalNetwork {
    std::uint32_t addressNet;
    std::uint32_t maskNet;
};

/// The largest block or range a target may name: a /16.
constexpr std::uint32_t MAX_TARGET_ADDRESSES = 65536;

/// Turns target texts ("10.1.2.7", "10.1.2.0/24", "10.1.2.10-10.1.2.60") into the addresses to
/// ask, network order, each once, in the order given. A block leaves out its network and
/// broadcast addresses (up to /30), as does a range inside it; blocks and ranges also leave out a
/// local subnet's broadcast. A single address or the end of a range that is a broadcast address,
/// loopback or no device's (see ImpossibleTargetReason), a block larger than a /16, targets that
/// ask more than MAX_TARGET_ADDRESSES in all (repeats counted, checked before any is walked) and
/// a target that leaves nothing to ask are refused: false, with the reason in `*error` and
/// nothing in `*addressesNet`.
bool ParseScanTargets(const std::vector<std::string>& texts,
                      const std::vector<LocalNetwork>& localNetworks,
                      std::vector<std::uint32_t>* addressesNet, std::string* error);

/// Why no device can be at this address (network order), as a sentence to show, or empty when
/// one can: 0.x.x.x, multicast, 240.0.0.0/4 and 255.255.255.255. Loopback passes: a simulator or
/// a TFTP server on this computer is a real target for a command, though not for a scan.
std::string ImpossibleTargetReason(std::uint32_t addressNet);
/// The same for an address in host order, as the dialogs' address fields hold it.
std::string ImpossibleTargetReasonHost(std::uint32_t addressHost);

/// The subnets of this computer's addresses, from the address table; empty when it can't be read.
std::vector<LocalNetwork> ReadLocalNetworks();

/// The targets of one line of text, separated by spaces or commas.
std::vector<std::string> SplitTargetLine(const std::string& line);

}  // namespace vantrel
