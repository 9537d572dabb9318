// Runs TFTP write sessions over one socket.
#include "upload/tftp_write_driver.h"

#include <algorithm>
#include <chrono>

#include "platform/wall_clock.h"
#include "upload/firmware_uploader.h"

namespace vantrel {
namespace {

// A stop is seen within this, and a wait counted in seconds is cut into slices of it.
constexpr int LONGEST_WAIT_MILLIS = 1000;
// A flood to port 54321, strays or not, is read at most this many datagrams at a time before the
// deadlines and the stop flag are looked at again: it can slow a write, never hold it.
constexpr int MAX_READS_PER_WAKE = 64;

// How long a reply is taken without sleeping before the wait. A server on the same machine
// acknowledges a block within tens of microseconds, and a thread put to sleep in poll and woken
// by the answer costs about as long again: on loopback the wake-up, not the copying, is what a
// lock-step block costs. Bounded so that a slow peer costs at most this much CPU.
constexpr auto REPLY_SPIN = std::chrono::microseconds(50);
// The spin pays only while the peer answers within it, so it runs while the reply time it
// measures, averaged over the last blocks, stays below its length. A peer far away (a device
// behind a switch), or one waiting for a processor on a busy machine, where a thread that spins
// also loses the scheduler's favour for its wake-ups, pushes the average above it: the waits
// then go straight to sleep, and one in SPIN_PROBE_INTERVAL still spins to measure again. A
// miss counts as twice the spin's length: a single late reply on a quiet machine leaves the spin
// on, and a run of them turns it off within a few blocks.
constexpr auto SPIN_MISS_SAMPLE = 2 * REPLY_SPIN;
constexpr int SPIN_AVERAGE_WEIGHT = 8;  // a new sample moves the average by 1/8 of the gap
constexpr int SPIN_PROBE_INTERVAL = 16;

constexpr int TAKEN = 0;
constexpr int NONE_WAITING = 1;
constexpr int STRAY = 2;
constexpr int READ_FAILED = -1;

class Driver {
  public:
    Driver(SocketHandle socket, const std::vector<TftpWriteSession*>& sessions,
           const std::function<void(int)>& onProgress,
           const std::function<void(std::size_t)>& onEnded)
        : m_socket(socket),
          m_sessions(sessions),
          m_onProgress(onProgress),
          m_onEnded(onEnded),
          m_ended(sessions.size(), false) {}

    /// False once no session runs.
    bool Running() const {
        return std::any_of(m_sessions.begin(), m_sessions.end(), [](const TftpWriteSession* s) {
            return s->State() != TftpWriteState::Finished;
        });
    }

    void AbortAll(int result) {
        for (TftpWriteSession* s : m_sessions) s->Abort(result);
    }

    /// Sends what the session has to send: one packet, or a window of them back to back.
    void Follow(TftpWriteSession& session, TftpStep step) {
        if (step != TftpStep::Send) return;
        const TftpClock now = TftpClock::Now();
        while (step == TftpStep::Send) {
            sockaddr_in destination = session.Destination();
            if (SendDatagram(m_socket, &destination, session.Packet(), session.PacketLength()) !=
                0) {
                session.OnSendFailed();
                return;
            }
            step = session.Continue(now);
        }
    }

    void CheckDeadlines() {
        const TftpClock now = TftpClock::Now();
        for (TftpWriteSession* s : m_sessions) {
            if (s->State() != TftpWriteState::Finished) Follow(*s, s->OnTime(now));
        }
        // A write that failed no longer holds the others' percent back.
        ReportProgress();
    }

    /// Until the nearest retransmission deadline, and no longer than a counted second while a
    /// session waits the full reply wait.
    int WaitMillis() const {
        const auto now = std::chrono::steady_clock::now();
        long long millis = LONGEST_WAIT_MILLIS;
        bool counted = false;
        for (const TftpWriteSession* s : m_sessions) {
            if (s->State() == TftpWriteState::Finished) continue;
            if (!s->AwaitsResend()) {
                counted = true;
                continue;
            }
            millis = std::min<long long>(
                millis,
                std::chrono::ceil<std::chrono::milliseconds>(s->ResendDeadline() - now).count());
        }
        if (counted) {
            millis =
                AdvanceTestClockForWait(1) ? 0 : std::min(millis, 1LL * WaitMillisForSeconds(1));
        }
        return static_cast<int>(std::max(millis, 0LL));
    }

    /// One waiting datagram handed to its session: TAKEN, NONE_WAITING, STRAY (dropped) or
    /// READ_FAILED.
    int TakeOne() {
        ArrivedDatagram arrived{};
        const Arrival read = ReadArrivedDatagram(m_socket, m_reply, sizeof(m_reply), &arrived);
        if (read == Arrival::Failed) return READ_FAILED;
        if (read == Arrival::Nothing) return NONE_WAITING;
        const auto owner =
            std::find_if(m_sessions.begin(), m_sessions.end(),
                         [&](const TftpWriteSession* s) { return s->Owns(arrived.source); });
        if (owner == m_sessions.end()) return STRAY;
        Follow(**owner, (*owner)->OnReply(m_reply, arrived.size, arrived.source, TftpClock::Now()));
        // After every reply, not once a batch: a batch may hold several blocks' answers.
        ReportProgress();
        return TAKEN;
    }

