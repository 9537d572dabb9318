// The wall clock in whole seconds, and how long a wait of whole seconds really blocks.
#pragma once

#include <cstdint>

namespace vantrel {

/// Network waits count their time on this clock, in whole seconds.
std::int64_t WallClockSeconds();

/// Real milliseconds that a wait of `seconds` clock seconds may block.
int WaitMillisForSeconds(int seconds);

/// Real milliseconds from now until a few past the start of clock second `second + 1`
/// (`second` read from WallClockSeconds), 1 to 1000: a wait that ends there sees the next second
/// on the clock even where the clock's seconds step a tick after the real ones.
int MillisPastNextWallClockSecond(std::int64_t second);

/// A clock that tests drive: every wait returns at once and moves the clock by the next step.
class TestClock {
  public:
    virtual ~TestClock() = default;
    virtual std::int64_t Now() = 0;
    /// Called once per wait before it polls; moves the clock as the test wishes.
    virtual void OnWait(int seconds) = 0;
};

/// Installs a test clock (nullptr restores the real one). Not thread-safe against running waits.
void SetTestClock(TestClock* clock);
/// Called by waits: lets a test clock move; false when the real clock is in use.
bool AdvanceTestClockForWait(int seconds);

}  // namespace vantrel
