// The console's reboot and set-address commands, with the main window's status texts.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace vantrel {

/// A device by MAC (broadcast on every interface) or by IP (across routers too).
struct CommandTarget {
    bool byMac = true;
    std::uint8_t mac[6] = {};
    std::uint32_t addressNet = 0;
};

/// The device's new configuration, network order; with `dhcp` the addresses travel as given.
struct NewConfiguration {
    std::uint32_t addressNet = 0;
    std::uint32_t maskNet = 0;
    std::uint32_t gatewayNet = 0;
    bool dhcp = false;
};

/// The target as the status texts name it: the MAC text or the dotted address.
std::string TargetText(const CommandTarget& target);

/// Why a static configuration can't be given to a device, or empty when it can: a mask that
/// isn't contiguous, an address that is no host's (0, broadcast, multicast, loopback, or the
/// subnet's own network or broadcast address), a gateway outside the subnet.
std::string CheckNewConfiguration(const NewConfiguration& configuration);

/// 0 when the command was sent, 1 when not.
int RunConsoleReboot(const CommandTarget& target, std::ostream& err);

/// 0 when the device acknowledged, 1 otherwise.
int RunConsoleSetAddress(const CommandTarget& target, const NewConfiguration& configuration,
                         bool progressBar, std::ostream& err);

}  // namespace vantrel
