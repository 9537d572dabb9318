// Windows build: posts are PostMessage and the copy-data send is SendMessage(WM_COPYDATA), to
// real windows; Windows itself refuses both for a window that is gone.
#include <windows.h>

#include "platform/win32/win32_window.h"

namespace vantrel {
namespace {

// 0 posts to the thread's own queue, and a handle whose low word is 0xFFFF is taken for
// HWND_BROADCAST, every top-level window of the desktop (Wine does so; no window of ours has that
// index): neither is a window a worker may reach by a stale or corrupt handle.
bool Addressable(WindowHandle window) { return window != 0 && (window & 0xFFFF) != 0xFFFF; }

}  // namespace

bool DeliverToProcedure(WindowProcedure* procedure, UINT msg, WPARAM wParam, LPARAM lParam,
                        LRESULT* result) {
    if (procedure == nullptr) return false;
    if (msg == WM_COPYDATA) {
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (copy == nullptr) return false;
        const CopyData copyData{static_cast<std::uint32_t>(copy->dwData),
                                static_cast<std::uint32_t>(copy->cbData), copy->lpData};
        *result = procedure->OnCopyData(copyData);
        return true;
    }
    if (msg >= WM_USER && msg < WM_APP) {
        procedure->OnWindowMessage(msg, static_cast<std::uint32_t>(wParam),
                                   static_cast<std::uint32_t>(lParam));
        *result = 0;
        return true;
    }
    return false;
}

bool PostWindowMessage(WindowHandle window, std::uint32_t msg, std::uint32_t wParam,
                       std::uint32_t lParam) {
    if (!Addressable(window)) return false;
    return PostMessageA(ToHwnd(window), msg, wParam, lParam) != FALSE;
}

long SendCopyData(WindowHandle window, std::uint32_t tag, const void* data, std::uint32_t size) {
    if (!Addressable(window)) return -1;
    COPYDATASTRUCT copy{};
    copy.dwData = tag;
    copy.cbData = size;
    copy.lpData = const_cast<void*>(data);
    // SendMessageTimeout, unlike SendMessage, tells a window that is gone (or goes while the
    // sender waits) from a handler that answered 0. The time-out is not meant to end a wait.
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutA(ToHwnd(window), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy),
                            SMTO_NORMAL, INFINITE, &answer) == 0) {
        return -1;
    }
    return static_cast<long>(static_cast<LRESULT>(answer));
}

}  // namespace vantrel
