// The lock processes take turns on a UDP port with, on Linux and under Wine alike: one holder at
// a time, this process included, and free again once given back.
#include <gtest/gtest.h>

#include "net/port_lock.h"

namespace vantrel {
namespace {

// Port 1's lock: no scan of this or any other program takes it.
constexpr std::uint16_t TEST_PORT = 1;

TEST(PortLock, OneHolderAtATimeUntilItGivesTheLockBack) {
    PortLock first(TEST_PORT), second(TEST_PORT), otherPort(TEST_PORT + 1);
    ASSERT_TRUE(first.TryTake());
    EXPECT_TRUE(first.TryTake()) << "the holder holds it still";
    EXPECT_FALSE(second.TryTake()) << "another holder, even in this process, waits";
    EXPECT_TRUE(otherPort.TryTake()) << "each port has its own";
    first.Release();
    EXPECT_TRUE(second.TryTake());
    {
        PortLock gone(TEST_PORT + 2);
        ASSERT_TRUE(gone.TryTake());
    }
    PortLock after(TEST_PORT + 2);
    EXPECT_TRUE(after.TryTake()) << "a holder that ends gives it back";
}

}  // namespace
}  // namespace vantrel
