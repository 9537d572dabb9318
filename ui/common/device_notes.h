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
    /// The interface it is on: the subnets of one interface are one network. 0 when unknown:
    /// then the address stands alone.
    unsigned ifIndex = 0;
};

/// This computer's subnets with their interfaces, from the address table; empty when it can't be
/// read. What the console and the window build their notes from.
std::vector<InterfaceSubnet> LocalInterfaceSubnets();

/// The facts a note is made from: the interfaces a broadcast reached with all their subnets, and
/// the addresses the scan also asked by unicast ("Search addresses...", --target).
class NoteFacts {
  public:
    NoteFacts(std::span<const InterfaceSubnet> subnets,
              std::span<const std::uint32_t> searchedNet = {});

    /// The device answered a search by address from outside every subnet of the interface it
    /// answered on: it is across a router, reachable by IP and not by a MAC broadcast.
    bool FoundBeyondRouter(const DeviceRecord& record) const;
    /// The subnets ("10.77.2.0/24, 10.77.3.0/24") of the interface the device answered on when
    /// its address is in none of them and no search by address found it; else empty.
    std::string OutsideSubnets(const DeviceRecord& record) const;
    /// The two local addresses are on one interface.
    bool SameInterface(std::uint32_t localNetA, std::uint32_t localNetB) const;
    /// What the record alone shows: found beyond a router, outside its interface's subnets, no
    /// MAC.
    std::string OwnFindings(const DeviceRecord& record) const;

  private:
    /// The subnets of the interface `localNet` is on; none when it is no searched interface.
    std::vector<const InterfaceSubnet*> InterfaceSubnetsOf(std::uint32_t localNet) const;

    std::vector<InterfaceSubnet> m_subnets;
    std::unordered_set<std::uint32_t> m_searched;
};

/// One note per record of `table`, in its order; empty when there is nothing to say, else the
/// findings joined by "; ", each once: another device answering with the same IP address ("IP
/// also used by 02:…"), the device answering again from another address ("also answered as
/// 10.x.y.z") or on another interface ("also answered on 10.x.y.z"; another address of its own
/// interface is the same network and no finding), found by a search by address across a router
/// ("found beyond a router"), an address outside every subnet of the interface it answered on
/// ("outside 10.77.2.0/24: reachable by MAC only; Set IP to fix"), no MAC ("no MAC: commands go
/// by IP"). `subnets` are the interfaces a broadcast reached: a record from an interface not
/// among them is never called outside; `searchedNet` are the addresses the scan also asked by
/// unicast.
std::vector<std::string> ScanNotes(const DeviceTable& table,
                                   std::span<const InterfaceSubnet> subnets,
                                   std::span<const std::uint32_t> searchedNet = {});

/// The notes of a stream, where each device is told once, the moment it first answers: its note
/// says what is known then (an earlier device with its address, outside, no MAC), never what a
/// later reply shows.
class ArrivalNotes {
  public:
    ArrivalNotes(std::span<const InterfaceSubnet> subnets,
                 std::span<const std::uint32_t> searchedNet = {});
    /// The note of a device first heard now; to be called once per device, in arrival order.
    std::string NoteFor(const DeviceRecord& record);

  private:
    NoteFacts m_facts;
    std::unordered_map<std::uint32_t, std::array<std::uint8_t, 6>> m_firstByAddress;  // its MAC
};

}  // namespace vantrel
