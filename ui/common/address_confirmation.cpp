// The confirmation of an address change by the scan that follows it.
#include "ui/common/address_confirmation.h"

#include <algorithm>
#include <cstring>

#include "net/address_text.h"

namespace vantrel {
namespace {

// An all-zero MAC stands for "unknown" throughout these checks.
bool MacKnown(const std::uint8_t mac[6]) {
    return std::any_of(mac, mac + 6, [](std::uint8_t b) { return b != 0; });
}

}  // namespace

const char* AddressResultText(AddressResult result) {
    switch (result) {
        case AddressResult::Confirmed:
            return "confirmed";
        case AddressResult::NotConfirmed:
            return "not confirmed";
        case AddressResult::Acknowledged:
            return "acknowledged";
        case AddressResult::NoAnswer:
            return "no answer";
        // Leaves the switch for the return below it, which also gives the function a result for a
        // value outside the enumeration.
        case AddressResult::SendError:
            break;
    }
    return "send error";
}

std::string AddressResultDetail(AddressResult result, const NewConfiguration& configuration) {
    if (result != AddressResult::NotConfirmed) return AddressResultText(result);
    if (configuration.dhcp) return "not confirmed: not heard";
    return "not confirmed: not seen at " + DottedAddress(configuration.addressNet);
}

// The target's own MAC takes precedence over knownMac, which is used only for a target named by
// address. With neither, the device can be recognised by its new address alone.
KnownDevice ConfirmationWanted(const CommandTarget& target, const std::uint8_t* knownMac,
                               const NewConfiguration& configuration) {
    KnownDevice wanted;
    if (target.byMac) {
        std::memcpy(wanted.mac, target.mac, sizeof(wanted.mac));
    } else if (knownMac != nullptr) {
        std::memcpy(wanted.mac, knownMac, sizeof(wanted.mac));
    }
    wanted.addressNet = configuration.dhcp ? 0 : configuration.addressNet;
    return wanted;
}

bool Confirmable(const KnownDevice& wanted) { return MacKnown(wanted.mac) || wanted.addressNet; }

bool HeardAsWanted(const KnownDevice& wanted, const DeviceRecord& record) {
    // With no MAC and no address wanted, both tests below would pass for every record, so this
    // case is rejected first.
    if (!Confirmable(wanted)) return false;
    if (MacKnown(wanted.mac) && std::memcmp(record.mac, wanted.mac, sizeof(wanted.mac)) != 0) {
        return false;
    }
    const std::uint32_t heardAt = record.deviceAddress;  // the record is packed
    return wanted.addressNet == 0 || heardAt == wanted.addressNet;
}

}  // namespace vantrel
