// A file's SHA-256, as a job's record names the firmware it sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

/// SHA-256 of `bytes`, 64 lowercase hex digits.
std::string Sha256Hex(std::string_view bytes);

/// SHA-256 of a regular file's content, read up to the size it had when opened, with that size
/// in `*size`; empty (size -1) when it can't be read or is no regular file (a FIFO, a device).
std::string FileSha256Hex(const std::string& path, std::int64_t* size);

}  // namespace vantrel
