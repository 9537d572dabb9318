// Strict MAC text reading: what is typed is either one device's MAC or refused.
#include "commands/mac_text.h"

namespace vantrel {
namespace {

// Turns typed text into six MAC bytes or a reason for refusal. ParseMacText walks the text once
// with a single index and gathers the bytes in a local array, which reaches the caller only after
// the last check.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

MacTextResult ParseMacText(const std::string& text, std::uint8_t mac[6]) {
    std::size_t at = 0;
    const std::size_t size = text.size();
    while (at < size && IsSpace(text[at])) ++at;
    std::uint8_t read[6] = {};
    char separator = 0;
    for (int group = 0; group < 6; ++group) {
        if (group > 0) {
            if (at >= size || (text[at] != ':' && text[at] != '-')) return MacTextResult::BadFormat;
            // The first separator fixes the rest: 00:11-22 is refused at the dash.
            if (separator == 0) separator = text[at];
            if (text[at] != separator) return MacTextResult::BadFormat;
            ++at;
        }
        int digits = 0, value = 0;
        // Up to three digits are taken so that an overlong group shows itself: 123 ends with
        // digits at 3 and is refused, while 1a gives 1 * 16 + 10 = 26.
        while (at < size && digits < 3 && HexDigit(text[at]) >= 0) {
            value = value * 16 + HexDigit(text[at]);
            ++digits;
            ++at;
        }
        if (digits == 0 || digits > 2) return MacTextResult::BadFormat;
        read[group] = static_cast<std::uint8_t>(value);
    }
    while (at < size && IsSpace(text[at])) ++at;
    // Catches whatever follows the sixth group, such as a seventh.
    if (at != size) return MacTextResult::BadFormat;
    // The group bit: a broadcast or multicast MAC would reach every device or a set of them.
    if ((read[0] & 0x01) != 0) return MacTextResult::GroupAddress;
    for (int i = 0; i < 6; ++i) mac[i] = read[i];
    return MacTextResult::Ok;
}

const char* MacTextError(MacTextResult result) {
    switch (result) {
        case MacTextResult::BadFormat:
            return "Invalid MAC address format.";
        case MacTextResult::GroupAddress:
            return "A broadcast or multicast MAC address names no single device.";
        case MacTextResult::Ok:
            break;
    }
    return "";
}

}  // namespace vantrel
