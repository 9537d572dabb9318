// The console's reboot and set-address commands, with the main window's status texts.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ui/cli/console_status.h"
#include "ui/common/address_confirmation.h"
#include "ui/common/command_target.h"

namespace vantrel {

/// Exit code 0 when the command was sent, 1 when not; the status text shown as the message.
JobOutcome RunConsoleReboot(const CommandTarget& target, std::ostream& err);

/// How set-ip runs its commands and looks at the network before and after them.
struct AddressRunOptions {
    ConsoleOutput output;
    /// A closing scan confirms each acknowledged change (off: --no-verify).
    bool verify = true;
    /// The longest the scans before and after the commands take.
    int scanSeconds = 10;
    /// Also asked by unicast in those scans, network order.
    std::vector<std::uint32_t> targetsNet;
};

/// Sends the command, waits for its acknowledgement, settles, then (unless told not to) scans
/// until the device answers at its new address. 0 when confirmed (or acknowledged, unverified
/// by choice), 1 otherwise.
int RunConsoleSetAddress(const CommandTarget& target, const NewConfiguration& configuration,
                         const AddressRunOptions& options, std::ostream& err,
                         AddressResult* result = nullptr);

struct PlanRow;

/// Scans before a plan or sequence is sent and refuses it (the problem, `*errorRow` the
/// index of its row from 1) as CheckPlanAgainstNetwork does; fills in the MAC of rows named by
/// address that the scan heard. Empty when it may run.
std::string CheckPlanOnNetwork(std::vector<PlanRow>* rows, const AddressRunOptions& options,
                               bool allowLinkLocal, std::ostream& err, std::size_t* errorRow);

/// Runs a checked plan row after row, each waiting for its acknowledgement, then settles once
/// and confirms by one scan; prints a table (JSON, CSV) of the results on `out`. 0 when every
/// row was confirmed (acknowledged, with verify off). With `rowResults`, each row's result.
int RunConsoleAddressPlan(const std::vector<PlanRow>& rows, const AddressRunOptions& options,
                          std::ostream& out, std::ostream& err,
                          std::vector<AddressResult>* rowResults = nullptr);

}  // namespace vantrel
