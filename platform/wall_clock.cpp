// Wall clock in whole seconds with a test clock seam.
#include "platform/wall_clock.h"

#include <atomic>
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

void SetTestClock(TestClock* clock) { g_testClock.store(clock); }

bool AdvanceTestClockForWait(int seconds) {
    TestClock* clock = g_testClock.load();
    if (clock == nullptr) return false;
    clock->OnWait(seconds);
    return true;
}

}  // namespace vantrel