    /// What waits now, bounded; false when a read failed.
    bool TakeWaiting() {
        for (int i = 0; i < MAX_READS_PER_WAKE; ++i) {
            const int taken = TakeOne();
            if (taken == READ_FAILED) return false;
            if (taken == NONE_WAITING) break;
        }
        return true;
    }

    /// Spins for a reply when the replies measured lately came within the spin; bounded in
    /// time, so strays can't hold it either. TAKEN, NONE_WAITING or READ_FAILED.
    int Spin() {
        if (m_spin.average >= REPLY_SPIN && ++m_spin.sleptWaits < SPIN_PROBE_INTERVAL) {
            return NONE_WAITING;
        }
        m_spin.sleptWaits = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + REPLY_SPIN;
        auto now = start;
        int taken = TakeOne();
        while (taken != TAKEN && taken != READ_FAILED && now < deadline) {
            taken = TakeOne();
            now = std::chrono::steady_clock::now();
        }
        if (taken == READ_FAILED) return READ_FAILED;
        const auto sample = taken == TAKEN ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                           : SPIN_MISS_SAMPLE;
        m_spin.average += (sample - m_spin.average) / SPIN_AVERAGE_WEIGHT;
        return taken == TAKEN ? TAKEN : NONE_WAITING;
    }

    void ReportProgress() {
        ReportEnds();
        int slowest = -1;
        for (const TftpWriteSession* s : m_sessions) {
            if (s->State() == TftpWriteState::Finished && s->Result() != UPLOAD_OK) continue;
            const std::uint64_t size = s->Size();
            const int percent = size == 0
                                    ? 0
                                    : static_cast<int>(static_cast<double>(s->Acknowledged()) /
                                                       static_cast<double>(size) * 100.0);
            slowest = slowest < 0 ? percent : std::min(slowest, percent);
        }
        if (slowest < 0 || slowest == m_posted) return;
        m_posted = slowest;
        m_onProgress(slowest);
    }

  private:
    /// Each session that has just finished, once: a caller keeps a device's end the moment it
    /// comes, not when the slowest of its wave ends.
    void ReportEnds() {
        if (!m_onEnded) return;
        for (std::size_t i = 0; i < m_sessions.size(); ++i) {
            if (m_ended[i] || m_sessions[i]->State() != TftpWriteState::Finished) continue;
            m_ended[i] = true;
            m_onEnded(i);
        }
    }

    struct SpinState {
        // The reply time measured by the spins, averaged; the first blocks spin.
        std::chrono::nanoseconds average{0};
        int sleptWaits = 0;  // waits that went to sleep without a spin since the last probe
    };

    SocketHandle m_socket;
    const std::vector<TftpWriteSession*>& m_sessions;
    const std::function<void(int)>& m_onProgress;
    const std::function<void(std::size_t)>& m_onEnded;
    std::vector<bool> m_ended;
    std::uint8_t m_reply[TFTP_REPLY_CAPACITY];
    SpinState m_spin;
    int m_posted = 0;  // the caller posted 0 before the first packet
};

}  // namespace

UdpSocket OpenTftpClientSocket(std::uint16_t* port) {
    UdpSocket socket(OpenUdpSocket(0, TFTP_CLIENT_PORT));
    if (!socket) socket.Reset(OpenUdpSocket(0, 0));
    *port = socket ? BoundPort(socket.Get()) : 0;
    return socket;
}

void DriveTftpWrites(SocketHandle socket, const std::vector<TftpWriteSession*>& sessions,
                     const std::atomic<bool>& stopping, bool spin,
                     const std::function<void(int percent)>& onProgress,
                     const std::function<void(std::size_t session)>& onEnded) {
    Driver driver(socket, sessions, onProgress, onEnded);
    const TftpClock start = TftpClock::Now();
    for (TftpWriteSession* s : sessions) driver.Follow(*s, s->Begin(start));
    for (;;) {
        if (stopping) break;
        driver.CheckDeadlines();
        if (!driver.Running()) break;
        if (spin) {
            const int spun = driver.Spin();
            if (spun == READ_FAILED) break;
            if (spun == TAKEN) continue;
        }
        const int ready = WaitReadable(&socket, 1, driver.WaitMillis());
        if (ready == -2) break;
        if (ready == 0 && !driver.TakeWaiting()) break;
    }
    // Whatever still runs was cut off: by a stop, or by a socket that failed.
    driver.AbortAll(UPLOAD_NETWORK_ERROR);
}

}  // namespace vantrel
