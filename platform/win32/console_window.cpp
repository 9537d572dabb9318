// Windows build: the console message loop is a Win32 message loop, and a console window is a
// message-only window whose procedure hands our messages on.
#include "platform/console_window.h"

#include <windows.h>

#include <cassert>

#include "platform/win32/win32_window.h"

namespace vantrel {
namespace {

constexpr const char* LOOP_CLASS = "VantrelConsoleLoop";
constexpr const char* WINDOW_CLASS = "VantrelConsoleWindow";
// The loop window's own message: run one queued task, or notice the quit request.
constexpr UINT MSG_LOOP_WAKE = WM_APP + 1;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* procedure = reinterpret_cast<WindowProcedure*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    LRESULT result = 0;
    if (DeliverToProcedure(procedure, msg, wParam, lParam, &result)) return result;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void RegisterClasses() {
    static const bool registered = [] {
        WNDCLASSA window{};
        window.lpfnWndProc = WindowProc;
        window.hInstance = GetModuleHandleA(nullptr);
        window.lpszClassName = WINDOW_CLASS;
        RegisterClassA(&window);
        WNDCLASSA loop{};
        loop.lpfnWndProc = DefWindowProcA;
        loop.hInstance = GetModuleHandleA(nullptr);
        loop.lpszClassName = LOOP_CLASS;
        RegisterClassA(&loop);
        return true;
    }();
    (void)registered;
}

HWND CreateMessageOnlyWindow(const char* windowClass, void* parameter = nullptr) {
    RegisterClasses();
    return CreateWindowExA(0, windowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleA(nullptr), parameter);
}

}  // namespace

ConsoleMessageLoop::ConsoleMessageLoop()
    : m_hwndLoop(CreateMessageOnlyWindow(LOOP_CLASS)), m_ownerThread(std::this_thread::get_id()) {}

bool ConsoleMessageLoop::IsOwnerThread() const {
    return std::this_thread::get_id() == m_ownerThread;
}

void ConsoleMessageLoop::Enqueue(std::function<void()> task) {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
    PostMessageA(static_cast<HWND>(m_hwndLoop), MSG_LOOP_WAKE, 0, 0);
}

int ConsoleMessageLoop::Run() {
    MSG msg;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            if (m_quit) {
                m_quit = false;
                return m_quitCode;
            }
            if (!m_tasks.empty()) {
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
        }
        if (task) {
            task();
            continue;
        }
        // Sent messages (copy-data from workers) run inside GetMessage; posted ones here.
        if (GetMessageA(&msg, nullptr, 0, 0) <= 0) return m_quitCode;
        if (msg.hwnd == static_cast<HWND>(m_hwndLoop)) continue;  // a wake: looked at above
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void ConsoleMessageLoop::Quit(int code) {
    std::lock_guard lock(m_mutex);
    m_quit = true;
    m_quitCode = code;
    PostMessageA(static_cast<HWND>(m_hwndLoop), MSG_LOOP_WAKE, 0, 0);
}

ConsoleWindow::ConsoleWindow(WindowProcedure* procedure,
                             [[maybe_unused]] std::shared_ptr<ConsoleMessageLoop> loop)
    : m_handle(FromHwnd(CreateMessageOnlyWindow(WINDOW_CLASS, procedure))) {
    assert(loop->IsOwnerThread());
}

ConsoleWindow::~ConsoleWindow() {
    // Posts still queued for it are dropped with it, and a worker that waits in its copy-data
    // send is released when this thread next looks at its messages (Thread::Wait does).
    DestroyWindow(ToHwnd(m_handle));
}

}  // namespace vantrel
