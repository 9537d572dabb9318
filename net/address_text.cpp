// Text forms of addresses.
#include "net/address_text.h"

#include <cstring>

namespace vantrel {

// Both texts are made for every row of a list of thousands: by hand, not through printf.
std::string MacText(const std::uint8_t mac[6]) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    // Starting from seventeen colons, the loop only has to place digits: byte i fills positions 3i
    // and 3i + 1, and the colons at 2, 5, 8, 11 and 14 stay.
    std::string text(17, ':');
    for (int i = 0; i < 6; ++i) {
        text[static_cast<std::size_t>(i * 3)] = HEX[mac[i] >> 4];
        text[static_cast<std::size_t>(i * 3 + 1)] = HEX[mac[i] & 0x0F];
    }
    return text;
}

std::string DottedAddress(std::uint32_t addressNet) {
    std::uint8_t b[4];
    std::memcpy(b, &addressNet, 4);
    char text[16];
    char* out = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) *out++ = '.';
        if (b[i] >= 100) *out++ = static_cast<char>('0' + b[i] / 100);
        // Testing the whole octet keeps an inner zero: 105 gives 1, then 10 % 10 = 0, then 5.
        if (b[i] >= 10) *out++ = static_cast<char>('0' + b[i] / 10 % 10);
        *out++ = static_cast<char>('0' + b[i] % 10);
    }
    return std::string(text, out);
}

bool ParseDottedAddress(std::string_view text, std::uint32_t* addressNet) {
    std::uint8_t b[4];
    std::size_t i = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
        const std::size_t begin = i;
        unsigned number = 0;
        // Stopping after three digits keeps the number at 999 or less. A fourth digit then fails
        // the point check or, in the last octet, the end check.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - begin < 3) {
            number = number * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
        }
        if (i == begin || number > 255 || (text[begin] == '0' && i - begin > 1)) return false;
        b[octet] = static_cast<std::uint8_t>(number);
    }
    if (i != text.size()) return false;
    std::memcpy(addressNet, b, 4);
    return true;
}

}  // namespace vantrel
