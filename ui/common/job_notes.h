// What a job on several devices says of each device (the Note a row shows until the next scan)
// and of the whole run, in the window and the console alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/common/front_end.h"
#include "upload/firmware_uploader.h"

namespace vantrel {

// Beside the results of front_end.h: a command that could not even leave.
inline constexpr const char* NOTE_REBOOT_NOT_SENT = "reboot not sent";
inline constexpr const char* NOTE_ADDRESS_NOT_SENT = "set IP not sent";

/// With the device's own words when its server refused the transfer with an ERROR.
inline std::string UploadNote(int code, const std::string& deviceSaid = "") {
    return code == UPLOAD_OK ? NOTE_FIRMWARE_OK
                             : UploadFailedNote(UploadResultText(code, deviceSaid));
}

/// What the window and the console say of an upload that went from another port than
/// TFTP_CLIENT_PORT because another upload held it; empty for one that didn't.
inline std::string ClientPortNote(std::uint16_t port) {
    if (port == 0 || port == TFTP_CLIENT_PORT) return "";
    return "Port " + std::to_string(TFTP_CLIENT_PORT) +
           " was in use (another upload on this computer): the firmware went from port " +
           std::to_string(port) + ".";
}

/// "Rebooted 3 of 4 devices."
inline std::string BatchRebootStatusText(std::size_t sent, std::size_t total) {
    return "Rebooted " + std::to_string(sent) + " of " + std::to_string(total) + " devices.";
}
/// "Set IP address on 3 of 4 devices."
inline std::string BatchAddressStatusText(std::size_t acknowledged, std::size_t total) {
    return "Set IP address on " + std::to_string(acknowledged) + " of " + std::to_string(total) +
           " devices.";
}
/// "Firmware uploaded to 2 of 2 devices."
inline std::string BatchUploadStatusText(std::size_t uploaded, std::size_t total) {
    return "Firmware uploaded to " + std::to_string(uploaded) + " of " + std::to_string(total) +
           " devices.";
}

}  // namespace vantrel
