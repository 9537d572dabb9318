// The device list as text for elsewhere: CSV, JSON and the clipboard's tab-separated lines, the
// same from the window and the console.
#pragma once

#include <string>
#include <vector>

#include "ui/common/device_rows.h"

namespace vantrel {

/// The JSON keys of a row's columns, in column order.
extern const std::array<const char*, 5> DEVICE_JSON_KEYS;

/// RFC 4180: the headings, then one record per row, CRLF after each; a field that holds a comma,
/// a quote, CR or LF is quoted, its quotes doubled. UTF-8, no byte-order mark.
std::string DeviceRowsCsv(const std::vector<DeviceRowTexts>& rows);
/// One JSON array of objects, indented, with a final newline.
std::string DeviceRowsJson(const std::vector<DeviceRowTexts>& rows);
/// One row as a one-line JSON object, without a newline: a line of a stream.
std::string DeviceRowJsonLine(const DeviceRowTexts& row);
/// The headings and the rows, cells separated by tabs, a line each, as a spreadsheet pastes them;
/// control characters (a tab in a name among them) shown as '?'.
std::string DeviceRowsTabText(const std::vector<DeviceRowTexts>& rows);

}  // namespace vantrel
