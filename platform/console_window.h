// The console back end of the window messages: a queue and a loop on the thread that made it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/window_messages.h"

namespace vantrel {

/// A message loop for a front end without a toolkit; the thread that constructs it owns it.
class ConsoleMessageLoop : public MessageDispatcher {
  public:
    ConsoleMessageLoop();

    bool IsOwnerThread() const override;
    void Enqueue(std::function<void()> task) override;

    /// Runs queued tasks on the owner thread until Quit is called; returns the quit code.
    int Run();
    /// Ends Run after the task that is running; callable from any thread.
    void Quit(int code);

  private:
#ifdef _WIN32
    // The loop's own message-only window: its posts wake the Win32 message loop for a queued
    // task or the quit request (platform/win32/console_window.cpp).
    void* m_hwndLoop = nullptr;
#endif
    std::thread::id m_ownerThread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;  // written by any thread, under m_mutex
    bool m_quit = false;
    int m_quitCode = 0;
};

/// A console window: registers a procedure with a console loop and unregisters it when it goes.
class ConsoleWindow {
  public:
    ConsoleWindow(WindowProcedure* procedure, std::shared_ptr<ConsoleMessageLoop> loop);
    ~ConsoleWindow();
    ConsoleWindow(const ConsoleWindow&) = delete;
    ConsoleWindow& operator=(const ConsoleWindow&) = delete;

    WindowHandle Handle() const { return m_handle; }

  private:
    WindowHandle m_handle;
};

}  // namespace vantrel
