// MAC address text as users type it: six hexadecimal numbers separated by colons.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

enum class MacTextResult { Ok, BadFormat, GroupAddress };

/// Reads six groups of one or two hexadecimal digits separated all by `:` or all by `-`, with
/// nothing before or after but white space. Anything else is BadFormat: a lenient reading turns
/// a typo (`…:1O`, a seventh group) into another device's MAC. A MAC with the group bit set
/// (broadcast, multicast) names no single device and is GroupAddress. `mac` is written only on
/// Ok.
MacTextResult ParseMacText(const std::string& text, std::uint8_t mac[6]);

/// The message a user sees for a refused text: "Invalid MAC address format." or one saying that
/// a broadcast or multicast MAC is no device; empty for Ok.
const char* MacTextError(MacTextResult result);

}  // namespace vantrel
