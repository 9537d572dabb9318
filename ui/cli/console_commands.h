// The console's reboot and set-address commands, with the main window's status texts.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ui/cli/console_status.h"
#include "ui/common/command_target.h"

namespace vantrel {

/// 0 when the command was sent, 1 when not.
int RunConsoleReboot(const CommandTarget& target, std::ostream& err);

/// 0 when the device acknowledged, 1 otherwise.
int RunConsoleSetAddress(const CommandTarget& target, const NewConfiguration& configuration,
                         bool progressBar, std::ostream& err);

struct PlanRow;

/// Runs a checked plan row after row, each waiting for its acknowledgement, then settles once;
/// prints a table (or JSON) of the outcomes on `out`. 0 when every row was acknowledged. With
/// `rowResults`, each row's outcome: "ok", "no answer" or "error".
int RunConsoleAddressPlan(const std::vector<PlanRow>& rows, const ConsoleOutput& output,
                          std::ostream& out, std::ostream& err,
                          std::vector<std::string>* rowResults = nullptr);

}  // namespace vantrel
