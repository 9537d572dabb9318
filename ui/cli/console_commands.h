// The console's reboot and set-address commands, with the main window's status texts.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ui/common/new_configuration.h"

namespace vantrel {

/// A device by MAC (broadcast on every interface) or by IP (across routers too).
struct CommandTarget {
    bool byMac = true;
    std::uint8_t mac[6] = {};
    std::uint32_t addressNet = 0;
};

/// The target as the status texts name it: the MAC text or the dotted address.
std::string TargetText(const CommandTarget& target);

/// 0 when the command was sent, 1 when not.
int RunConsoleReboot(const CommandTarget& target, std::ostream& err);

/// 0 when the device acknowledged, 1 otherwise.
int RunConsoleSetAddress(const CommandTarget& target, const NewConfiguration& configuration,
                         bool progressBar, std::ostream& err);

struct PlanRow;

/// Runs a checked plan row after row, each waiting for its acknowledgement, then settles once;
/// prints a table (or JSON) of the outcomes on `out`. 0 when every row was acknowledged.
int RunConsoleAddressPlan(const std::vector<PlanRow>& rows, bool json, bool progressBar,
                          std::ostream& out, std::ostream& err);

}  // namespace vantrel
