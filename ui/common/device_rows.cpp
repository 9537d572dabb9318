// The texts of a device list row, made once for the window and the console.
#include "ui/common/device_rows.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "net/address_text.h"

namespace vantrel {
namespace {

bool IsTableSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

const std::array<const char*, 6> DEVICE_LIST_HEADINGS = {
    "Name", "Type", "Local interface", "Device MAC", "Device IP", "Note"};

std::string TrimmedFieldText(const char* field, std::size_t fieldSize) {
    const std::size_t length = strnlen(field, fieldSize);
    std::size_t begin = 0;
    std::size_t end = length;
    while (begin < end && IsTableSpace(field[begin])) ++begin;
    while (end > begin && IsTableSpace(field[end - 1])) --end;
    return std::string(field + begin, end - begin);
}

// The length of the well-formed UTF-8 sequence at `text[i]` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    }
    return length;
}

namespace {

bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace

std::string DeviceTextUtf8(std::string_view bytes) {
    if (IsUtf8(bytes)) return std::string(bytes);
    // Not UTF-8: an older single-byte text, taken as Latin-1 so that every byte stays a
    // character of its own and nothing is lost to replacement characters.
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

bool IsTextControl(std::string_view utf8, std::size_t i, std::size_t length) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(utf8[i + k]); };
    const unsigned char lead = at(0);
    // C0 controls and DEL.
    if (lead < 0x20 || lead == 0x7F) return true;
    if (length < 2) return false;
    char32_t c = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (at(k) & 0x3Fu);
    // The C1 controls, the line and paragraph separators, and every format character
    // (general category Cf): the bidirectional marks and overrides, the zero-width ones, the
    // soft hyphen, the byte order mark, the tags. A name holding one would turn the rest of its
    // line around, hide part of itself, or look like another device's name.
    static constexpr char32_t RANGES[][2] = {
        {0x0080, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
        {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
        {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},
        {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
        {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    return std::any_of(std::begin(RANGES), std::end(RANGES),
                       [c](const char32_t(&range)[2]) { return c >= range[0] && c <= range[1]; });
}

std::string DisplayCell(std::string_view utf8) {
    std::string cell;
    cell.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t sequence = Utf8SequenceLength(utf8, i);
        const std::size_t length = std::max<std::size_t>(sequence, 1);
        // A byte that is no UTF-8 may be a raw C1 control (0x9B is CSI) to a terminal that
        // reads Latin-1.
        if (sequence == 0 || IsTextControl(utf8, i, length)) {
            cell += '?';
        } else {
            cell.append(utf8, i, length);
        }
        i += length;
    }
    return cell;
}

std::size_t DisplayWidth(std::string_view utf8) {
    std::size_t characters = 0;
    for (const char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    }
    return characters;
}

bool RecordHasMac(const DeviceRecord& record) {
    static constexpr std::uint8_t NONE[6] = {};
    return std::memcmp(record.mac, NONE, sizeof(NONE)) != 0;
}

DeviceRowTexts MakeDeviceRowTexts(const DeviceRecord& record) {
    return {DeviceTextUtf8(TrimmedFieldText(record.name, sizeof(record.name))),
            DeviceTextUtf8(TrimmedFieldText(record.type, sizeof(record.type))),
            DottedAddress(record.localAddress),
            MacText(record.mac),
            DottedAddress(record.deviceAddress),
            std::string()};
}

}  // namespace vantrel
