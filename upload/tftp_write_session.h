// One TFTP write, as a state machine: replies and the passing of time go in, packets and a result
// come out. It knows no socket and no thread, so the single and the multi-device upload drive the
// same rules.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "upload/retransmit_timer.h"
#include "upload/tftp_packets.h"

namespace vantrel {

class FirmwareFile;

/// The two clocks a write is timed on: the steady one for retransmission timeouts, far shorter
/// than a second, and the counted seconds of the full reply wait, which tests drive.
struct TftpClock {
    std::chrono::steady_clock::time_point steady;
    std::int64_t countedSeconds = 0;

    static TftpClock Now();
};

enum class TftpWriteState {
    Requesting,  // the write request went out; its acknowledgement is awaited
    Sending,     // DATA went out; an acknowledgement is awaited
    Finished,    // Result() holds the outcome
};

/// What the driver does next.
enum class TftpStep {
    Wait,  // nothing to send: wait for a reply or the next deadline
    Send,  // send Packet() to Destination() now
    Done,  // the write is over with Result()
};

class TftpWriteSession {
  public:
    /// A write of `file` (opened) under `baseName` to the server at `serverNet`, whose request
    /// port is `requestPortNet`; each packet (or window) may go again `retries` times in a row.
    /// The request asks for `options` unless they say not to, for a window of at most
    /// TFTP_CLIENT_MAX_WINDOWSIZE.
    TftpWriteSession(FirmwareFile& file, std::string baseName, std::uint32_t serverNet,
                     std::uint16_t requestPortNet, int retries, const TftpOptions& options = {});

    /// The write request is ready to go, or the base name doesn't fit one (Done).
    TftpStep Begin(const TftpClock& now);

    /// Whether a datagram from `sender` is this write's: the server's address and, once it
    /// answered, its transfer port. Anything else is a stray and must not reach OnReply.
    bool Owns(const sockaddr_in& sender) const;

    /// A reply of `size` bytes (its true size, which may exceed what `reply` holds) from a sender
    /// that Owns accepted.
    TftpStep OnReply(const std::uint8_t* reply, int size, const sockaddr_in& sender,
                     const TftpClock& now);

    /// The time now: a passed deadline sends the packet again or ends the write.
    TftpStep OnTime(const TftpClock& now);

    /// The driver sent Packet(): the next packet of the window is ready (Send), or nothing more
    /// goes until a reply or a deadline (Wait).
    TftpStep Continue(const TftpClock& now);

    /// The driver couldn't send Packet(): the write ends with a network error.
    TftpStep OnSendFailed();

    /// Ends a write that is still running with `result` (a stop or a failed socket).
    void Abort(int result);

    TftpWriteState State() const { return m_state; }
    /// The result code once Finished.
    int Result() const { return m_result; }

    /// While a resend is allowed the wait ends at the retransmission deadline, on the steady
    /// clock; after that it lasts the full reply wait, counted in seconds.
    bool AwaitsResend() const { return m_resendsLeft > 0; }
    std::chrono::steady_clock::time_point ResendDeadline() const { return m_resendDeadline; }

    /// The server answered the options with an ERROR, and the file went by a plain request.
    bool FellBackToPlain() const { return m_fellBack; }
    /// The block and window sizes in use: the plain ones until an OACK granted others.
    const TftpGranted& Granted() const { return m_granted; }

    /// What the server said when it ended the write with an ERROR (TftpErrorText); empty
    /// otherwise.
    const std::string& DeviceSaid() const { return m_deviceSaid; }

    const std::uint8_t* Packet() const { return m_packet.data(); }
    int PacketLength() const { return m_packetLength; }
    const sockaddr_in& Destination() const { return m_server; }

    /// Bytes of the file the server acknowledged, and the size being sent (0 until it answered).
    std::uint64_t Acknowledged() const { return m_acknowledged; }
    std::uint64_t Size() const;

  private:
    TftpStep Request(const TftpClock& now);
    TftpStep Accepted(const sockaddr_in& sender, const TftpClock& now);
    TftpStep RefuseOptions(const sockaddr_in& sender);
    TftpStep AckOf(std::uint16_t number, const TftpClock& now);
    TftpStep Sent(const TftpClock& now);
    TftpStep SendWindow(const TftpClock& now);
    TftpStep SendBlock(const TftpClock& now);
    TftpStep Finish(int result);
    void Measure(const TftpClock& now);

    FirmwareFile& m_file;
    std::string m_baseName;
    sockaddr_in m_server{};  // the transfer port once the server answered, the request port before
    bool m_transferPortKnown = false;
    int m_retries;
    TftpOptions m_options;
    bool m_optionsAsked = false;  // the request awaiting its answer carries them
    bool m_fellBack = false;
    std::string m_deviceSaid;
    bool m_negotiated = false;  // an OACK granted options: the window's stricter rules hold
    TftpGranted m_granted;

    TftpWriteState m_state = TftpWriteState::Requesting;
    int m_result = -1;
    // Blocks are counted from 1 without wrapping; DATA carries the low 16 bits.
    std::uint64_t m_lastBlock = 0;  // the file's last (short, maybe empty) block
    std::uint64_t m_firstUnacked = 0;
    std::uint64_t m_nextBlock = 0;  // the next block of the window to go
    std::uint64_t m_windowEnd = 0;  // the window's last block
    std::uint64_t m_highestSent = 0;
    std::uint64_t m_acknowledged = 0;  // bytes

    std::vector<std::uint8_t> m_packet;
    std::vector<std::uint8_t> m_block;
    int m_packetLength = 0;

    std::chrono::steady_clock::time_point m_sentAt, m_resendDeadline;
    std::int64_t m_replyDeadlineSeconds = 0;
    int m_resendsLeft = 0;
    int m_resends = 0;    // of the awaited packet or window
    int m_wrongLeft = 0;  // acknowledgements of another block still allowed
    RetransmitTimer m_timer;
};

}  // namespace vantrel
