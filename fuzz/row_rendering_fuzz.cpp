// libFuzzer target for a device row as every front end renders it: the console table, CSV, the
// clipboard's tab text and JSON. A device's name and type are anyone's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ui/cli/address_plan.h"
#include "ui/cli/console_scan.h"
#include "ui/common/device_rows.h"
#include "ui/common/list_comparison.h"
#include "ui/common/row_export.h"

namespace {

// Well-formed UTF-8 with no control character but the line ends `allowed` lets through.
void CheckShownText(std::string_view text, std::string_view allowed) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = vantrel::Utf8SequenceLength(text, i);
        if (length == 0) std::abort();
        if (vantrel::IsTextControl(text, i, length) && allowed.find(text[i]) == allowed.npos) {
            std::abort();
        }
        i += length;
    }
}

bool StartsAFormula(const std::string& cell) {
    return !cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string::npos;
}

bool TakesAnApostrophe(const std::string& cell) {
    return !cell.empty() &&
           std::string_view(vantrel::SPREADSHEET_ESCAPED).find(cell.front()) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte splits the rest between the name and the type, as two replies' fields.
    vantrel::DeviceRecord record{};
    if (size > 0) {
        const std::size_t split = std::min<std::size_t>(data[0], size - 1);
        std::memcpy(record.name, data + 1, std::min(split, sizeof(record.name)));
        std::memcpy(record.type, data + 1 + split, std::min(size - 1 - split, sizeof(record.type)));
    }
    // A MAC and an address, so that the export is a list the comparison reads.
    record.mac[0] = 0x02;
    record.mac[5] = 0x01;
    record.deviceAddress = 0x0100000A;
    const vantrel::DeviceRowTexts row = vantrel::MakeDeviceRowTexts(record);

    std::ostringstream table;
    vantrel::PrintDeviceRows({row}, false, table);
    CheckShownText(table.str(), "\n");

    // The CSV reads back through the plan's reader to the cells as shown, none a live formula.
    const std::string csv = vantrel::DeviceRowsCsv({row});
    CheckShownText(csv, "\r\n");
    std::vector<vantrel::CsvRecord> records;
    int errorLine = 0;
    std::string error;
    if (!vantrel::ParseCsv(csv, &records, &errorLine, &error) || records.size() != 2) std::abort();
    const std::vector<std::string>& fields = records[1].fields;
    if (fields.size() != row.size()) std::abort();
    std::string tabLine;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const std::string shown = vantrel::DisplayCell(row[i]);
        const std::string expected = TakesAnApostrophe(shown) ? '\'' + shown : shown;
        if (fields[i] != expected || StartsAFormula(fields[i])) std::abort();
        tabLine += (i > 0 ? "\t" : "") + expected;
    }

    // The comparison reads the export back to exactly the texts it was written from.
    std::vector<vantrel::EarlierDevice> earlier;
    if (!vantrel::ReadEarlierList(csv, &earlier, &error) || earlier.size() != 1 ||
        earlier[0].name != vantrel::DisplayCell(row[0]) ||
        earlier[0].type != vantrel::DisplayCell(row[1])) {
        std::abort();
    }

    // The clipboard's cells are the CSV's, a tab between them.
    const std::string tab = vantrel::DeviceRowsTabText({row});
    CheckShownText(tab, "\t\n");
    if (tab.substr(tab.find('\n') + 1) != tabLine + '\n') std::abort();

    // JSON escapes every control character and keeps the texts as sent.
    for (const std::string& json :
         {vantrel::DeviceRowsJson({row}), vantrel::DeviceRowJsonLine(row)}) {
        CheckShownText(json, "\n");
        const nlohmann::json parsed = nlohmann::json::parse(json);
        const nlohmann::json& object = parsed.is_array() ? parsed.at(0) : parsed;
        if (object.at("name") != row[0] || object.at("type") != row[1]) std::abort();
    }
    return 0;
}
