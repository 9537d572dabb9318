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

/// The operating system's own table, by ReadLocalAddressTable's rules; each platform gives it.
int ReadSystemLocalAddressTable(std::vector<LocalAddressRow>* rows);

}  // namespace vantrel
