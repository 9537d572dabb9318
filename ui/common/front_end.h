// What the window and the console both show and wait for: the status texts and the timings.
#pragma once

#include <cstddef>
#include <string>

namespace vantrel {

// Timings of the flows.
inline constexpr int SCAN_SECONDS = 10;
/// After an acknowledged address change: the device takes a moment to come back on its new
/// address before a scan finds it.
inline constexpr int RESCAN_DELAY_MILLISECONDS = 2000;
/// After the reboot command that goes before an upload: the device needs a moment to drop into
/// the state that takes firmware.
inline constexpr int UPLOAD_DELAY_MILLISECONDS = 300;
inline constexpr unsigned TFTP_DEFAULT_PORT = 69;
/// The window's "Resend lost packets": the console's --retries with this count.
inline constexpr int RESEND_LOST_PACKETS_RETRIES = 5;

// Status texts.
inline constexpr const char* STATUS_SCANNING = "Scanning ...";
inline constexpr const char* STATUS_SCAN_FINISHED = "Scan finished.";
inline constexpr const char* STATUS_SCAN_ERROR = "Scan error.";
inline constexpr const char* STATUS_SCAN_START_ERROR = "Error starting device scan.";
inline constexpr const char* STATUS_SETADDR_WAITING =
    "Set IP address command sent, waiting for response ...";
inline constexpr const char* STATUS_SETADDR_OK =
    "Set IP address command sent OK. Waiting 2 seconds ...";
inline constexpr const char* STATUS_SETADDR_ERROR = "Error sending Set IP address command.";
/// Sent, but no acknowledgement came in time: nothing failed to leave.
inline constexpr const char* STATUS_SETADDR_NO_ANSWER = "No answer to the Set IP address command.";
inline constexpr const char* STATUS_UPLOADING = "Uploading firmware ...";
inline constexpr const char* STATUS_UPLOAD_OK = "Firmware upload finished OK.";
/// After "finished OK" when the device refused the TFTP options with an ERROR.
inline constexpr const char* UPLOAD_FELL_BACK_NOTE =
    "The device refused the TFTP options: the file went by a plain request, 512-byte blocks.";
inline constexpr const char* STATUS_UPLOAD_ERROR = "Firmware upload error.";
inline constexpr const char* SOCKET_LIBRARY_ERROR = "Cannot initialize Winsock ver. 2.2";
inline constexpr const char* FILE_NAME_ERROR = "Please enter correct file name.";

// A job's result in a device's Note, until the next scan.
// Devices don't acknowledge a reboot: sent is all the window knows.
inline constexpr const char* NOTE_REBOOTED = "reboot sent";
inline constexpr const char* NOTE_ADDRESS_SET = "address set";
inline constexpr const char* NOTE_NO_ANSWER = "no answer";
inline constexpr const char* NOTE_FIRMWARE_OK = "firmware OK";
inline std::string UploadFailedNote(const std::string& reason) {
    return "upload failed: " + reason;
}

inline std::string RebootStatusText(bool sent, const std::string& target) {
    return (sent ? "Reboot packet sent to: " : "Error sending reboot packet to: ") + target;
}
inline std::string SetAddressSendErrorText(const std::string& target) {
    return "Error sending set IP address packet to " + target;
}
/// What the status line and stderr say when a scan's list was full.
inline std::string TableFullText(std::size_t maxDevices) {
    // Built forwards, a group of three at a time: MinGW's GCC 12 sees a false overlap in an
    // insert into the string's own middle.
    const std::string digits = std::to_string(maxDevices);
    std::string count;
    for (std::size_t at = 0; at < digits.size(); ++at) {
        if (at != 0 && (digits.size() - at) % 3 == 0) count += ',';
        count += digits[at];
    }
    return "more than " + count + " devices answered; the list holds the first " + count;
}
inline std::string UploadStartErrorText(const std::string& dottedAddress) {
    return "Error starting TFTP upload to " + dottedAddress;
}

}  // namespace vantrel
