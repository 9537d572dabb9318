// The platform layer's console back end: the shared contract, and what only Linux has.
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/platform_contract.h"

namespace vantrel::platform_contract {
namespace {

// A loop that tells how many tasks have been queued on it, so that a test can know a sender is
// already waiting.
class CountingLoop : public ConsoleMessageLoop {
  public:
    void Enqueue(std::function<void()> task) override {
        ConsoleMessageLoop::Enqueue(std::move(task));
        std::lock_guard lock(m_mutex);
        ++m_enqueued;
        m_changed.notify_all();
    }
    bool AwaitEnqueued(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_enqueued >= count; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_enqueued = 0;
};

TEST(ConsoleWindowMessages, WaitingSenderGivesUpWhenTheWindowGoes) {
    const auto loop = std::make_shared<CountingLoop>();
    RecordingProcedure procedure{*loop};
    auto window = std::make_unique<ConsoleWindow>(&procedure, loop);
    const WindowHandle handle = window->Handle();
    std::promise<long> sent;
    std::future<long> sendResult = sent.get_future();

    procedure.onClose = [&] {
        // The close message and the sender's task are queued: the sender waits on us.
        const bool senderQueued = loop->AwaitEnqueued(2);
        window.reset();
        EXPECT_TRUE(senderQueued);
        // It must return now, not when its queued task runs after this handler.
        EXPECT_EQ(sendResult.wait_for(10s), std::future_status::ready);
    };
    ASSERT_TRUE(PostWindowMessage(handle, MSG_CLOSE, 0, 0));
    std::thread sender([&, handle] {
        sent.set_value(SendCopyData(handle, 21, "x", 1));
        // Queued behind the sender's task, so that task still runs before the loop ends.
        loop->Enqueue([&] { loop->Quit(0); });
    });
    loop->Run();
    sender.join();

    EXPECT_EQ(sendResult.get(), -1);
    EXPECT_EQ(procedure.copyDataCalls, 0);
}

TEST(KernelLocalAddresses, LoopbackRowNamesTheInterface) {
    std::vector<LocalAddressRow> rows;
    ASSERT_EQ(ReadLocalAddressTable(&rows), 0);
    const auto loopback = std::find_if(rows.begin(), rows.end(), [](const LocalAddressRow& r) {
        return r.addressNet == NetAddress(127, 0, 0, 1);
    });
    ASSERT_NE(loopback, rows.end());
    EXPECT_EQ(loopback->ifName, "lo");
    EXPECT_EQ(loopback->ifIndex, if_nametoindex("lo"));
}

}  // namespace
}  // namespace vantrel::platform_contract
