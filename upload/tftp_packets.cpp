// TFTP packet bytes of the upload client.
#include "upload/tftp_packets.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

// Stores the high byte first, the network order TFTP uses, on any host: 0x0102 becomes 01 02.
// Going byte by byte also means the address needs no alignment.
void PutWord(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

// The inverse of PutWord. It reads two bytes unchecked, so callers test the reply's length first.
std::uint16_t WordAt(const std::uint8_t* at) {
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

}  // namespace

std::string TftpBaseName(const std::string& path) {
    // Without a '/', find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // kept. A path ending in a separator gives an empty name.
    std::string name = path.substr(path.find_last_of('/') + 1);
    return name.substr(name.find_last_of('\\') + 1);
}

int BuildWriteRequest(const std::string& baseName, const char* mode, std::uint8_t* packet,
                      const TftpOptions* options, std::uint64_t size) {
    // The zeros are appended as single chars; a "\0" literal would count as an empty string and
    // add nothing.
    std::string strings = baseName + '\0' + mode + '\0';
    if (options != nullptr && options->ask) {
        for (const auto& [name, value] :
             {std::pair<const char*, std::string>{"blksize", std::to_string(options->blockSize)},
              {"windowsize", std::to_string(options->windowSize)},
              {"tsize", std::to_string(size)}}) {
            strings += std::string(name) + '\0' + value + '\0';
        }
    }
    // The 2 is the opcode. A 351-byte name with "octet" makes 2 + 352 + 6 = 360, just fitting;
    // options use the same space, so they shorten the longest name. The check comes before the
    // first write, leaving the packet untouched on -1.
    const std::size_t length = 2 + strings.size();
    if (length > static_cast<std::size_t>(TFTP_REQUEST_CAPACITY)) return -1;
    PutWord(packet, TFTP_OPCODE_WRQ);
    std::memcpy(packet + 2, strings.data(), strings.size());
    return static_cast<int>(length);
}

int BuildErrorPacket(std::uint16_t code, const std::string& message, std::uint8_t* packet) {
    const std::size_t text = std::min<std::size_t>(message.size(), TFTP_REQUEST_CAPACITY - 5);
    PutWord(packet, TFTP_OPCODE_ERROR);
    PutWord(packet + 2, code);
    std::memcpy(packet + 4, message.data(), text);
    packet[4 + text] = 0;
    return static_cast<int>(5 + text);
}

std::string TftpErrorText(const std::uint8_t* reply, int length) {
    if (length < 4 || WordAt(reply) != TFTP_OPCODE_ERROR) return "";
    // The device's bytes go into the store and onto terminals: nothing but printable ASCII.
    std::string text;
    for (int i = 4; i < length && reply[i] != 0 && text.size() < TFTP_MAX_ERROR_TEXT; ++i) {
        const auto c = static_cast<char>(reply[i]);
        text += reply[i] >= 0x20 && reply[i] < 0x7F ? c : '?';
    }
    const std::size_t first = text.find_first_not_of(' ');
    text = first == std::string::npos ? ""
                                      : text.substr(first, text.find_last_not_of(' ') - first + 1);
    if (!text.empty()) return text;
    static const char* const MEANINGS[] = {"",
                                           "File not found",
                                           "Access violation",
                                           "Disk full or allocation exceeded",
                                           "Illegal TFTP operation",
                                           "Unknown transfer ID",
                                           "File already exists",
                                           "No such user",
                                           "Option negotiation refused"};
    const std::uint16_t code = WordAt(reply + 2);
    return code < std::size(MEANINGS) ? MEANINGS[code] : "";
}

namespace {

// A decimal number and nothing else; -1 otherwise, or when it is too large to mean anything.
std::int64_t OptionNumber(const std::string& text) {
    if (text.empty() || text.size() > 20) return -1;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        // Tested before multiplying: up to this limit, value * 10 + 9 still fits in 64 bits, so
        // the sum can't wrap to a small, plausible number.
        if (value > (UINT64_MAX - 9) / 10) return -1;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(value);
}

// Only `a` is lowered, so `b` must be given in lower case. Comparing the sizes first keeps
// std::equal inside `b`.
bool SameNameNoCase(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == y;
           });
}

}  // namespace

