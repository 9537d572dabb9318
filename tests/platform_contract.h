// The platform layer's contract as cases: included by the Linux and by the Wine test binary, so
// that both back ends are held to the same behaviour. What only one back end has stays in its
// own test file.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/console_window.h"
#include "platform/local_addresses.h"
#include "platform/socket_library.h"
#include "platform/threads.h"
#include "platform/wall_clock.h"
#include "platform/window_messages.h"

namespace vantrel::platform_contract {

using namespace std::chrono_literals;

// The three ids lie above WM_USER, the range Windows leaves to a program's own windows, so none
// collides with a system message. RecordingProcedure acts on MSG_QUIT and MSG_CLOSE and records
// whatever else arrives, so a test that posts MSG_DATA can count its own posts alone.
constexpr std::uint32_t MSG_DATA = WM_USER + 100;
constexpr std::uint32_t MSG_QUIT = WM_USER + 101;  // wParam: the loop's quit code
constexpr std::uint32_t MSG_CLOSE = WM_USER + 102;

inline std::uint32_t NetAddress(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t addressNet;
    std::memcpy(&addressNet, bytes, 4);
    return addressNet;
}

// Everything it records is touched on the loop thread only, and read after the loop returned.
class RecordingProcedure : public WindowProcedure {
  public:
    // Keeps a reference, so the loop must outlive the procedure.
    explicit RecordingProcedure(ConsoleMessageLoop& loop) : m_loop(loop) {}

    void OnWindowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override {
        // Noted before the message is sorted, so that ExpectAllOnLoopThread also covers quit and
        // close requests, which never reach `messages`.
        threads.push_back(std::this_thread::get_id());
        if (msg == MSG_QUIT) {
            m_loop.Quit(static_cast<int>(wParam));
        } else if (msg == MSG_CLOSE) {
            // The hook is optional: calling an empty std::function would throw.
            if (onClose) onClose();
        } else {
            messages.push_back({wParam, lParam});
        }
    }

    // Answers twice the tag, so a sender can tell that its result came from this handler: tag 21
    // gives 42. An even answer can't be mistaken for the -1 of a refused send.
    long OnCopyData(const CopyData& copyData) override {
        threads.push_back(std::this_thread::get_id());
        ++copyDataCalls;
        // How many posts had been handled when the record came, which shows its place among them.
        messagesBeforeCopyData = messages.size();
        const auto* bytes = static_cast<const char*>(copyData.data);
        // Copied here because on Windows the data of a WM_COPYDATA message is valid only while it
        // is handled. Each call replaces the bytes of the one before.
        copied.assign(bytes, bytes + copyData.size);
        return static_cast<long>(copyData.tag) * 2;
    }

    std::vector<std::pair<std::uint32_t, std::uint32_t>> messages;
    std::vector<std::thread::id> threads;
    std::vector<char> copied;
    std::size_t messagesBeforeCopyData = 0;
    int copyDataCalls = 0;
    std::function<void()> onClose;

  private:
    ConsoleMessageLoop& m_loop;
};

// The test's own thread is the loop thread. The fixture makes no window: each test creates its
// own, so it can choose when the window goes in relation to what is queued.
class WindowMessages : public testing::Test {
  protected:
    // Call it on the thread that ran the loop, once the loop has returned. It passes when nothing
    // was recorded, so the tests check separately that messages came.
    void ExpectAllOnLoopThread() {
        for (std::thread::id id : procedure.threads) EXPECT_EQ(id, std::this_thread::get_id());
    }
    // Runs what is queued now and returns: the quit request queues behind it.
    void Drain() {
        loop->Enqueue([this] { loop->Quit(0); });
        loop->Run();
    }

