// TFTP packets of the upload client: the write request, DATA, and how replies are judged.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

constexpr std::uint16_t TFTP_OPCODE_WRQ = 2;
constexpr std::uint16_t TFTP_OPCODE_DATA = 3;
constexpr std::uint16_t TFTP_OPCODE_ACK = 4;
constexpr std::uint16_t TFTP_OPCODE_ERROR = 5;

/// Devices take requests of at most this size, so a base name may have 351 bytes with "octet".
constexpr int TFTP_REQUEST_CAPACITY = 360;
constexpr int TFTP_MAX_BASE_NAME = 351;
constexpr int TFTP_DATA_CAPACITY = 4 + 512;
/// Replies are read into a buffer of this size; one that fills it is taken as too long.
constexpr int TFTP_REPLY_CAPACITY = 1024;

/// The name the server is asked to write: what follows the last '/' and, of that, what follows
/// the last backslash, so that Linux paths and typed Windows paths both give the file's name.
std::string TftpBaseName(const std::string& path);

/// Writes the request for `baseName` in `mode` to `packet` (TFTP_REQUEST_CAPACITY bytes); its
/// length, or -1 when it doesn't fit.
int BuildWriteRequest(const std::string& baseName, const char* mode, std::uint8_t* packet);

/// Writes DATA for the low 16 bits of `blockCounter` with the first 512 of `length` bytes to
/// `packet` (TFTP_DATA_CAPACITY bytes); its length.
int BuildDataPacket(std::uint32_t blockCounter, const std::uint8_t* data, int length,
                    std::uint8_t* packet);

/// The server's answer to the write request lets the transfer go on: exactly an ACK of block 0.
/// An ACK of any other block answers some DATA packet, not this request.
bool RequestAccepted(const std::uint8_t* reply, int length);

enum class DataReply {
    Acknowledged,  // the ACK of this block
    WrongBlock,    // an ACK of another block, counted against the allowance
    Refused,       // the wrong size, an ERROR or any other opcode: the transfer ends
};

/// Judges a reply to the DATA packet of `blockCounter`. DATA carries the counter's low 16 bits,
/// so the ACK is compared with them: past block 65535 the numbers wrap to 0 as servers expect.
DataReply JudgeDataReply(const std::uint8_t* reply, int length, std::uint32_t blockCounter);

}  // namespace vantrel
