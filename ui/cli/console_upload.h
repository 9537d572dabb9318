// The console's firmware upload: the same uploader as the main window, with its status texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "ui/cli/console_status.h"
#include "upload/firmware_file.h"
#include "upload/tftp_packets.h"

namespace vantrel {

struct ConsoleUploadOptions {
    std::uint32_t addressNet = 0;
    std::uint16_t portHost = 69;
    bool rebootFirst = false;
    int retries = 0;   // resends of one packet in a row; 0 sends each packet once
    TftpOptions tftp;  // what the write request asks for
    std::string filePath;
    /// Json prints the results of several devices as one JSON array.
    ConsoleOutput output;
    /// With several devices: each one's result code (UPLOAD_OK, ...), -1 where none started.
    std::vector<int>* results = nullptr;
    /// With several devices: what each one's server said with the ERROR that ended its
    /// transfer, empty where nothing.
    std::vector<std::string>* deviceSaid = nullptr;
    /// Where the digest of the file sent goes, when a record keeps it; null: no digest is made.
    SentFirmware* sent = nullptr;
    /// With several devices: told of each transfer the moment it ends (its index and code), on
    /// the caller's thread.
    std::function<void(std::size_t index, int code)> onEachEnd;
};

/// The file name as the upload dialog takes it: white space trimmed at both ends; empty when
/// nothing is left or the path's status can't be read.
std::string CheckedFirmwarePath(const std::string& typed);

/// Sends the optional reboot, then uploads; exit code 0 when the last block was acknowledged, 1
/// otherwise, and the upload's last status text (with the note of a fall-back to plain TFTP).
JobOutcome RunConsoleUpload(const ConsoleUploadOptions& options, std::ostream& err);

/// The same file to every address at once from one socket, then a table (or JSON) of each
/// device's result on `out`; 0 when every device acknowledged its last block, 1 otherwise.
int RunConsoleMultiUpload(const ConsoleUploadOptions& options,
                          const std::vector<std::uint32_t>& addressesNet, std::ostream& out,
                          std::ostream& err);

}  // namespace vantrel