    // Must stay declared before `procedure`, whose initializer dereferences it: members are built
    // in the order of their declaration and destroyed in reverse.
    std::shared_ptr<ConsoleMessageLoop> loop = std::make_shared<ConsoleMessageLoop>();
    RecordingProcedure procedure{*loop};
};

TEST_F(WindowMessages, PostsFromSeveralThreadsArriveInEachSendersOrder) {
    constexpr std::uint32_t SENDERS = 4;
    constexpr std::uint32_t POSTS = 300;
    ConsoleWindow window(&procedure, loop);
    const WindowHandle handle = window.Handle();
    // Run() occupies the test's thread, so another one has to wait for the senders and then ask
    // for the quit.
    std::thread finisher([handle] {
        std::vector<std::thread> senders;
        for (std::uint32_t s = 0; s < SENDERS; ++s) {
            senders.emplace_back([handle, s] {
                for (std::uint32_t i = 0; i < POSTS; ++i) {
                    EXPECT_TRUE(PostWindowMessage(handle, MSG_DATA, s, i));
                }
            });
        }
        // All senders are joined before the quit is posted, so it queues behind all 4 x 300 = 1200
        // posts and the loop can't end with some of them unread.
        for (std::thread& t : senders) t.join();
        EXPECT_TRUE(PostWindowMessage(handle, MSG_QUIT, 7, 0));
    });
    EXPECT_EQ(loop->Run(), 7);
    finisher.join();

    std::map<std::uint32_t, std::vector<std::uint32_t>> bySender;
    for (const auto& [sender, sequence] : procedure.messages) bySender[sender].push_back(sequence);
    ASSERT_EQ(bySender.size(), SENDERS);
    // Posts of different senders may interleave freely. Only within one sender must the numbers
    // run from 0 to 299 without a gap, a repeat or a swap.
    for (const auto& [sender, sequence] : bySender) {
        SCOPED_TRACE(sender);
        ASSERT_EQ(sequence.size(), POSTS);
        for (std::uint32_t i = 0; i < POSTS; ++i) ASSERT_EQ(sequence[i], i);
    }
    ExpectAllOnLoopThread();
}

TEST_F(WindowMessages, UnknownOrGoneWindowsRefuseAtOnce) {
    WindowHandle gone;
    {
        ConsoleWindow window(&procedure, loop);
        gone = window.Handle();
    }
    // 0xFFFF is HWND_BROADCAST: on Windows a post there would reach every top-level window.
    for (WindowHandle handle :
         {WindowHandle{0}, gone, WindowHandle{0xFFFF}, WindowHandle{0xFFFFFFFF}}) {
        SCOPED_TRACE(handle);
        EXPECT_FALSE(PostWindowMessage(handle, MSG_DATA, 1, 2));
        // A handler that was reached would have answered 14 for tag 7.
        EXPECT_EQ(SendCopyData(handle, 7, "x", 1), -1);
        // From another thread too, where a send would otherwise wait for the loop.
        EXPECT_EQ(
            std::async(std::launch::async, [handle] { return SendCopyData(handle, 7, "x", 1); })
                .get(),
            -1);
    }
    // A refusal must also leave nothing behind: if a post had been queued in spite of its false
    // result, this run would deliver it.
    Drain();
    EXPECT_TRUE(procedure.messages.empty());
    EXPECT_EQ(procedure.copyDataCalls, 0);
}

TEST_F(WindowMessages, PostsQueuedBeforeTheWindowWentAreDropped) {
    auto window = std::make_unique<ConsoleWindow>(&procedure, loop);
    // Accepted, because the window still exists; the drop has to happen later, when the loop
    // reaches the post.
    ASSERT_TRUE(PostWindowMessage(window->Handle(), MSG_DATA, 1, 2));
    // The procedure outlives the window, so a post wrongly delivered after this would be recorded
    // and not crash the test.
    window.reset();
    Drain();
    EXPECT_TRUE(procedure.messages.empty());
}

TEST_F(WindowMessages, HandlesAreNotReused) {
    WindowHandle first;
    {
        ConsoleWindow window(&procedure, loop);
        first = window.Handle();
    }
    ConsoleWindow second(&procedure, loop);
    EXPECT_NE(second.Handle(), first);
    EXPECT_NE(second.Handle(), WindowHandle{0});
    // With a live window in place, a reused handle would let this late post reach the wrong
    // window.
    EXPECT_FALSE(PostWindowMessage(first, MSG_DATA, 1, 2));
}

TEST_F(WindowMessages, CopyDataFromWorkerRunsOnLoopThread) {
    ConsoleWindow window(&procedure, loop);
    const WindowHandle handle = window.Handle();
    const char payload[] = "record";
    std::atomic<long> answer{0};
    std::thread worker([&, handle] {
        // Posted ahead of the send, so that messagesBeforeCopyData can show which of the two was
        // handled first.
        EXPECT_TRUE(PostWindowMessage(handle, MSG_DATA, 9, 9));
        answer = SendCopyData(handle, 21, payload, sizeof(payload));
        // The quit goes out only after the send has returned: the send needs the running loop to
        // answer it.
        EXPECT_TRUE(PostWindowMessage(handle, MSG_QUIT, 0, 0));
    });
    loop->Run();
    worker.join();

    EXPECT_EQ(answer.load(), 42);
    EXPECT_EQ(procedure.copyDataCalls, 1);
#ifndef _WIN32
    // Windows answers a sent message before the posts queued ahead of it; the console loop keeps
    // one queue.
    EXPECT_EQ(procedure.messagesBeforeCopyData, 1u);
#endif
    // sizeof counts the terminating zero, so all 7 bytes of "record" must arrive, not just the 6
    // letters.
    EXPECT_EQ(procedure.copied, std::vector<char>(payload, payload + sizeof(payload)));
    ExpectAllOnLoopThread();
}

TEST_F(WindowMessages, CopyDataFromOwnerThreadCallsHandlerDirectly) {
    ConsoleWindow window(&procedure, loop);
    // The loop isn't running: queuing and waiting would never return.
    EXPECT_EQ(SendCopyData(window.Handle(), 5, "ab", 2), 10);
    EXPECT_EQ(procedure.copyDataCalls, 1);
    EXPECT_EQ(procedure.copied, (std::vector<char>{'a', 'b'}));
    ExpectAllOnLoopThread();
}

TEST_F(WindowMessages, QuitFromAnotherThreadEndsTheLoopWithItsCode) {
    // Nothing orders this call against Run(): a quit that comes before the loop has started must
    // be kept, or Run() would not return.
    std::thread other([&] { loop->Quit(3); });
    EXPECT_EQ(loop->Run(), 3);
    other.join();
}

// ---- Threads ---------------------------------------------------------------------------------

class Threads : public testing::Test {
  protected:
    // The setting is static and outlasts a test. Resetting it here also covers a test that an
    // ASSERT ended early.
    void TearDown() override { Thread::FailCreationFromCallForTesting(0); }
};

TEST_F(Threads, BodyRunsOnlyAfterResume) {
    std::atomic<bool> ran{false};
    std::unique_ptr<Thread> thread = Thread::CreateSuspended([&] { ran = true; });
    ASSERT_NE(thread, nullptr);
    // Gives a body that was started too soon the time to show itself before the checks.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(thread->HasEnded());
    thread->Resume();
    thread->Wait();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(thread->HasEnded());
}

TEST_F(Threads, UnrunThreadEndsWithoutRunningTheBody) {
    struct Case {
        const char* name;
        // Takes the pointer by reference so that a case can destroy the thread itself. Each case
        // does, so the check of `ran` follows the destructor.
        void (*end)(std::unique_ptr<Thread>&);
    };
    const Case cases[] = {
        {"terminated",
         [](std::unique_ptr<Thread>& t) {
             t->TerminateUnrun();
             EXPECT_TRUE(t->HasEnded());
             t.reset();
         }},
        {"terminated, then resumed too late",
         [](std::unique_ptr<Thread>& t) {
             t->TerminateUnrun();
             // A resume that comes after the termination must not start the body.
             t->Resume();
             t.reset();
         }},
        {"destroyed", [](std::unique_ptr<Thread>& t) { t.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the thread, so it is destroyed after it: the body refers to it.
        std::atomic<bool> ran{false};
        std::unique_ptr<Thread> thread = Thread::CreateSuspended([&] { ran = true; });
        ASSERT_NE(thread, nullptr);
        c.end(thread);
        EXPECT_FALSE(ran);
    }
}

TEST_F(Threads, TerminateAfterResumeLetsTheBodyFinish) {
    std::atomic<bool> ran{false};
    std::unique_ptr<Thread> thread = Thread::CreateSuspended([&] { ran = true; });
    ASSERT_NE(thread, nullptr);
    thread->Resume();
    // Once resumed, the thread is no longer unrun, even if its body hasn't begun yet, so this call
    // must not cancel it.
    thread->TerminateUnrun();
    thread->Wait();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(thread->HasEnded());
}

TEST_F(Threads, DestroyingAResumedThreadWaitsForTheBody) {
    std::atomic<bool> finished{false};
    std::unique_ptr<Thread> thread = Thread::CreateSuspended([&] {
        // Keeps the body busy while the thread object is destroyed. A destructor that didn't wait
        // would return with `finished` still false.
        std::this_thread::sleep_for(30ms);
        finished = true;
    });
    ASSERT_NE(thread, nullptr);
    thread->Resume();
    thread.reset();
    EXPECT_TRUE(finished);
}

TEST_F(Threads, CreationFailsFromTheChosenCall) {
    // The number is the first call to fail: the first creation succeeds, the second and all later
    // ones return nullptr until 0 lifts the setting.
    Thread::FailCreationFromCallForTesting(2);
    auto first = Thread::CreateSuspended([] {});
    auto second = Thread::CreateSuspended([] {});
    auto third = Thread::CreateSuspended([] {});
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(third, nullptr);
    Thread::FailCreationFromCallForTesting(0);
    EXPECT_NE(Thread::CreateSuspended([] {}), nullptr);
}

// ---- Local addresses -------------------------------------------------------------------------

class LocalAddresses : public testing::Test {
  protected:
    // An empty function brings the system's table back. The test's fake table refers to a local
    // variable, so it must not stay installed after the test.
    void TearDown() override { SetLocalAddressTableForTesting({}); }

    // The result points into `rows` and is valid only until that vector changes; nullptr when no
    // row has 127.0.0.1.
    static const LocalAddressRow* Loopback(const std::vector<LocalAddressRow>& rows) {
        for (const LocalAddressRow& r : rows) {
            if (r.addressNet == NetAddress(127, 0, 0, 1)) return &r;
        }
        return nullptr;
    }
};

TEST_F(LocalAddresses, SystemTableHoldsLoopbackAsPrimaryWithItsMaskAndInterface) {
    std::vector<LocalAddressRow> rows;
    ASSERT_EQ(ReadLocalAddressTable(&rows), 0);
    const LocalAddressRow* loopback = Loopback(rows);
    ASSERT_NE(loopback, nullptr);
    EXPECT_EQ(loopback->maskNet, NetAddress(255, 0, 0, 0));
    EXPECT_NE(loopback->ifIndex, 0u);
    EXPECT_TRUE(loopback->primary);
}

TEST_F(LocalAddresses, SeamReplacesTheTableUntilCleared) {
    const LocalAddressRow fake{0x0A0A0A0A, 0x00FFFFFF, 77, "fake0", false};
    SetLocalAddressTableForTesting([&](std::vector<LocalAddressRow>* rows) {
        // Only appends, so the single row expected below proves that the read emptied the vector
        // first: with the three stale rows kept there would be four.
        rows->push_back(fake);
        return 0;
    });
    std::vector<LocalAddressRow> rows(3);  // stale rows must not survive a read
    ASSERT_EQ(ReadLocalAddressTable(&rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ifName, "fake0");
    EXPECT_EQ(rows[0].addressNet, fake.addressNet);

    // The reader's failure code must come through to the caller unchanged.
    SetLocalAddressTableForTesting([](std::vector<LocalAddressRow>*) { return -1; });
    EXPECT_EQ(ReadLocalAddressTable(&rows), -1);

    SetLocalAddressTableForTesting({});
    ASSERT_EQ(ReadLocalAddressTable(&rows), 0);
    EXPECT_NE(Loopback(rows), nullptr);
}

// ---- Wall clock and socket library -----------------------------------------------------------

class FixedClock : public TestClock {
  public:
    std::int64_t Now() override { return now; }
    // A wait costs no real time: it moves the clock on by its length, so 5 becomes 8 after a wait
    // of 3.
    void OnWait(int seconds) override { now += seconds; }
    std::int64_t now = 5;
};

TEST(WallClock, InstalledTestClockAnswersUntilRemoved) {
    FixedClock clock;
    SetTestClock(&clock);
    EXPECT_EQ(WallClockSeconds(), 5);
    EXPECT_TRUE(AdvanceTestClockForWait(3));
    EXPECT_EQ(WallClockSeconds(), 8);
    // The clock is a local object installed by its address, so it has to be removed before the
    // test returns.
    SetTestClock(nullptr);
    // False says that no test clock took the wait.
    EXPECT_FALSE(AdvanceTestClockForWait(3));
    // Two separate reads of the time may fall in different seconds, hence the tolerance.
    EXPECT_NEAR(static_cast<double>(WallClockSeconds()), static_cast<double>(std::time(nullptr)),
                2.0);
}

// Negative waits become 0, and long ones stop at 2000000000 ms, which still fits an int (at most
// 2147483647). The cap is reached at 2000000 seconds.
TEST(WallClock, WaitMillisForSeconds) {
    struct Case {
        int seconds;
        int millis;
    };
    // The longest waits must not overflow into a negative (endless) poll time-out.
    const Case cases[] = {
        {-1, 0}, {0, 0}, {1, 1000}, {7, 7000}, {2000000, 2000000000}, {2147483647, 2000000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(WaitMillisForSeconds(c.seconds), c.millis);
    }
}

// A wait to the clock's next second: the shortest for a second already gone (a coarse clock
// still showing it), never more than a second; and, slept, the clock shows the next second.
TEST(WallClock, MillisPastNextWallClockSecondEndsInTheNextSecond) {
    const std::int64_t now = WallClockSeconds();
    EXPECT_EQ(MillisPastNextWallClockSecond(now - 5), 1);
    EXPECT_EQ(MillisPastNextWallClockSecond(now + 10), 1000);
    // Should the second turn between the first read and this call, `now` is already past and the
    // answer is 1, still within the range checked.
    const int millis = MillisPastNextWallClockSecond(now);
    EXPECT_GE(millis, 1);
    EXPECT_LE(millis, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
    // time() reads a coarse clock that the kernel moves on at its tick; on a busy machine the
    // tick itself comes late, so the new second may show a few milliseconds after the wait
    // (the scan's loop waits again then). Later than that would be a wrong wait.
    const auto latest = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    // The limit is measured on the steady clock, so the loop ends even if the wall clock stands
    // still or is set back.
    while (WallClockSeconds() == now && std::chrono::steady_clock::now() < latest) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(WallClockSeconds(), now);
}

TEST(SocketLibrary, StartFailsOnlyWhileTheSeamSaysSo) {
    EXPECT_EQ(StartSocketLibrary(), 0);
    FailSocketLibraryStartForTesting(true);
    EXPECT_EQ(StartSocketLibrary(), -1);
    // Asked twice to show that the failure lasts until it is switched off, and isn't used up by
    // the first call.
    EXPECT_EQ(StartSocketLibrary(), -1);
    FailSocketLibraryStartForTesting(false);
    EXPECT_EQ(StartSocketLibrary(), 0);
    CleanupSocketLibrary();
}

}  // namespace vantrel::platform_contract
