// The simulator's own use of the address table: adding and removing device addresses.
#pragma once

#include <cstdint>
#include <vector>

namespace vantrel {

/// One address to add to or remove from an interface.
struct LocalAddressChange {
    std::uint32_t addressNet;  // network byte order
    unsigned prefixLength;
    unsigned ifIndex;
};

/// Adds the addresses over one rtnetlink socket, many per message batch. `results` gets one entry
/// per change: 0 or the kernel's errno. 0 when every change was applied, -1 otherwise.
int AddLocalAddresses(const std::vector<LocalAddressChange>& changes, std::vector<int>* results);

/// Removes the addresses like AddLocalAddresses adds them; an address already gone counts as
/// removed, since removing a primary address takes its secondaries with it.
int RemoveLocalAddresses(const std::vector<LocalAddressChange>& changes, std::vector<int>* results);

}  // namespace vantrel
