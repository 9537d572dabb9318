// MAC text reading with the scanning rules of "%x:%x:%x:%x:%x:%x".
#include "commands/mac_text.h"

#include <cstdio>

namespace vantrel {

MacTextResult ParseMacText(const std::string& text, std::uint8_t mac[6]) {
    unsigned numbers[6] = {};
    // The scanner's own rules are the contract: white space, signs, 0x prefixes, trailing text.
    const int converted = std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &numbers[0], &numbers[1],
                                      &numbers[2], &numbers[3], &numbers[4], &numbers[5]);
    if (converted < 6) return MacTextResult::BadFormat;
    for (unsigned number : numbers) {
        if (number > 255) return MacTextResult::BadValue;
    }
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(numbers[i]);
    return MacTextResult::Ok;
}

const char* MacTextError(MacTextResult result) {
    switch (result) {
        case MacTextResult::BadFormat:
            return "Invalid MAC address format.";
        case MacTextResult::BadValue:
            return "Invalid MAC address value.";
        case MacTextResult::Ok:
            break;
    }
    return "";
}

}  // namespace vantrel
