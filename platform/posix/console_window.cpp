// Console message loop: tasks queued from any thread run in order on the loop's thread.
#include "platform/console_window.h"

namespace vantrel {

// Gives one thread a queue of tasks under a mutex, where Enqueue and Quit wake the thread that
// sleeps in Run, and keeps a window registered for exactly the lifetime of its ConsoleWindow.
ConsoleMessageLoop::ConsoleMessageLoop() : m_ownerThread(std::this_thread::get_id()) {}

bool ConsoleMessageLoop::IsOwnerThread() const {
    return std::this_thread::get_id() == m_ownerThread;
}

void ConsoleMessageLoop::Enqueue(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    m_wake.notify_one();
}

int ConsoleMessageLoop::Run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_quit || !m_tasks.empty(); });
            // Quit goes before waiting tasks, which stay queued; clearing the flag lets a later
            // Run take them up.
            if (m_quit) {
                m_quit = false;
                return m_quitCode;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Run without the lock, so a task may itself call Enqueue or Quit without deadlocking.
        task();
    }
}

void ConsoleMessageLoop::Quit(int code) {
    std::lock_guard lock(m_mutex);
    m_quit = true;
    m_quitCode = code;
    m_wake.notify_one();
}

ConsoleWindow::ConsoleWindow(WindowProcedure* procedure, std::shared_ptr<ConsoleMessageLoop> loop)
    : m_handle(RegisterWindow(procedure, std::move(loop))) {}

ConsoleWindow::~ConsoleWindow() { UnregisterWindow(m_handle); }

}  // namespace vantrel
