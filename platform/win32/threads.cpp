// Windows build: Win32 threads created suspended and resumed.
#include "platform/threads.h"

#include <process.h>
#include <windows.h>

namespace vantrel {
std::unique_ptr<Thread> Thread::CreateSuspended(std::function<void()> body) {
    if (CreationRefusedForTesting()) return nullptr;
    std::unique_ptr<Thread> thread(new Thread());
    thread->m_body = std::move(body);
    // _beginthreadex rather than CreateThread: the C run-time sets itself up for the thread.
    const std::uintptr_t handle =
        _beginthreadex(nullptr, 0, &Thread::Main, thread.get(), CREATE_SUSPENDED, nullptr);
    if (handle == 0) return nullptr;
    thread->m_hThread = reinterpret_cast<void*>(handle);
    return thread;
}

unsigned __stdcall Thread::Main(void* self) {
    auto* thread = static_cast<Thread*>(self);
    if (!thread->m_cancelled) thread->m_body();
    return 0;
}

Thread::~Thread() {
    if (m_hThread == nullptr) return;
    TerminateUnrun();
    Wait();
    CloseHandle(m_hThread);
}

void Thread::Resume() {
    if (m_resumed) return;
    m_resumed = true;
    ResumeThread(m_hThread);
}

void Thread::TerminateUnrun() {
    if (m_resumed) return;
    // TerminateThread would end it too, but may leave the run-time's state for the thread
    // half made; resumed with the flag set, it returns before its body.
    m_cancelled = true;
    Resume();
    Wait();
}

void Thread::Wait() {
    const HANDLE handle = m_hThread;
    // The thread may wait in a copy-data send to a window of this thread (a scan worker that
    // found a device as its window went): such sends are answered while we wait, and fail at
    // once for a window that is gone. Posted messages stay queued.
    while (MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_SENDMESSAGE) ==
           WAIT_OBJECT_0 + 1) {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

bool Thread::HasEnded() const { return WaitForSingleObject(m_hThread, 0) == WAIT_OBJECT_0; }

}  // namespace vantrel
