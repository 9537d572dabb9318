// The device list as CSV, JSON and tab-separated text.
#include "ui/common/row_export.h"

#include <nlohmann/json.hpp>

namespace vantrel {
namespace {

nlohmann::json RowObject(const DeviceRowTexts& row) {
    nlohmann::json object = nlohmann::json::object();
    for (std::size_t i = 0; i < row.size(); ++i) object[DEVICE_JSON_KEYS[i]] = row[i];
    return object;
}

// The row texts are UTF-8 already (device bytes that aren't are read as Latin-1); JSON keeps
// their control characters, escaped.
std::string Dump(const nlohmann::json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string CsvField(const std::string& text) {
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

const std::array<const char*, 5> DEVICE_JSON_KEYS = {"name", "type", "local_interface", "mac",
                                                     "ip"};

std::string DeviceRowsCsv(const std::vector<DeviceRowTexts>& rows) {
    std::string csv;
    auto add = [&csv](const DeviceRowTexts& row) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) csv += ',';
            csv += CsvField(row[i]);
        }
        csv += "\r\n";
    };
    add(Headings());
    for (const DeviceRowTexts& row : rows) add(row);
    return csv;
}

std::string DeviceRowsJson(const std::vector<DeviceRowTexts>& rows) {
    nlohmann::json array = nlohmann::json::array();
    for (const DeviceRowTexts& row : rows) array.push_back(RowObject(row));
    return Dump(array, 2) + '\n';
}

std::string DeviceRowJsonLine(const DeviceRowTexts& row) { return Dump(RowObject(row), -1); }

std::string DeviceRowsTabText(const std::vector<DeviceRowTexts>& rows) {
    std::string text;
    auto add = [&text](const DeviceRowTexts& row) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) text += '\t';
            text += DisplayCell(row[i]);
        }
        text += '\n';
    };
    add(Headings());
    for (const DeviceRowTexts& row : rows) add(row);
    return text;
}

}  // namespace vantrel
