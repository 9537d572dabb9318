// The computer's table of local IPv4 addresses, read from the kernel over rtnetlink.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantrel {

struct LocalAddressRow {
    std::uint32_t addressNet;  // network byte order
    std::uint32_t maskNet;     // network byte order
    unsigned ifIndex;
    std::string ifName;
    /// The first address of its subnet on the interface; the kernel marks the others secondary.
    bool primary;
};

/// Fills `rows` in the kernel's order; 0 on success, -1 when the table can't be read.
int ReadLocalAddressTable(std::vector<LocalAddressRow>* rows);

/// Test seam: replaces the kernel's table; an empty function restores it.
void SetLocalAddressTableForTesting(std::function<int(std::vector<LocalAddressRow>*)> source);

}  // namespace vantrel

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

/// The interface index of `ifName`, 0 when there is none.
unsigned InterfaceIndexOf(const std::string& ifName);

}  // namespace vantrel
