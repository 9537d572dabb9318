// The notifications of the set-address acknowledgement waiter, and its result codes.
#pragma once

#include <cstdint>

#include "platform/window_messages.h"

namespace vantrel {

constexpr std::uint32_t WM_SETADDR_STARTED = WM_USER + 134;   // wParam 0, lParam 0
constexpr std::uint32_t WM_SETADDR_PROGRESS = WM_USER + 135;  // lParam: 10 times the whole seconds waited
constexpr std::uint32_t WM_SETADDR_DONE = WM_USER + 136;      // lParam: the result code

constexpr int SETADDR_OK = 0;             // an acknowledgement arrived
constexpr int SETADDR_TIMEOUT = 1;        // none within 10 seconds
constexpr int SETADDR_RECEIVE_ERROR = 2;  // receiving on the socket failed

/// How long the waiter listens for an acknowledgement, in counted seconds.
constexpr int SETADDR_WAIT_SECONDS = 10;

}  // namespace vantrel
