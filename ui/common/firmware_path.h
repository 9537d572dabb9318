// The firmware file's path as the Upload dialog takes it.
#pragma once

#include <string>

namespace vantrel {

/// The path without the white space a paste brings around it.
std::string TrimmedFirmwarePath(const std::string& path);
/// True when something is at the path. A folder passes: the uploader reports it as a file error.
bool FirmwarePathExists(const std::string& path);

}  // namespace vantrel
