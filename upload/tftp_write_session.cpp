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
                                   int retries)
    : m_file(file), m_baseName(std::move(baseName)), m_retries(retries) {
    m_server.sin_family = AF_INET;
    m_server.sin_addr.s_addr = serverNet;
    m_server.sin_port = requestPortNet;
}

std::uint64_t TftpWriteSession::Size() const {
    return m_state == TftpWriteState::Requesting ? 0 : m_file.Size();
}

TftpStep TftpWriteSession::Begin(const TftpClock& now) {
    m_packetLength = BuildWriteRequest(m_baseName, "octet", m_packet);
    if (m_packetLength < 0) return Finish(UPLOAD_FILE_ERROR);
    m_resendsLeft = m_retries;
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
    if (m_state == TftpWriteState::Requesting) {
        if (!RequestAccepted(reply, size)) return Finish(UPLOAD_PROTOCOL_ERROR);
        Measure(now);
        m_server.sin_port = sender.sin_port;
        m_transferPortKnown = true;
        if (!m_file.Settle()) return Finish(UPLOAD_FILE_ERROR);
        m_state = TftpWriteState::Sending;
        m_blockCounter = 1;
        return NextBlock(now);
    }
    switch (JudgeDataReply(reply, size, m_blockCounter)) {
        case DataReply::Refused:
            return Finish(UPLOAD_PROTOCOL_ERROR);
        case DataReply::WrongBlock:
            // A repeated acknowledgement is never answered with the block again: each copy would
            // be acknowledged in turn and every later block would travel twice.
            if (--m_wrongLeft == 0) return Finish(UPLOAD_PROTOCOL_ERROR);
            // Every wait after a wrong acknowledgement is the full one; a retransmission deadline
            // stands.
            if (m_resendsLeft == 0)
                m_replyDeadlineSeconds = now.countedSeconds + REPLY_WAIT_SECONDS;
            return TftpStep::Wait;
        case DataReply::Acknowledged:
            break;
    }
    Measure(now);
    m_acknowledged = m_sent;
    if (m_blockLength < TFTP_BLOCK_SIZE) return Finish(UPLOAD_OK);
    ++m_blockCounter;
    return NextBlock(now);
}

TftpStep TftpWriteSession::NextBlock(const TftpClock& now) {
    std::uint8_t block[TFTP_BLOCK_SIZE];
    const int read = m_file.ReadAt(m_sent, block, TFTP_BLOCK_SIZE);
    if (read < 0) return Finish(UPLOAD_FILE_ERROR);
    m_sent += static_cast<std::uint64_t>(read);
    if (m_sent > m_file.Size()) return Finish(UPLOAD_FILE_ERROR);
    if (read < TFTP_BLOCK_SIZE && !m_file.Unchanged(m_sent)) return Finish(UPLOAD_FILE_ERROR);
    m_packetLength = BuildDataPacket(m_blockCounter, block, read, m_packet);
    m_blockLength = read;
    // Every copy of the previous block that reached the server may bring its acknowledgement
    // late: those are expected, not a confused server.
    m_wrongLeft = WRONG_ACK_ALLOWANCE + m_resends;
    m_resends = 0;
    m_resendsLeft = m_retries;
    return Sent(now);
}

TftpStep TftpWriteSession::OnTime(const TftpClock& now) {
    if (m_state == TftpWriteState::Finished) return TftpStep::Done;
    if (m_resendsLeft > 0) {
        if (now.steady < m_resendDeadline) return TftpStep::Wait;
        m_timer.Expired();
        --m_resendsLeft;
        ++m_resends;
        return Sent(now);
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
