// Whether an address change took: the device is heard at its new address by the scan after it.
#pragma once

#include <cstdint>
#include <string>

#include "commands/ack_identity.h"
#include "net/management_packets.h"
#include "ui/common/command_target.h"
#include "ui/common/new_configuration.h"

namespace vantrel {

/// What one set-address command came to. An acknowledgement need not name its device, so any
/// neighbour can send one: only the device heard at its new address makes a change Confirmed.
enum class AddressResult {
    Confirmed,     // acknowledged, and heard at its new address (DHCP: heard at all)
    NotConfirmed,  // acknowledged, but the scan after did not hear it there
    Acknowledged,  // acknowledged; not looked for (no closing scan, or nothing to look for)
    NoAnswer,      // sent, no acknowledgement in time
    SendError,     // not sent
};

/// "confirmed", "not confirmed", "acknowledged", "no answer", "send error": the `result` of
/// JSON and CSV.
const char* AddressResultText(AddressResult result);

/// The result as a row or a Note says it: NotConfirmed names where the device was looked for,
/// "not confirmed: not seen at 10.0.0.7" (with DHCP "not confirmed: not heard").
std::string AddressResultDetail(AddressResult result, const NewConfiguration& configuration);

/// Whether a result counts as done.
inline bool AddressResultSucceeded(AddressResult result) {
    return result == AddressResult::Confirmed || result == AddressResult::Acknowledged;
}

/// The device the closing scan must hear: its MAC (the target's, else `knownMac` when a scan
/// named the device at the target's address; all zero when unknown) at its new address (0 with
/// DHCP: anywhere). Neither known (DHCP of a device named by address alone): nothing to look
/// for, see Confirmable.
KnownDevice ConfirmationWanted(const CommandTarget& target, const std::uint8_t* knownMac,
                               const NewConfiguration& configuration);
bool Confirmable(const KnownDevice& wanted);

/// Whether a reply the scan heard is the wanted device at its new address.
bool HeardAsWanted(const KnownDevice& wanted, const DeviceRecord& record);

}  // namespace vantrel
