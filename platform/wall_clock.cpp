// Wall clock in whole seconds with a test clock seam.
#include "platform/wall_clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>

namespace vantrel {
namespace {
std::atomic<TestClock*> g_testClock{nullptr};
}

std::int64_t WallClockSeconds() {
    if (TestClock* clock = g_testClock.load()) return clock->Now();
    return static_cast<std::int64_t>(std::time(nullptr));
}

int WaitMillisForSeconds(int seconds) {
    if (seconds <= 0) return 0;
    // Beyond this a poll time-out would overflow; no wait here is that long.
    if (seconds > 2000000) return 2000000000;
    return seconds * 1000;
}

int MillisPastNextWallClockSecond(std::int64_t second) {
    // The seconds of time() may follow the system clock by a timer tick (a coarse clock).
    constexpr std::int64_t TICK_MARGIN_MILLIS = 5;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t left = (second + 1) * 1000 + TICK_MARGIN_MILLIS - now;
    return static_cast<int>(std::clamp<std::int64_t>(left, 1, 1000));
}

void SetTestClock(TestClock* clock) { g_testClock.store(clock); }

bool AdvanceTestClockForWait(int seconds) {
    TestClock* clock = g_testClock.load();
    if (clock == nullptr) return false;
    clock->OnWait(seconds);
    return true;
}

}  // namespace vantrel
