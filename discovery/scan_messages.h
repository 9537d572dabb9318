// The notifications by which scan workers report to their window.
#pragma once

#include <cstdint>

#include "platform/window_messages.h"

namespace vantrel {

constexpr std::uint32_t WM_SCAN_STARTED = WM_USER + 123;  // wParam: the worker's address; lParam 0
constexpr std::uint32_t WM_SCAN_PROGRESS =
    WM_USER + 124;  // wParam: percent of the scan time counted
constexpr std::uint32_t WM_SCAN_DONE =
    WM_USER + 125;  // wParam: the worker's address; lParam 0 ok, 1 error
/// The tag of the copy-data message carrying a 526-byte device record.
constexpr std::uint32_t WM_DEVICE_RECORD = WM_USER + 126;
/// Records wait in the scanner's inbox: take them with DeviceScanner::TakeRecords. Posted once
/// until the next take, however many come meanwhile. wParam: the posting worker's address.
constexpr std::uint32_t WM_SCAN_RECORDS = WM_USER + 128;
/// Posted by a worker before its WM_SCAN_DONE, only when the kernel dropped datagrams for its
/// sockets, most likely replies that came faster than they were taken. wParam: the worker's
/// address; lParam: how many were dropped.
constexpr std::uint32_t WM_SCAN_REPLIES_DROPPED = WM_USER + 127;
/// Posted once by a scan whose workers wait for another scan on this computer (this network
/// namespace) to end before they start: both would split the devices' replies between them.
/// wParam: the posting worker's address.
constexpr std::uint32_t WM_SCAN_WAITING = WM_USER + 129;
/// Posted by a scan window to itself after the last WM_SCAN_DONE.
constexpr std::uint32_t WM_FILL_DEVICE_LIST = WM_USER + 210;

}  // namespace vantrel
