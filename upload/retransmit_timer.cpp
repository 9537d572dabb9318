// The upload's retransmission timeout, adapted to the measured round trip.
#include "upload/retransmit_timer.h"

#include <algorithm>
#include <cstdlib>

namespace vantrel {
namespace {

// Past this many doublings every timeout is the maximum anyway.
constexpr int MAX_BACKOFF = 8;

}  // namespace

std::int64_t RetransmitTimer::TimeoutMicros() const {
    std::int64_t base =
        m_smoothedMicros < 0 ? RETRANSMIT_INITIAL_MICROS : m_smoothedMicros + 4 * m_deviationMicros;
    base = std::clamp(base, RETRANSMIT_MIN_MICROS, RETRANSMIT_MAX_MICROS);
    return std::min(base << m_backoff, RETRANSMIT_MAX_MICROS);
}

void RetransmitTimer::Measured(std::int64_t roundTripMicros) {
    const std::int64_t sample = std::max<std::int64_t>(roundTripMicros, 0);
    if (m_smoothedMicros < 0) {
        m_smoothedMicros = sample;
        m_deviationMicros = sample / 2;
    } else {
        m_deviationMicros = (3 * m_deviationMicros + std::llabs(m_smoothedMicros - sample)) / 4;
        m_smoothedMicros = (7 * m_smoothedMicros + sample) / 8;
    }
    m_backoff = 0;
}

void RetransmitTimer::Expired() { m_backoff = std::min(m_backoff + 1, MAX_BACKOFF); }

}  // namespace vantrel
