// Windows build: window handles as HWNDs, and how a real window hands our messages to its
// procedure.
#pragma once

#include <windows.h>

#include "platform/window_messages.h"

namespace vantrel {

/// Window handles keep 32 significant bits on 64-bit Windows, sign-extended: what makes a
/// WindowHandle an HWND and back.
inline HWND ToHwnd(WindowHandle window) {
    return reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<std::int32_t>(window)));
}
inline WindowHandle FromHwnd(HWND hwnd) {
    return static_cast<WindowHandle>(reinterpret_cast<UINT_PTR>(hwnd));
}

/// Hands a window message to the procedure when it is one of ours: a private notification (from
/// WM_USER up to WM_APP) or a copy-data message. True then, with the answer in `*result`.
bool DeliverToProcedure(WindowProcedure* procedure, UINT msg, WPARAM wParam, LPARAM lParam,
                        LRESULT* result);

}  // namespace vantrel
