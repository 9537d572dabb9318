// The Win32 back end of the platform layer under Wine: the shared contract, and what only
// Windows has (real windows, sent messages answered first, Winsock).
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "tests/platform_contract.h"

namespace vantrel::platform_contract {
namespace {

TEST(Win32WindowMessages, AConsoleWindowIsARealWindowUntilItGoes) {
    const auto loop = std::make_shared<ConsoleMessageLoop>();
    RecordingProcedure procedure{*loop};
    HWND hwnd;
    {
        ConsoleWindow window(&procedure, loop);
        hwnd = reinterpret_cast<HWND>(
            static_cast<LONG_PTR>(static_cast<std::int32_t>(window.Handle())));
        EXPECT_TRUE(IsWindow(hwnd));
    }
    EXPECT_FALSE(IsWindow(hwnd));
}

// A window that goes while a worker waits in its copy-data send, and then waits for that worker:
// what the main window does when it closes during a scan. The wait must release the sender.
TEST(Win32WindowMessages, WaitingForAWorkerReleasesItsSendToTheGoneWindow) {
    const auto loop = std::make_shared<ConsoleMessageLoop>();
    RecordingProcedure procedure{*loop};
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
}  // namespace vantrel::platform_contract
