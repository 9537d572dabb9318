/*
 * Turns the host-order values of the dialogs into a target and a configuration in network order,
 * and hands these to the object that sends the command. DialogTarget sets byMac, and TargetText,
 * SendReboot and StartSetAddress read it to choose between the MAC and the address.
 */
#include "ui/common/command_target.h"

#include <arpa/inet.h>

#include <cstring>

#include "commands/address_changer.h"
#include "commands/mac_text.h"
#include "commands/reboot_sender.h"
#include "net/address_text.h"

namespace vantrel {

CommandTarget DialogTarget(bool acrossRouter, const std::uint8_t mac[6],
                           std::uint32_t addressHost) {
    // Only the chosen half is filled; the other keeps its zero default.
    CommandTarget target;
    target.byMac = !acrossRouter;
    if (acrossRouter) {
        target.addressNet = htonl(addressHost);
    } else {
        std::memcpy(target.mac, mac, sizeof(target.mac));
    }
    return target;
}

NewConfiguration DialogConfiguration(std::uint32_t addressHost, std::uint32_t maskHost,
                                     std::uint32_t gatewayHost, bool dhcp) {
    // Filled by position with three values of the same type, so a change in the order of
    // NewConfiguration's members would still compile but mix them up.
    return NewConfiguration{htonl(addressHost), htonl(maskHost), htonl(gatewayHost), dhcp};
}

std::string TargetText(const CommandTarget& target) {
    return target.byMac ? MacText(target.mac) : DottedAddress(target.addressNet);
}

int SendReboot(RebootSender& sender, const CommandTarget& target) {
    return target.byMac ? sender.RebootByMac(target.mac) : sender.RebootByIp(0, target.addressNet);
}

// Both branches pass on the same configuration and `known`; only the way of naming the device
// differs.
int StartSetAddress(AddressChanger& changer, WindowHandle notifyWnd, const CommandTarget& target,
                    const NewConfiguration& configuration, const std::vector<KnownDevice>& known) {
    const int useDhcp = configuration.dhcp ? 1 : 0;
    if (target.byMac) {
        return changer.SetAddressByMac(notifyWnd, target.mac, configuration.addressNet,
                                       configuration.maskNet, configuration.gatewayNet, useDhcp,
                                       known);
    }
    return changer.SetAddressByIp(notifyWnd, 0, target.addressNet, configuration.addressNet,
                                  configuration.maskNet, configuration.gatewayNet, useDhcp, known);
}

}  // namespace vantrel
