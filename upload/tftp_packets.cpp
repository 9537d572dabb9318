// TFTP packet bytes of the upload client.
#include "upload/tftp_packets.h"

#include <algorithm>
#include <cstring>

namespace vantrel {
namespace {

void PutWord(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

std::uint16_t WordAt(const std::uint8_t* at) {
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

}  // namespace

std::string TftpBaseName(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    return name.substr(name.find_last_of('\\') + 1);
}

int BuildWriteRequest(const std::string& baseName, const char* mode, std::uint8_t* packet) {
    const std::size_t modeLength = std::strlen(mode);
    const std::size_t length = 2 + baseName.size() + 1 + modeLength + 1;
    if (length > static_cast<std::size_t>(TFTP_REQUEST_CAPACITY)) return -1;
    PutWord(packet, TFTP_OPCODE_WRQ);
    std::memcpy(packet + 2, baseName.data(), baseName.size());
    packet[2 + baseName.size()] = 0;
    std::memcpy(packet + 3 + baseName.size(), mode, modeLength);
    packet[length - 1] = 0;
    return static_cast<int>(length);
}

int BuildDataPacket(std::uint32_t blockCounter, const std::uint8_t* data, int length,
                    std::uint8_t* packet) {
    const int carried = std::clamp(length, 0, TFTP_DATA_CAPACITY - 4);
    PutWord(packet, TFTP_OPCODE_DATA);
    PutWord(packet + 2, static_cast<std::uint16_t>(blockCounter & 0xFFFF));
    if (carried > 0) std::memcpy(packet + 4, data, static_cast<std::size_t>(carried));
    return 4 + carried;
}

bool RequestAccepted(const std::uint8_t* reply, int length) {
    return length == 4 && WordAt(reply) == TFTP_OPCODE_ACK && WordAt(reply + 2) == 0;
}

DataReply JudgeDataReply(const std::uint8_t* reply, int length, std::uint32_t blockCounter) {
    if (length < 4 || length > TFTP_REPLY_CAPACITY - 1) return DataReply::Refused;
    if (WordAt(reply) != TFTP_OPCODE_ACK) return DataReply::Refused;
    return WordAt(reply + 2) == static_cast<std::uint16_t>(blockCounter & 0xFFFF)
               ? DataReply::Acknowledged
               : DataReply::WrongBlock;
}

}  // namespace vantrel
