// What a technician must know about each device a scan found, in a few words for the Note
// column.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "discovery/device_table.h"

namespace vantrel {

/// A subnet of a local interface that a broadcast scan searched, network order.
struct InterfaceSubnet {
    std::uint32_t addressNet;
    std::uint32_t maskNet;
};

/// One note per record of `table`, in its order; empty when there is nothing to say, else the
/// findings joined by "; ": another device answering with the same IP address ("IP also used by
/// 02:…"), the device answering again from another address or interface ("also answered as
/// 10.x.y.z"), an address outside the subnet of the interface it answered on ("outside
/// 10.77.2.0/24: reachable by MAC only; Set IP to fix"), no MAC ("no MAC: commands go by IP").
/// `subnets` are the interfaces a broadcast reached: a record from an interface not among them
/// (found by unicast, across a router) is never called outside.
std::vector<std::string> ScanNotes(const DeviceTable& table,
                                   std::span<const InterfaceSubnet> subnets);

}  // namespace vantrel
