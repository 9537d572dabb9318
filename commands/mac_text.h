// MAC address text as users type it: six hexadecimal numbers separated by colons.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

enum class MacTextResult { Ok, BadFormat, BadValue };

/// Reads text the way the pattern "%x:%x:%x:%x:%x:%x" does: each number may have leading white
/// space, a sign and a 0x prefix; text after the sixth number is ignored. Fewer than six numbers
/// is BadFormat, a number above 255 (a negative one too) BadValue; `mac` is written only on Ok.
MacTextResult ParseMacText(const std::string& text, std::uint8_t mac[6]);

/// The message a user sees for a refused text: "Invalid MAC address format." or "Invalid MAC
/// address value."; empty for Ok.
const char* MacTextError(MacTextResult result);

}  // namespace vantrel
