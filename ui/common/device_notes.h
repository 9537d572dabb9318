// What a technician must know about each device a scan found, in a few words for the Note
// column.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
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
/// `subnets` are the interfaces a broadcast reached: a record from an interface not among them is
/// never called outside; nor is one whose address is among `unicastTargetsNet`, the addresses the
/// scan also asked by unicast, as those are reached by IP across a router.
std::vector<std::string> ScanNotes(const DeviceTable& table,
                                   std::span<const InterfaceSubnet> subnets,
                                   std::span<const std::uint32_t> unicastTargetsNet = {});

/// The notes of a stream, where each device is told once, the moment it first answers: its note
/// says what is known then (an earlier device with its address, outside, no MAC), never what a
/// later reply shows.
class ArrivalNotes {
  public:
    ArrivalNotes(std::span<const InterfaceSubnet> subnets,
                 std::span<const std::uint32_t> unicastTargetsNet = {});
    /// The note of a device first heard now; to be called once per device, in arrival order.
    std::string NoteFor(const DeviceRecord& record);
    /// What the record alone shows: outside its interface's subnet, no MAC.
    std::string OwnFindings(const DeviceRecord& record) const;

  private:
    std::vector<InterfaceSubnet> m_subnets;
    std::unordered_set<std::uint32_t> m_askedByUnicast;
    std::unordered_map<std::uint32_t, std::array<std::uint8_t, 6>> m_firstByAddress;  // its MAC
};

}  // namespace vantrel
