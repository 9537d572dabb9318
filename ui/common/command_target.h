// A command's device, named by MAC or by address, and the two commands sent to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/ack_identity.h"
#include "platform/window_messages.h"
#include "ui/common/new_configuration.h"

namespace vantrel {

class AddressChanger;
class RebootSender;

/// A device by MAC (broadcast on every interface) or by IP (across routers too).
struct CommandTarget {
    bool byMac = true;
    std::uint8_t mac[6] = {};
    std::uint32_t addressNet = 0;
};

/// The target as the command dialogs hold it, host order: by address when sent across a router.
CommandTarget DialogTarget(bool acrossRouter, const std::uint8_t mac[6], std::uint32_t addressHost);

/// A configuration as the Set IP address dialog holds it, host order.
NewConfiguration DialogConfiguration(std::uint32_t addressHost, std::uint32_t maskHost,
                                     std::uint32_t gatewayHost, bool dhcp);

/// The target as the status texts name it: the MAC text or the dotted address.
std::string TargetText(const CommandTarget& target);

/// 0 when the command was sent, -1 otherwise.
int SendReboot(RebootSender& sender, const CommandTarget& target);

/// Starts the set-address command and its waiter (see AddressChanger); 0 when sent and waiting.
int StartSetAddress(AddressChanger& changer, WindowHandle notifyWnd, const CommandTarget& target,
                    const NewConfiguration& configuration,
                    const std::vector<KnownDevice>& known = {});

}  // namespace vantrel
