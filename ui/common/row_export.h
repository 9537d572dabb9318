// The device list as text for elsewhere: CSV, JSON and the clipboard's tab-separated lines, the
// same from the window and the console.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "ui/common/device_rows.h"

namespace vantrel {

/// The first characters of a CSV cell that the export writes with an apostrophe ahead, and the
/// comparison's reader takes it off again.
inline constexpr const char* SPREADSHEET_ESCAPED = "=+-@'";

/// The heading and JSON key of a comparison's column.
inline constexpr const char* CHANGE_HEADING = "Change";
inline constexpr const char* CHANGE_JSON_KEY = "change";

/// The JSON keys of a row's columns, in column order.
extern const std::array<const char*, 6> DEVICE_JSON_KEYS;

/// RFC 4180: the headings, then one record per row, CRLF after each; a field that holds a comma,
/// a quote, CR or LF is quoted, its quotes doubled. UTF-8, no byte-order mark. Control characters
/// are shown as '?' (see DisplayCell), and a cell a spreadsheet would take for a formula (one
/// that starts with '=', '+', '-', '@', a tab or CR) starts with an apostrophe.
/// With `changes` (one per row: "new", "changed", "missing" or "same", see DeviceChangeText), a
/// comparison's column "Change" goes first, as the key "change" does in JSON.
std::string DeviceRowsCsv(const std::vector<DeviceRowTexts>& rows,
                          std::span<const std::string> changes = {});
/// One CSV field as DeviceRowsCsv writes each cell: shown safe, a formula kept text, quoted when
/// needed.
std::string CsvCell(const std::string& text);
/// One JSON array of objects, indented, with a final newline. The texts are as sent, with every
/// control character escaped (see EscapeJsonControls).
std::string DeviceRowsJson(const std::vector<DeviceRowTexts>& rows,
                           std::span<const std::string> changes = {});
/// One row as a one-line JSON object, without a newline: a line of a stream.
std::string DeviceRowJsonLine(const DeviceRowTexts& row, const std::string* change = nullptr);
/// The headings and the rows, cells separated by tabs, a line each, as a spreadsheet pastes them;
/// control characters (a tab in a name among them) shown as '?' and formulas kept text, as in
/// the CSV.
std::string DeviceRowsTabText(const std::vector<DeviceRowTexts>& rows);

/// A JSON text with DEL, the C1 controls and the bidirectional controls inside its strings
/// written as \u escapes, as the writer does C0 already: a terminal that shows the JSON then
/// meets no control, while a reader still gets the text as sent.
std::string EscapeJsonControls(const std::string& json);

}  // namespace vantrel
