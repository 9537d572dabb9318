// One TFTP write, as a state machine over replies and time.
#include "upload/tftp_write_session.h"

#include <algorithm>
#include <utility>

#include "platform/wall_clock.h"
#include "upload/firmware_file.h"
#include "upload/firmware_uploader.h"

namespace vantrel {
namespace {

constexpr std::int64_t REPLY_WAIT_SECONDS = 10;
constexpr int WRONG_ACK_ALLOWANCE = 10;

}  // namespace

TftpClock TftpClock::Now() { return {std::chrono::steady_clock::now(), WallClockSeconds()}; }

TftpWriteSession::TftpWriteSession(FirmwareFile& file, std::string baseName,
                                   std::uint32_t serverNet, std::uint16_t requestPortNet,
                                   int retries, const TftpOptions& options)
    : m_file(file), m_baseName(std::move(baseName)), m_retries(retries), m_options(options) {
    m_options.windowSize =
        std::clamp(m_options.windowSize, TFTP_MIN_WINDOWSIZE, TFTP_CLIENT_MAX_WINDOWSIZE);
    m_server.sin_family = AF_INET;
    m_server.sin_addr.s_addr = serverNet;
    m_server.sin_port = requestPortNet;
    m_packet.resize(static_cast<std::size_t>(TFTP_REQUEST_CAPACITY));
}

std::uint64_t TftpWriteSession::Size() const {
    return m_state == TftpWriteState::Requesting ? 0 : m_file.Size();
}

TftpStep TftpWriteSession::Begin(const TftpClock& now) {
    // tsize tells the server the size that will go: it is fixed here, before the request.
    m_optionsAsked = m_options.ask;
    if (m_optionsAsked && !m_file.Settle()) return Finish(UPLOAD_FILE_ERROR);
    return Request(now);
}

TftpStep TftpWriteSession::Request(const TftpClock& now) {
    m_packetLength = BuildWriteRequest(m_baseName, "octet", m_packet.data(),
                                       m_optionsAsked ? &m_options : nullptr, m_file.Size());
    // A name that leaves no room for the options still fits the plain request devices take.
    if (m_packetLength < 0 && m_optionsAsked) {
        m_optionsAsked = false;
        m_packetLength = BuildWriteRequest(m_baseName, "octet", m_packet.data());
    }
    if (m_packetLength < 0) return Finish(UPLOAD_FILE_ERROR);
    m_resendsLeft = m_retries;
    m_resends = 0;
    return Sent(now);
}

bool TftpWriteSession::Owns(const sockaddr_in& sender) const {
    // Until the server answered, its transfer port is unknown: any port of its address may bring
    // the answer.
    return m_state != TftpWriteState::Finished &&
           sender.sin_addr.s_addr == m_server.sin_addr.s_addr &&
           (!m_transferPortKnown || sender.sin_port == m_server.sin_port);
}

TftpStep TftpWriteSession::OnReply(const std::uint8_t* reply, int size, const sockaddr_in& sender,
                                   const TftpClock& now) {
    if (m_state == TftpWriteState::Finished) return TftpStep::Done;
    // Larger than the reply buffer: from the transfer's own peer that is no TFTP reply at all.
    if (size > TFTP_REPLY_CAPACITY) return Finish(UPLOAD_PROTOCOL_ERROR);
    const int opcode = size >= 2 ? (reply[0] << 8) | reply[1] : -1;
    if (m_state == TftpWriteState::Requesting) {
        if (RequestAccepted(reply, size)) {
            // A server that ignores options answers the request as a plain one.
            m_granted = TftpGranted{};
            return Accepted(sender, now);
        }
        if (m_optionsAsked && opcode == TFTP_OPCODE_OACK) {
            if (!JudgeOptionAck(reply, size, m_options, m_file.Size(), &m_granted)) {
                return RefuseOptions(sender);
            }
            m_negotiated = true;
            return Accepted(sender, now);
        }
        if (m_optionsAsked && opcode == TFTP_OPCODE_ERROR && size >= 4) {
            // RFC 2347: a server that refuses the options answers ERROR (8, or any code from an
            // older one). It has closed that transfer; a new plain request starts another.
            m_optionsAsked = false;
            m_fellBack = true;
            return Request(now);
        }
        // An acknowledgement of a block this request never sent comes from a transfer before it:
        // cut off (the sender restarted on the same local port) while the server was still in
        // it, and answered late. It is no answer to this request.
        if (opcode == TFTP_OPCODE_ACK && size >= 4 && (reply[2] != 0 || reply[3] != 0)) {
            return TftpStep::Wait;
        }
        m_deviceSaid = TftpErrorText(reply, size);
        return Finish(UPLOAD_PROTOCOL_ERROR);
    }
    // The OACK again: the server lost block 1 and says its answer once more.
    if (opcode == TFTP_OPCODE_OACK && m_negotiated && m_firstUnacked == 1 &&
        size <= TFTP_REPLY_CAPACITY - 1) {
        return AckOf(0, now);
    }
    if (JudgeDataReply(reply, size, 0) == DataReply::Refused) {
        m_deviceSaid = TftpErrorText(reply, size);
        return Finish(UPLOAD_PROTOCOL_ERROR);
    }
    return AckOf(static_cast<std::uint16_t>((reply[2] << 8) | reply[3]), now);
}

// RFC 2347: an OACK the client can't take is answered with ERROR 8 from its transfer port, so
// that the server closes the transfer it opened instead of waiting for DATA.
TftpStep TftpWriteSession::RefuseOptions(const sockaddr_in& sender) {
    m_server.sin_port = sender.sin_port;
    m_packetLength =
        BuildErrorPacket(TFTP_ERROR_OPTION_REFUSED, "Options refused", m_packet.data());
    Finish(UPLOAD_PROTOCOL_ERROR);
    return TftpStep::Send;
}

TftpStep TftpWriteSession::Accepted(const sockaddr_in& sender, const TftpClock& now) {
    Measure(now);
    m_server.sin_port = sender.sin_port;
    m_transferPortKnown = true;
    if (!m_file.Settle()) return Finish(UPLOAD_FILE_ERROR);
    m_state = TftpWriteState::Sending;
    const auto blockSize = static_cast<std::uint64_t>(m_granted.blockSize);
    m_lastBlock = m_file.Size() / blockSize + 1;
    m_packet.resize(std::max<std::size_t>(m_packet.size(), 4 + blockSize));
    m_block.resize(blockSize);
    m_firstUnacked = 1;
    m_nextBlock = 1;
    m_wrongLeft = WRONG_ACK_ALLOWANCE + (m_granted.windowSize > 1 ? m_granted.windowSize : 0);
    m_resends = 0;
    m_resendsLeft = m_retries;
    return SendWindow(now);
}

// `number` is the low 16 bits of a block. Those of the window sent (RFC 7440: the server
// acknowledges the last block it took in order) slide the window past it; the block before the
// window is a repeated acknowledgement; one of a block never sent is a server that lies.
TftpStep TftpWriteSession::AckOf(std::uint16_t number, const TftpClock& now) {
    const std::uint64_t base = m_firstUnacked - 1;
    const auto ahead = static_cast<std::uint16_t>(number - static_cast<std::uint16_t>(base));
    if (ahead == 0 || ahead > m_highestSent - base) {
        // Plain lock-step keeps its old rule: any other block is counted against the allowance.
        if (m_negotiated && ahead != 0 && ahead < 0x8000) return Finish(UPLOAD_PROTOCOL_ERROR);
        // A repeated acknowledgement is never answered with the block again: each copy would
        // be acknowledged in turn and every later block would travel twice.
        if (--m_wrongLeft == 0) return Finish(UPLOAD_PROTOCOL_ERROR);
        // Every wait after a wrong acknowledgement is the full one; a retransmission deadline
        // stands.
        if (m_resendsLeft == 0) m_replyDeadlineSeconds = now.countedSeconds + REPLY_WAIT_SECONDS;
        return TftpStep::Wait;
    }
    const std::uint64_t block = base + ahead;
    Measure(now);
    m_acknowledged =
        std::min(block * static_cast<std::uint64_t>(m_granted.blockSize), m_file.Size());
    if (block == m_lastBlock) return Finish(UPLOAD_OK);
    // Every copy that reached the server may bring its acknowledgement late, and in a window
    // each block after a lost one may be answered with the same acknowledgement: those of the
    // window just acknowledged and of the one that goes now are expected, not a confused server.
    m_wrongLeft = WRONG_ACK_ALLOWANCE + m_resends +
                  (m_granted.windowSize > 1 ? 2 * m_granted.windowSize * (1 + m_resends) : 0);
    m_resends = 0;
    m_resendsLeft = m_retries;
    m_firstUnacked = block + 1;
    m_nextBlock = block + 1;
    return SendWindow(now);
}

TftpStep TftpWriteSession::SendWindow(const TftpClock& now) {
    m_windowEnd =
        std::min(m_lastBlock, m_nextBlock + static_cast<std::uint64_t>(m_granted.windowSize) - 1);
    return SendBlock(now);
}

TftpStep TftpWriteSession::SendBlock(const TftpClock& now) {
    const auto blockSize = static_cast<std::uint64_t>(m_granted.blockSize);
    const std::uint64_t offset = (m_nextBlock - 1) * blockSize;
    const std::uint64_t expected = m_nextBlock == m_lastBlock ? m_file.Size() - offset : blockSize;
    const int read = m_file.ReadAt(offset, m_block.data(), m_granted.blockSize);
    if (read < 0) return Finish(UPLOAD_FILE_ERROR);
    // A file that shrank or grew since it was settled would arrive cut or mixed.
    if (static_cast<std::uint64_t>(read) != expected) return Finish(UPLOAD_FILE_ERROR);
    if (m_nextBlock == m_lastBlock && !m_file.Unchanged(offset + expected)) {
        return Finish(UPLOAD_FILE_ERROR);
    }
    m_packetLength = BuildDataPacket(static_cast<std::uint32_t>(m_nextBlock & 0xFFFFFFFF),
                                     m_block.data(), read, m_packet.data(), m_granted.blockSize);
    m_highestSent = std::max(m_highestSent, m_nextBlock);
    ++m_nextBlock;
    return Sent(now);
}

TftpStep TftpWriteSession::Continue(const TftpClock& now) {
    if (m_state == TftpWriteState::Finished) return TftpStep::Done;
    if (m_state != TftpWriteState::Sending || m_nextBlock > m_windowEnd) return TftpStep::Wait;
    return SendBlock(now);
}

TftpStep TftpWriteSession::OnTime(const TftpClock& now) {
    if (m_state == TftpWriteState::Finished) return TftpStep::Done;
    if (m_resendsLeft > 0) {
        if (now.steady < m_resendDeadline) return TftpStep::Wait;
        m_timer.Expired();
        --m_resendsLeft;
        ++m_resends;
        if (m_state == TftpWriteState::Requesting) return Sent(now);
        // RFC 7440: the window goes again from the first block not acknowledged, and each of
        // its blocks after a lost one may bring the same acknowledgement once more.
        m_nextBlock = m_firstUnacked;
        if (m_granted.windowSize > 1) m_wrongLeft += m_granted.windowSize;
        return SendWindow(now);
    }
    if (now.countedSeconds < m_replyDeadlineSeconds) return TftpStep::Wait;
    // Silence after the request means no server is there; after DATA, one that stopped.
    return Finish(m_state == TftpWriteState::Requesting ? UPLOAD_NETWORK_ERROR : UPLOAD_TIMEOUT);
}

TftpStep TftpWriteSession::OnSendFailed() { return Finish(UPLOAD_NETWORK_ERROR); }

void TftpWriteSession::Abort(int result) {
    if (m_state != TftpWriteState::Finished) Finish(result);
}

// While the packet may still go again, the wait lasts the retransmission timeout; the last copy
// gets the full wait, so a server that is gone ends the write as it always did, only later.
TftpStep TftpWriteSession::Sent(const TftpClock& now) {
    m_sentAt = now.steady;
    m_resendDeadline = now.steady + std::chrono::microseconds(m_timer.TimeoutMicros());
    m_replyDeadlineSeconds = now.countedSeconds + REPLY_WAIT_SECONDS;
    return TftpStep::Send;
}

// A resent packet's answer can't tell which copy it answers: only a packet sent once is timed.
void TftpWriteSession::Measure(const TftpClock& now) {
    if (m_resends != 0) return;
    m_timer.Measured(
        std::chrono::duration_cast<std::chrono::microseconds>(now.steady - m_sentAt).count());
}

TftpStep TftpWriteSession::Finish(int result) {
    m_state = TftpWriteState::Finished;
    m_result = result;
    return TftpStep::Done;
}

}  // namespace vantrel
