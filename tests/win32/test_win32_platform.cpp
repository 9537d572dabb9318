// The Win32 back end of the platform layer under Wine: messages to real windows, suspended
// threads, IP Helper's address table and the Winsock start.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/console_window.h"
#include "platform/local_addresses.h"
#include "platform/socket_library.h"
#include "platform/threads.h"
#include "platform/window_messages.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t MSG_DATA = WM_USER + 100;
constexpr std::uint32_t MSG_QUIT = WM_USER + 101;
constexpr std::uint32_t MSG_CLOSE = WM_USER + 102;

// Everything it records is touched on the loop thread only, and read after the loop returned.
class RecordingProcedure : public WindowProcedure {
  public:
    explicit RecordingProcedure(ConsoleMessageLoop& loop) : m_loop(loop) {}

    void OnWindowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override {
        threads.push_back(std::this_thread::get_id());
        if (msg == MSG_QUIT) {
            m_loop.Quit(static_cast<int>(wParam));
        } else if (msg == MSG_CLOSE) {
            if (onClose) onClose();
        } else {
            messages.push_back({wParam, lParam});
        }
    }

    long OnCopyData(const CopyData& copyData) override {
        threads.push_back(std::this_thread::get_id());
        ++copyDataCalls;
        const auto* bytes = static_cast<const char*>(copyData.data);
        copied.assign(bytes, bytes + copyData.size);
        return static_cast<long>(copyData.tag) * 2;
    }

    std::vector<std::pair<std::uint32_t, std::uint32_t>> messages;
    std::vector<std::thread::id> threads;
    std::vector<char> copied;
    int copyDataCalls = 0;
    std::function<void()> onClose;

  private:
    ConsoleMessageLoop& m_loop;
};

class Win32WindowMessages : public testing::Test {
  protected:
    std::shared_ptr<ConsoleMessageLoop> loop = std::make_shared<ConsoleMessageLoop>();
    RecordingProcedure procedure{*loop};
};

