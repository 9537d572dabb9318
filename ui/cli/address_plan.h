// A plan of address changes read from a CSV sheet: one device per row, every row checked first.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "net/management_packets.h"
#include "ui/cli/console_commands.h"
#include "ui/common/csv_records.h"
#include "ui/common/new_configuration.h"

namespace vantrel {

struct PlanRow {
    int line = 0;
    CommandTarget target;
    NewConfiguration configuration;
    /// The MAC a scan before the plan heard at a target named by address; zero when none.
    std::uint8_t scannedMac[6] = {};
};

struct AddressPlan {
    std::vector<PlanRow> rows;
    int errorLine = 0;  // 0 when the plan can run
    std::string error;
};

/// The largest plan file read; a sheet of this size holds thousands of rows.
constexpr std::size_t MAX_PLAN_FILE_BYTES = 1024 * 1024;

/// Reads a plan file into `*text`: it is opened without blocking and must be a regular file (a
/// folder or a FIFO is refused before anything is read) of at most MAX_PLAN_FILE_BYTES. Empty
/// when read, else why not.
std::string ReadPlanFile(const std::string& path, std::string* text);

/// Reads a plan: a heading row with `mac` or `ip` (the device) and `new_ip`, `mask` and
/// optionally `gateway`, and/or `dhcp` (`yes` or `no`; empty is no), in any order and any case.
/// A row is refused as the single command refuses its options, and so is a device or a new
/// address that an earlier row already names; the first refusal refuses the whole plan.
AddressPlan ParseAddressPlan(const std::string& text);

/// A plan of one sequence: the devices in the order given take `first`'s address, then each the
/// next `step` on, with its mask and gateway (or all DHCP). Refused, naming the row (errorLine
/// its number), as PlanAddressSequence refuses.
AddressPlan SequenceAddressPlan(const std::vector<CommandTarget>& devices,
                                const NewConfiguration& first, std::uint32_t step);

/// Refuses a checked plan against the network as a scan found it (`heard`) and the computer's
/// own addresses (`ownNet`), the row at fault in `*errorRow` (its index from 1): a new
/// address another device answered with, one of the computer's own, a link-local one
/// (169.254.0.0/16) unless `allowLinkLocal`. Rows named by address that the scan heard get its
/// MAC (PlanRow::scannedMac). Empty when the plan may run.
std::string CheckPlanAgainstNetwork(std::vector<PlanRow>* rows, std::span<const DeviceRecord> heard,
                                    const std::vector<std::uint32_t>& ownNet, bool allowLinkLocal,
                                    std::size_t* errorRow);

}  // namespace vantrel
