// The notifications by which scan workers report to their window.
#pragma once

#include <cstdint>

#include "platform/window_messages.h"

namespace vantrel {

constexpr std::uint32_t WM_SCAN_STARTED = 1147;   // wParam: the worker's address; lParam 0
constexpr std::uint32_t WM_SCAN_PROGRESS = 1148;  // wParam: percent of the scan time counted
constexpr std::uint32_t WM_SCAN_DONE = 1149;  // wParam: the worker's address; lParam 0 ok, 1 error
/// The tag of the copy-data message carrying a 526-byte device record.
constexpr std::uint32_t WM_DEVICE_RECORD = 1150;
/// Posted by a worker before its WM_SCAN_DONE, only when the kernel dropped datagrams for its
/// sockets, most likely replies that came faster than they were taken. wParam: the worker's
/// address; lParam: how many were dropped.
constexpr std::uint32_t WM_SCAN_REPLIES_DROPPED = 1151;
/// Posted by a scan window to itself after the last WM_SCAN_DONE.
constexpr std::uint32_t WM_FILL_DEVICE_LIST = 1234;

}  // namespace vantrel
