// libFuzzer target for how the upload client judges what a TFTP server sends back.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "upload/tftp_packets.h"

namespace {

/// Whether the reply's bytes hold `name` in any case (option names are case-insensitive).
bool NamesOption(const std::uint8_t* reply, std::size_t length, const char* name) {
    const std::size_t nameLength = std::strlen(name);
    for (std::size_t at = 0; at + nameLength <= length; ++at) {
        std::size_t i = 0;
        while (i < nameLength && std::tolower(reply[at + i]) == name[i]) ++i;
        if (i == nameLength) return true;
    }
    return false;
}

}  // namespace

// Input: 4 bytes of the block counter the client is at (which also picks the options asked and
// the file's size), then the reply.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t counter;
    std::memcpy(&counter, data, 4);
    const std::size_t length = size - 4;
    std::unique_ptr<std::uint8_t[]> reply(new std::uint8_t[length]);
    std::memcpy(reply.get(), data + 4, length);
    const int intLength = static_cast<int>(length);
    const auto opcode = [&] { return (reply[0] << 8) | reply[1]; };
    const auto block = [&] { return static_cast<std::uint16_t>((reply[2] << 8) | reply[3]); };

    if (vantrel::RequestAccepted(reply.get(), intLength)) {
        if (length != 4 || opcode() != vantrel::TFTP_OPCODE_ACK || block() != 0) std::abort();
    }
    switch (vantrel::JudgeDataReply(reply.get(), intLength, counter)) {
        case vantrel::DataReply::Acknowledged:
            // Only the ACK of this very block, by the low 16 bits DATA carries; bytes after the
            // fourth are allowed and ignored, up to what the reply buffer holds.
            if (length < 4 || length > 1023 || opcode() != vantrel::TFTP_OPCODE_ACK) std::abort();
            if (block() != static_cast<std::uint16_t>(counter)) std::abort();
            break;
        case vantrel::DataReply::WrongBlock:
            if (length < 4 || length > 1023 || opcode() != vantrel::TFTP_OPCODE_ACK) std::abort();
            if (block() == static_cast<std::uint16_t>(counter)) std::abort();
            break;
        case vantrel::DataReply::Refused:
            break;
    }
    // An OACK is taken only with values the client asked for: never a larger block or window.
    vantrel::TftpOptions asked;
    asked.blockSize = 8 + static_cast<int>(counter % 2000);
    asked.windowSize = 1 + static_cast<int>((counter >> 16) % 64);
    vantrel::TftpGranted granted;
    if (vantrel::JudgeOptionAck(reply.get(), intLength, asked, counter, &granted)) {
        if (opcode() != vantrel::TFTP_OPCODE_OACK || length > 1023) std::abort();
        // A block size the OACK leaves out stays the plain one, whatever was asked; one it names
        // is never more than was asked.
        const bool blockSizeNamed = NamesOption(reply.get(), length, "blksize");
        if (granted.blockSize < 8) std::abort();
        if (granted.blockSize > asked.blockSize &&
            (blockSizeNamed || granted.blockSize != vantrel::TFTP_PLAIN_BLKSIZE)) {
            std::abort();
        }
        if (granted.windowSize < 1 || granted.windowSize > asked.windowSize) std::abort();
    }
    return 0;
}