TEST_F(Win32WindowMessages, WorkerPostsArriveInOrderAndItsCopyDataRunsOnTheWindowsThread) {
    ConsoleWindow window(&procedure, loop);
    ASSERT_TRUE(IsWindow(
        reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<std::int32_t>(window.Handle())))));
    const WindowHandle handle = window.Handle();
    const char payload[] = "record";
    std::atomic<long> answer{0};
    std::thread worker([&, handle] {
        for (std::uint32_t i = 0; i < 200; ++i)
            EXPECT_TRUE(PostWindowMessage(handle, MSG_DATA, i, 0));
        answer = SendCopyData(handle, 21, payload, sizeof(payload));
        EXPECT_TRUE(PostWindowMessage(handle, MSG_QUIT, 7, 0));
    });
    EXPECT_EQ(loop->Run(), 7);
    worker.join();

    ASSERT_EQ(procedure.messages.size(), 200u);
    for (std::uint32_t i = 0; i < 200; ++i) EXPECT_EQ(procedure.messages[i].first, i);
    EXPECT_EQ(answer.load(), 42);
    EXPECT_EQ(procedure.copied, std::vector<char>(payload, payload + sizeof(payload)));
    for (std::thread::id id : procedure.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(Win32WindowMessages, CopyDataFromTheWindowsOwnThreadIsHandledAtOnce) {
    ConsoleWindow window(&procedure, loop);
    EXPECT_EQ(SendCopyData(window.Handle(), 5, "ab", 2), 10);
    EXPECT_EQ(procedure.copied, (std::vector<char>{'a', 'b'}));
}

TEST_F(Win32WindowMessages, GoneAndBogusWindowsRefuseHarmlessly) {
    WindowHandle gone;
    {
        ConsoleWindow window(&procedure, loop);
        gone = window.Handle();
    }
    // 0xFFFF is HWND_BROADCAST: a post there would reach every top-level window.
    for (WindowHandle handle :
         {WindowHandle{0}, gone, WindowHandle{0xFFFF}, WindowHandle{0xFFFFFFFF}}) {
        SCOPED_TRACE(handle);
        EXPECT_FALSE(PostWindowMessage(handle, MSG_DATA, 1, 2));
        EXPECT_EQ(SendCopyData(handle, 7, "x", 1), -1);
        EXPECT_EQ(
            std::async(std::launch::async, [handle] { return SendCopyData(handle, 7, "x", 1); })
                .get(),
            -1);
    }
    ConsoleWindow other(&procedure, loop);
    EXPECT_NE(other.Handle(), gone);
    PostWindowMessage(other.Handle(), MSG_QUIT, 0, 0);
    loop->Run();
    EXPECT_TRUE(procedure.messages.empty());
    EXPECT_EQ(procedure.copyDataCalls, 0);
}

TEST_F(Win32WindowMessages, PostsQueuedBeforeTheWindowWentAreDropped) {
    auto window = std::make_unique<ConsoleWindow>(&procedure, loop);
    ASSERT_TRUE(PostWindowMessage(window->Handle(), MSG_DATA, 1, 2));
    window.reset();
    loop->Quit(0);
    loop->Run();
    EXPECT_TRUE(procedure.messages.empty());
}

// A window that goes while a worker waits in its copy-data send, and then waits for that worker:
// what the main window does when it closes during a scan. The wait must release the sender.
TEST_F(Win32WindowMessages, WaitingForAWorkerReleasesItsSendToTheGoneWindow) {
    auto window = std::make_unique<ConsoleWindow>(&procedure, loop);
    const WindowHandle handle = window->Handle();
    std::atomic<long> answer{0};
    // Windows answers sent messages before posted ones: the worker sends only once the close
    // handler runs, and then waits in its send while the window goes.
    const HANDLE closing = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::unique_ptr<Thread> worker = Thread::CreateSuspended([&, handle] {
        PostWindowMessage(handle, MSG_CLOSE, 0, 0);
        WaitForSingleObject(closing, INFINITE);
        answer = SendCopyData(handle, 21, "x", 1);
    });
    ASSERT_TRUE(worker);
    procedure.onClose = [&] {
        SetEvent(closing);
        std::this_thread::sleep_for(300ms);
        window.reset();
        worker->Wait();
        loop->Quit(0);
    };
    worker->Resume();
    loop->Run();
    CloseHandle(closing);
    EXPECT_EQ(answer.load(), -1);
    EXPECT_EQ(procedure.copyDataCalls, 0);
}

TEST_F(Win32WindowMessages, QuitFromAnotherThreadEndsTheLoopWithItsCode) {
    std::thread other([&] { loop->Quit(3); });
    EXPECT_EQ(loop->Run(), 3);
    other.join();
}

// ---- Threads ---------------------------------------------------------------------------------

class Win32Threads : public testing::Test {
  protected:
    void TearDown() override { Thread::FailCreationFromCallForTesting(0); }
};

TEST_F(Win32Threads, BodyRunsOnlyAfterResumeAndTheThreadEnds) {
    std::atomic<bool> ran{false};
    auto thread = Thread::CreateSuspended([&] { ran = true; });
    ASSERT_TRUE(thread);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(ran.load());
    EXPECT_FALSE(thread->HasEnded());
    thread->Resume();
    thread->Wait();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(thread->HasEnded());
}

TEST_F(Win32Threads, UnrunThreadsEndWithoutRunningTheirBody) {
    std::atomic<int> runs{0};
    auto ended = Thread::CreateSuspended([&] { ++runs; });
    ASSERT_TRUE(ended);
    ended->TerminateUnrun();
    EXPECT_TRUE(ended->HasEnded());
    ended->Resume();  // too late: nothing runs
    ended.reset();
    auto destroyed = Thread::CreateSuspended([&] { ++runs; });
    ASSERT_TRUE(destroyed);
    destroyed.reset();
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(Win32Threads, CreationFailsFromTheChosenCall) {
    Thread::FailCreationFromCallForTesting(2);
    EXPECT_TRUE(Thread::CreateSuspended([] {}));
    EXPECT_FALSE(Thread::CreateSuspended([] {}));
    EXPECT_FALSE(Thread::CreateSuspended([] {}));
}

// ---- IP Helper and Winsock -------------------------------------------------------------------

TEST(Win32LocalAddresses, IpHelperTableHoldsLoopbackWithItsMaskAndInterface) {
    std::vector<LocalAddressRow> rows;
    ASSERT_EQ(ReadLocalAddressTable(&rows), 0);
    const auto loopback = std::find_if(rows.begin(), rows.end(), [](const LocalAddressRow& r) {
        return r.addressNet == htonl(INADDR_LOOPBACK);
    });
    ASSERT_NE(loopback, rows.end());
    EXPECT_EQ(loopback->maskNet, htonl(0xFF000000));
    EXPECT_NE(loopback->ifIndex, 0u);
    EXPECT_TRUE(loopback->primary);
}

TEST(Win32LocalAddresses, SeamReplacesTheTableUntilCleared) {
    SetLocalAddressTableForTesting([](std::vector<LocalAddressRow>* rows) {
        rows->push_back({0x0A0A0A0A, 0x00FFFFFF, 77, "fake0", false});
        return 0;
    });
    std::vector<LocalAddressRow> rows(3);
    ASSERT_EQ(ReadLocalAddressTable(&rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ifName, "fake0");
    SetLocalAddressTableForTesting({});
    ASSERT_EQ(ReadLocalAddressTable(&rows), 0);
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const LocalAddressRow& r) {
        return r.addressNet == htonl(INADDR_LOOPBACK);
    }));
}

TEST(Win32SocketLibrary, StartsWinsockAndTheSeamMakesTheStartFail) {
    ASSERT_EQ(StartSocketLibrary(), 0);
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    EXPECT_NE(s, INVALID_SOCKET);
    closesocket(s);
    CleanupSocketLibrary();
    FailSocketLibraryStartForTesting(true);
    EXPECT_EQ(StartSocketLibrary(), -1);
    FailSocketLibraryStartForTesting(false);
}

}  // namespace
}  // namespace vantrel
