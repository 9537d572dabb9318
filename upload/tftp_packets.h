// TFTP packets of the upload client: the write request, DATA, and how replies are judged.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

constexpr std::uint16_t TFTP_OPCODE_WRQ = 2;
constexpr std::uint16_t TFTP_OPCODE_DATA = 3;
constexpr std::uint16_t TFTP_OPCODE_ACK = 4;
constexpr std::uint16_t TFTP_OPCODE_ERROR = 5;
constexpr std::uint16_t TFTP_OPCODE_OACK = 6;

/// Devices take requests of at most this size, so a base name may have 351 bytes with "octet".
constexpr int TFTP_REQUEST_CAPACITY = 360;
constexpr int TFTP_MAX_BASE_NAME = 351;
constexpr int TFTP_DATA_CAPACITY = 4 + 512;
/// The options a write request may carry and their bounds. 1468 bytes of data fill a 1500-byte
/// Ethernet frame after the IP, UDP and TFTP headers.
constexpr int TFTP_MIN_BLKSIZE = 8;
constexpr int TFTP_MAX_BLKSIZE = 65464;
constexpr int TFTP_DEFAULT_BLKSIZE = 1468;
constexpr int TFTP_MIN_WINDOWSIZE = 1;
constexpr int TFTP_MAX_WINDOWSIZE = 65535;
/// The largest window this client asks for: half the 16-bit block numbers. Beyond it an old
/// acknowledgement arriving late reads as one of a block ahead, the last block's among them, and
/// a cut file would end as finished.
constexpr int TFTP_CLIENT_MAX_WINDOWSIZE = 32768;
constexpr int TFTP_DEFAULT_WINDOWSIZE = 16;
constexpr int TFTP_PLAIN_BLKSIZE = 512;

/// What a write request asks for. Without `ask` it is the plain request a server without
/// options expects; with it, the request also carries tsize, the file's size.
struct TftpOptions {
    bool ask = true;
    int blockSize = TFTP_DEFAULT_BLKSIZE;
    int windowSize = TFTP_DEFAULT_WINDOWSIZE;
};

/// What the server's option acknowledgement granted; a plain transfer's values by default.
struct TftpGranted {
    int blockSize = TFTP_PLAIN_BLKSIZE;
    int windowSize = 1;
};

/// Replies are read into a buffer of this size; one that fills it is taken as too long.
constexpr int TFTP_REPLY_CAPACITY = 1024;

/// The name the server is asked to write: what follows the last '/' and, of that, what follows
/// the last backslash, so that Linux paths and typed Windows paths both give the file's name.
std::string TftpBaseName(const std::string& path);

/// Writes the request for `baseName` in `mode` to `packet` (TFTP_REQUEST_CAPACITY bytes); its
/// length, or -1 when it doesn't fit. With `options` that ask, it carries blksize, windowsize
/// and tsize (`size`) after the mode.
int BuildWriteRequest(const std::string& baseName, const char* mode, std::uint8_t* packet,
                      const TftpOptions* options = nullptr, std::uint64_t size = 0);

/// Judges an OACK answering a request that asked `asked` for a file of `size` bytes: true with
/// `*granted` set when every option in it was asked for, appears once, and has a value the
/// client can take (a block or window size no larger than asked and within the bounds, tsize
/// equal to the file's size). An option the OACK leaves out keeps its plain value.
bool JudgeOptionAck(const std::uint8_t* reply, int length, const TftpOptions& asked,
                    std::uint64_t size, TftpGranted* granted);

/// Writes DATA for the low 16 bits of `blockCounter` with the first 512 of `length` bytes to
/// `packet` (TFTP_DATA_CAPACITY bytes); its length. With `blockSize`, at most that many bytes
/// go, and `packet` must hold 4 more.
int BuildDataPacket(std::uint32_t blockCounter, const std::uint8_t* data, int length,
                    std::uint8_t* packet, int blockSize = TFTP_DATA_CAPACITY - 4);

/// RFC 2347's code for a refused option acknowledgement.
constexpr std::uint16_t TFTP_ERROR_OPTION_REFUSED = 8;

/// Writes ERROR `code` with `message` to `packet` (TFTP_REQUEST_CAPACITY bytes, the message cut
/// to fit); its length.
int BuildErrorPacket(std::uint16_t code, const std::string& message, std::uint8_t* packet);

/// What a server said in an ERROR packet of `length` bytes: its message, or for one without
/// text the meaning RFC 1350 gives its code; printable ASCII only (anything else becomes '?'),
/// at most TFTP_MAX_ERROR_TEXT characters. Empty when the packet is no ERROR or says nothing.
std::string TftpErrorText(const std::uint8_t* reply, int length);
constexpr std::size_t TFTP_MAX_ERROR_TEXT = 100;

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
