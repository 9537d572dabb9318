// Reading a small text file a user named: a plan, an earlier device list.
#pragma once

#include <cstddef>
#include <string>

namespace vantrel {

/// Reads the file into `*text`: it is opened without blocking and must be a regular file (a
/// folder or a FIFO is refused before anything is read) of at most `maxBytes`. Empty when read,
/// else why not (and `*text` empty).
std::string ReadCheckedTextFile(const std::string& path, std::size_t maxBytes, std::string* text);

}  // namespace vantrel