bool JudgeOptionAck(const std::uint8_t* reply, int length, const TftpOptions& asked,
                    std::uint64_t size, TftpGranted* granted) {
    if (!asked.ask || length < 2 || length > TFTP_REPLY_CAPACITY - 1) return false;
    if (WordAt(reply) != TFTP_OPCODE_OACK) return false;
    // Name and value pairs, each string ended by a zero byte, the last one at the very end.
    if (length > 2 && reply[length - 1] != 0) return false;
    std::vector<std::string> strings;
    const char* at = reinterpret_cast<const char*>(reply + 2);
    const char* end = reinterpret_cast<const char*>(reply + length);
    while (at < end) {
        // The final zero byte checked above stops strlen inside the reply. An OACK of just the
        // opcode skips the loop and is accepted with the plain values.
        const std::size_t n = std::strlen(at);
        strings.emplace_back(at, n);
        at += n + 1;
    }
    if (strings.size() % 2 != 0) return false;
    TftpGranted result;
    bool seen[3] = {false, false, false};
    for (std::size_t i = 0; i < strings.size(); i += 2) {
        // Text that isn't a number gives -1, which fails the lower bound of each option below.
        const std::int64_t value = OptionNumber(strings[i + 1]);
        int which = -1;
        if (SameNameNoCase(strings[i], "blksize")) {
            which = 0;
            if (value < TFTP_MIN_BLKSIZE || value > asked.blockSize) return false;
            result.blockSize = static_cast<int>(value);
        } else if (SameNameNoCase(strings[i], "windowsize")) {
            which = 1;
            // The server may lower a value but not raise it: asked for 16, 8 is taken and 32
            // refused.
            if (value < TFTP_MIN_WINDOWSIZE || value > asked.windowSize) return false;
            result.windowSize = static_cast<int>(value);
        } else if (SameNameNoCase(strings[i], "tsize")) {
            which = 2;
            if (value < 0 || static_cast<std::uint64_t>(value) != size) return false;
        } else {
            return false;  // an option that was never asked for
        }
        // A repeated option is refused even when both values agree.
        if (seen[which]) return false;
        seen[which] = true;
    }
    *granted = result;
    return true;
}

int BuildDataPacket(std::uint32_t blockCounter, const std::uint8_t* data, int length,
                    std::uint8_t* packet, int blockSize) {
    // A negative length counts as 0 and gives a bare 4-byte header, as needed to end a file whose
    // size is an exact multiple of the block size.
    const int carried = std::clamp(length, 0, blockSize);
    PutWord(packet, TFTP_OPCODE_DATA);
    PutWord(packet + 2, static_cast<std::uint16_t>(blockCounter & 0xFFFF));
    if (carried > 0) std::memcpy(packet + 4, data, static_cast<std::size_t>(carried));
    return 4 + carried;
}

bool RequestAccepted(const std::uint8_t* reply, int length) {
    // The length is compared first, so a shorter reply is never read past its end.
    return length == 4 && WordAt(reply) == TFTP_OPCODE_ACK && WordAt(reply + 2) == 0;
}

DataReply JudgeDataReply(const std::uint8_t* reply, int length, std::uint32_t blockCounter) {
    if (length < 4 || length > TFTP_REPLY_CAPACITY - 1) return DataReply::Refused;
    if (WordAt(reply) != TFTP_OPCODE_ACK) return DataReply::Refused;
    // Only 16 bits are compared, so for counter 65537 an ACK of 1 matches.
    return WordAt(reply + 2) == static_cast<std::uint16_t>(blockCounter & 0xFFFF)
               ? DataReply::Acknowledged
               : DataReply::WrongBlock;
}

}  // namespace vantrel
