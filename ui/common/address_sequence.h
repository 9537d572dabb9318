// New addresses for several devices in sequence, checked against the list before anything is
// sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "net/management_packets.h"

namespace vantrel {

/// The devices in the order they take addresses, and the sequence, host order.
struct AddressSequenceRequest {
    std::vector<DeviceRecord> devices;
    std::uint32_t firstHost = 0;
    std::uint32_t step = 1;
    std::uint32_t maskHost = 0;
    std::uint32_t gatewayHost = 0;  // 0: none
    bool useDhcp = false;           // every device to DHCP; the addresses are not used
};

struct AddressSequenceRow {
    DeviceRecord device;
    std::uint32_t newAddressHost;  // 0 with DHCP
};

struct AddressSequencePlan {
    /// Every device with its new address, also when refused, so a preview can show them all.
    std::vector<AddressSequenceRow> rows;
    /// Empty when the plan can be sent; else the first refusal, naming its row: "row 3
    /// (02:00:00:00:00:03): 10.0.0.7 is used by 02:00:00:00:00:09".
    std::string error;
    std::size_t errorRow = 0;  // the refused row, from 1; 0 when the plan can be sent
};

/// Gives the devices firstHost, firstHost + step, ... and refuses, naming the first row at fault,
/// an address that another device of `listed` (every device in the list) answered with, one given
/// twice, an address no device can take (see ImpossibleTargetReason and CheckNewConfiguration:
/// the subnet's network or broadcast address, a gateway outside the new subnet, a bad mask) and a
/// sequence that runs past the subnet of the first address; with `ownNet` (the computer's own
/// addresses) also those and, with `refuseLinkLocal`, link-local ones (see LocalAddressConflict).
AddressSequencePlan PlanAddressSequence(const AddressSequenceRequest& request,
                                        std::span<const DeviceRecord> listed,
                                        std::span<const std::uint32_t> ownNet = {},
                                        bool refuseLinkLocal = false);

}  // namespace vantrel
