// How long the upload waits for an answer before it sends the same packet again.
#pragma once

#include <cstdint>

namespace vantrel {

constexpr std::int64_t RETRANSMIT_MIN_MICROS = 20'000;
constexpr std::int64_t RETRANSMIT_MAX_MICROS = 2'000'000;
/// Before the first round trip is measured: a device behind a slow link must not be flooded.
constexpr std::int64_t RETRANSMIT_INITIAL_MICROS = 1'000'000;

/// The retransmission timeout from measured round trips (a smoothed mean plus four times the
/// smoothed deviation, as TCP does), doubled after each time-out until a new measurement.
/// Values in, values out: the caller times its packets.
class RetransmitTimer {
  public:
    /// The wait before a resend, clamped to 20 ms .. 2 s.
    std::int64_t TimeoutMicros() const;
    /// A round trip of a packet that was sent once: a resent packet's answer can't tell which
    /// copy it answers, so it is never measured.
    void Measured(std::int64_t roundTripMicros);
    /// The wait ran out: the next one is twice as long (a congested link needs a pause, not more
    /// copies).
    void Expired();

  private:
    std::int64_t m_smoothedMicros = -1;  // -1 until the first measurement
    std::int64_t m_deviationMicros = 0;
    int m_backoff = 0;
};

}  // namespace vantrel
