// The device list as CSV, JSON and tab-separated text.
#include "ui/common/row_export.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vantrel {
namespace {

nlohmann::json RowObject(const DeviceRowTexts& row, const std::string* change) {
    nlohmann::json object = nlohmann::json::object();
    if (change != nullptr) object[CHANGE_JSON_KEY] = *change;
    for (std::size_t i = 0; i < row.size(); ++i) object[DEVICE_JSON_KEYS[i]] = row[i];
    return object;
}

const std::string* ChangeOf(std::span<const std::string> changes, std::size_t row) {
    return row < changes.size() ? &changes[row] : nullptr;
}

// The row texts are UTF-8 already (device bytes that aren't are read as Latin-1); JSON keeps
// their control characters, escaped.
std::string Dump(const nlohmann::json& value, int indent) {
    return EscapeJsonControls(
        value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A spreadsheet takes a cell that starts with =, +, - or @ as a formula (tabs and CRs are '?'
// by now); the leading apostrophe is what its users type to keep text as text. A cell that
// starts with an apostrophe itself gets one more, so a reader takes exactly one off.
std::string SpreadsheetCell(const std::string& text) {
    const std::string cell = DisplayCell(text);
    if (!cell.empty() &&
        std::string_view(SPREADSHEET_ESCAPED).find(cell.front()) != std::string::npos) {
        return '\'' + cell;
    }
    return cell;
}

std::string CsvField(const std::string& row) {
    const std::string text = SpreadsheetCell(row);
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

DeviceRowTexts Headings() {
    DeviceRowTexts headings;
    for (std::size_t i = 0; i < headings.size(); ++i) headings[i] = DEVICE_LIST_HEADINGS[i];
    return headings;
}

}  // namespace

std::string CsvCell(const std::string& text) { return CsvField(text); }

std::string EscapeJsonControls(const std::string& json) {
    std::string escaped;
    escaped.reserve(json.size());
    for (std::size_t i = 0; i < json.size();) {
        const std::size_t length = std::max<std::size_t>(Utf8SequenceLength(json, i), 1);
        // C0 is escaped by the writer already, and the raw line breaks left are its layout.
        if (static_cast<unsigned char>(json[i]) >= 0x7F && IsTextControl(json, i, length)) {
            const auto byte = [&](std::size_t k) {
                return static_cast<unsigned char>(json[i + k]);
            };
            unsigned codePoint = byte(0) & (length == 1 ? 0x7Fu : 0x7Fu >> length);
            for (std::size_t k = 1; k < length; ++k)
                codePoint = (codePoint << 6) | (byte(k) & 0x3Fu);
            char text[16];
            if (codePoint > 0xFFFF) {
                // Beyond the first plane JSON takes a surrogate pair.
                const unsigned offset = codePoint - 0x10000;
                std::snprintf(text, sizeof(text), "\\u%04x\\u%04x", 0xD800 + (offset >> 10),
                              0xDC00 + (offset & 0x3FF));
            } else {
                std::snprintf(text, sizeof(text), "\\u%04x", codePoint);
            }
            escaped += text;
        } else {
            escaped.append(json, i, length);
        }
        i += length;
    }
    return escaped;
}

const std::array<const char*, 6> DEVICE_JSON_KEYS = {"name", "type", "local_interface",
                                                     "mac",  "ip",   "note"};

std::string DeviceRowsCsv(const std::vector<DeviceRowTexts>& rows,
                          std::span<const std::string> changes) {
    std::string csv;
    auto add = [&csv](const DeviceRowTexts& row, const std::string* change) {
        if (change != nullptr) csv += CsvField(*change) + ',';
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) csv += ',';
            csv += CsvField(row[i]);
        }
        csv += "\r\n";
    };
    const std::string changeHeading = CHANGE_HEADING;
    add(Headings(), changes.empty() ? nullptr : &changeHeading);
    for (std::size_t r = 0; r < rows.size(); ++r) add(rows[r], ChangeOf(changes, r));
    return csv;
}

std::string DeviceRowsJson(const std::vector<DeviceRowTexts>& rows,
                           std::span<const std::string> changes) {
    nlohmann::json array = nlohmann::json::array();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        array.push_back(RowObject(rows[r], ChangeOf(changes, r)));
    }
    return Dump(array, 2) + '\n';
}

std::string DeviceRowJsonLine(const DeviceRowTexts& row, const std::string* change) {
    return Dump(RowObject(row, change), -1);
}

std::string DeviceRowsTabText(const std::vector<DeviceRowTexts>& rows) {
    std::string text;
    auto add = [&text](const DeviceRowTexts& row) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) text += '\t';
            text += SpreadsheetCell(row[i]);
        }
        text += '\n';
    };
    add(Headings());
    for (const DeviceRowTexts& row : rows) add(row);
    return text;
}

}  // namespace vantrel
