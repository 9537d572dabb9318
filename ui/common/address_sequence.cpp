// The address sequence planner: every row checked before the first command goes out.
#include "ui/common/address_sequence.h"

#include <bit>
#include <cstring>
#include <unordered_map>

#include "discovery/device_table.h"
#include "net/address_text.h"
#include "ui/common/new_configuration.h"
#include "ui/common/scan_targets.h"

namespace vantrel {
namespace {

std::uint32_t NetOrder(std::uint32_t host) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(host >> 24), static_cast<std::uint8_t>(host >> 16),
        static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host)};
    std::uint32_t net;
    std::memcpy(&net, bytes, 4);
    return net;
}

std::string HostText(std::uint32_t host) { return DottedAddress(NetOrder(host)); }

bool HasMac(const DeviceRecord& record) {
    for (const std::uint8_t byte : record.mac) {
        if (byte != 0) return true;
    }
    return false;
}

std::string DeviceName(const DeviceRecord& record) {
    return HasMac(record) ? MacText(record.mac) : DottedAddress(record.deviceAddress);
}

std::string RowName(std::size_t index, const DeviceRecord& record) {
    return "row " + std::to_string(index + 1) + " (" + DeviceName(record) + "): ";
}

}  // namespace

// Runs in passes: fill all rows, look for repeated devices, then check the addresses row by row.
// The first refusal ends the checks, but the rows are already complete by then.
AddressSequencePlan PlanAddressSequence(const AddressSequenceRequest& request,
                                        std::span<const DeviceRecord> listed,
                                        std::span<const std::uint32_t> ownNet,
                                        bool refuseLinkLocal) {
    AddressSequencePlan plan;
    if (request.devices.empty()) {
        plan.error = "no devices to give addresses";
        return plan;
    }
    for (std::size_t i = 0; i < request.devices.size(); ++i) {
        const std::uint64_t address =
            std::uint64_t{request.firstHost} + i * std::uint64_t{request.step};
        plan.rows.push_back(
            {request.devices[i], request.useDhcp ? 0 : static_cast<std::uint32_t>(address)});
    }
    // Keeps the first refusal only and stores its row counted from 1, while index counts from 0.
    const auto refuse = [&plan](std::size_t index, const std::string& why) {
        if (!plan.error.empty()) return;
        plan.error = RowName(index, plan.rows[index].device) + why;
        plan.errorRow = index + 1;
    };
    // A device named twice would take two addresses, the second command undoing the first.
    std::unordered_map<std::uint64_t, std::size_t> rowOf;  // by DeviceKey
    for (std::size_t i = 0; i < plan.rows.size() && plan.error.empty(); ++i) {
        const auto [other, added] = rowOf.emplace(DeviceKey(plan.rows[i].device), i);
        if (!added)
            refuse(i, "the device is in row " + std::to_string(other->second + 1) + " already");
    }
    // With DHCP there are no addresses to check, but a repeated device has been refused by now.
    if (request.useDhcp || !plan.error.empty()) return plan;

    // The address each listed device answered with, and who answered: a device keeps its own.
    std::unordered_map<std::uint32_t, const DeviceRecord*> usedBy;
    for (const DeviceRecord& device : listed) {
        // Copied out first: the record is packed, and emplace would bind a reference to it.
        const std::uint32_t address = device.deviceAddress;
        // Keyed in network order, as the record holds the address, so lookups must use addressNet
        // and not the host-order value. The pointers refer into `listed`.
        usedBy.emplace(address, &device);
    }
    std::unordered_map<std::uint32_t, std::size_t> givenTo;

    const std::uint32_t mask = request.maskHost;
    // A mask with holes is CheckNewConfiguration's to refuse; there is no subnet to run past.
    const bool contiguousMask = mask != 0 && (~mask & (~mask + 1)) == 0;
    for (std::size_t i = 0; i < plan.rows.size() && plan.error.empty(); ++i) {
        const AddressSequenceRow& row = plan.rows[i];
        const std::uint64_t wanted =
            std::uint64_t{request.firstHost} + i * std::uint64_t{request.step};
        if (contiguousMask &&
            (wanted > 0xFFFFFFFFu || (row.newAddressHost & mask) != (request.firstHost & mask))) {
            refuse(i, "the sequence runs past " + HostText(request.firstHost & mask) + "/" +
                          std::to_string(std::popcount(mask)));
            break;
        }
        const NewConfiguration configuration{NetOrder(row.newAddressHost), NetOrder(mask),
                                             NetOrder(request.gatewayHost), false};
        // The first test that fails supplies the reason; `why` stays in scope through the whole
        // chain and is reused by the next two tests.
        if (std::string why = ImpossibleTargetReasonHost(row.newAddressHost); !why.empty()) {
            refuse(i, why);
        } else if (why = CheckNewConfiguration(configuration); !why.empty()) {
            refuse(i, why);
        } else if (why = LocalAddressConflict(configuration.addressNet, ownNet, !refuseLinkLocal);
                   !why.empty()) {
            refuse(i, why);
        } else if (const auto used = usedBy.find(configuration.addressNet);
                   used != usedBy.end() && DeviceKey(*used->second) != DeviceKey(row.device)) {
            // Refused even when the other device is in the plan and due to move, so two devices
            // cannot swap addresses in one sequence.
            refuse(i, HostText(row.newAddressHost) + " is used by " + DeviceName(*used->second));
        } else if (const auto [given, added] = givenTo.emplace(row.newAddressHost, i); !added) {
            // The emplace in this last condition also records the address, so it is reached only
            // by rows that passed every other test. With a step of 0, row 2 is refused here at the
            // latest.
            refuse(i, HostText(row.newAddressHost) + " is given to row " +
                          std::to_string(given->second + 1) + " already");
        }
    }
    return plan;
}

}  // namespace vantrel
