// Reading an earlier export back, and comparing a scan with it.
#include "ui/common/list_comparison.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>

#include "net/address_text.h"
#include "ui/common/csv_records.h"
#include "ui/common/device_rows.h"
#include "ui/common/row_export.h"

namespace vantrel {
namespace {

// Reads a device list saved earlier, as a JSON array, JSON lines or CSV, and compares it with the
// devices of a scan. ReadEarlierList picks the reader by the first character that is not white
// space; each reader collects a device's fields by Field and hands them to TakeDevice, which
// checks and stores them. The readers return an empty string for success, else the reason.
// EarlierMatcher then indexes the list by MatchKey; Compare marks the entries it meets, so Missing
// is complete only after every record has been compared.
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr const char* NO_MAC = "00:00:00:00:00:00";

// The columns an earlier list can have, in the list's order, by heading or by JSON key; then the
// comparison's own column, when the list was written while comparing.
enum Field { NAME, TYPE, LOCAL_IP, MAC, IP, NOTE, CHANGE, FIELD_COUNT };

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Takes a JSON key or a column heading in either case, whichever format the list has. The key is
// not lowered here, so an entry of DEVICE_JSON_KEYS has to be lower case to match. CHANGE is in
// neither array and is tested on its own.
std::optional<Field> FieldNamed(std::string_view name) {
    const std::string lower = Lower(name);
    for (std::size_t i = 0; i < DEVICE_JSON_KEYS.size() && i < CHANGE; ++i) {
        if (lower == DEVICE_JSON_KEYS[i] || lower == Lower(DEVICE_LIST_HEADINGS[i])) {
            return static_cast<Field>(i);
        }
    }
    if (lower == "change") return CHANGE;
    return std::nullopt;
}

// DEVICE_LIST_HEADINGS has six entries, so CHANGE, which is 6, must not index it.
std::string FieldTitle(Field field) {
    return field == CHANGE ? "Change" : DEVICE_LIST_HEADINGS[field];
}

// MacText's form, either case; anything else is no MAC this program wrote.
bool NormalMac(const std::string& text, std::string* mac) {
    // Six pairs of digits and five colons make 17 characters; the colons stand at 2, 5, 8, 11 and
    // 14, where i % 3 is 2.
    if (text.size() != 17) return false;
    std::string upper;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (i % 3 == 2 ? c != ':' : !std::isxdigit(c)) return false;
        // One case for all, since the result becomes a map key: aa:bb and AA:BB must not be two
        // devices. The output is written only when the whole text passes.
        upper += static_cast<char>(std::toupper(c));
    }
    *mac = upper;
    return true;
}

// The export wrote a formula-like cell, or one that starts with an apostrophe itself, with an
// apostrophe ahead (see SpreadsheetCell); the text is what follows.
std::string UnquotedCell(const std::string& cell) {
    // An apostrophe goes only when the character after it is one the export escapes; a lone
    // apostrophe or any other quoted word stays as it is.
    if (cell.size() > 1 && cell[0] == '\'' &&
        std::string_view(SPREADSHEET_ESCAPED).find(cell[1]) != std::string_view::npos) {
        return cell.substr(1);
    }
    return cell;
}

/// Checks and keeps one device's fields; why not, naming the field, when they are no device.
std::string TakeDevice(std::array<std::string, FIELD_COUNT>& fields, bool hasName, bool hasType,
                       std::vector<EarlierDevice>* out) {
    // A list saved while comparing also holds rows for devices that were missing then. They are
    // skipped without an error and before their fields are checked, or a device absent from that
    // scan would count as seen in it. The lowered cell is compared with DeviceChangeText, so that
    // text must stay lower case.
    if (Lower(fields[CHANGE]) == DeviceChangeText(DeviceChange::Missing)) return "";
    EarlierDevice device{fields[NAME], fields[TYPE], fields[LOCAL_IP], {},
                         fields[IP],   hasName,      hasType};
    if (fields[MAC].empty()) {
        // An empty MAC is stored as zeros, which makes MatchKey fall back to the address.
        device.mac = NO_MAC;
    } else if (!NormalMac(fields[MAC], &device.mac)) {
        return FieldTitle(MAC) + " \"" + DisplayCell(fields[MAC]) + "\" is not a MAC address";
    }
    std::uint32_t addressNet;
    // The parsed number serves only as a check; the device keeps the address as text, and the
    // comparison works on text.
    if (!ParseDottedAddress(fields[IP], &addressNet)) {
        return FieldTitle(IP) + " \"" + DisplayCell(fields[IP]) + "\" is not an IPv4 address";
    }
    out->push_back(std::move(device));
    return "";
}

std::string ReadCsvList(const std::string& text, std::vector<EarlierDevice>* out) {
    std::vector<CsvRecord> records;
    int errorLine = 0;
    std::string error;
    if (!ParseCsv(text, &records, &errorLine, &error)) {
        return "line " + std::to_string(errorLine) + ": " + error;
    }
    if (records.empty()) return "the list is empty";
    // The column each field is in, or -1. The headings Name, Device IP, Device MAC give NAME 0, IP
    // 1 and MAC 2, and leave the rest at -1, so columns may come in any order.
    std::array<int, FIELD_COUNT> where;
    where.fill(-1);
    const std::vector<std::string>& headings = records[0].fields;
    for (std::size_t i = 0; i < headings.size(); ++i) {
        const auto field = FieldNamed(headings[i]);
        if (!field) continue;  // a column of a newer list: not compared
        if (where[*field] >= 0) return "line 1: heading \"" + DisplayCell(headings[i]) + "\" twice";
        where[*field] = static_cast<int>(i);
    }
    // Only these two are required: they make the match key. Without a name or type column that
    // comparison is left out.
    for (const Field required : {MAC, IP}) {
        if (where[required] < 0) {
            return "line 1: no \"" + FieldTitle(required) + "\" heading: not a device list";
        }
    }
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& record = records[r];
        // A record with a field too few or too many is refused; the check also keeps the indexes
        // in where within the record.
        if (record.fields.size() != headings.size()) {
            return "line " + std::to_string(record.line) + ": " +
                   std::to_string(record.fields.size()) + " fields under " +
                   std::to_string(headings.size()) + " headings";
        }
        std::array<std::string, FIELD_COUNT> fields;
        // A field without a column stays empty; for CHANGE that means the row is kept.
        for (std::size_t f = 0; f < FIELD_COUNT; ++f) {
            if (where[f] >= 0)
                fields[f] = UnquotedCell(record.fields[static_cast<std::size_t>(where[f])]);
        }
        if (std::string why = TakeDevice(fields, where[NAME] >= 0, where[TYPE] >= 0, out);
            !why.empty()) {
            return "line " + std::to_string(record.line) + ": " + why;
        }
    }
    return "";
}

/// One JSON object of a list; why not, when it is none.
std::string ReadJsonDevice(const nlohmann::json& object, std::vector<EarlierDevice>* out) {
    if (!object.is_object()) return "not an object";
    std::array<std::string, FIELD_COUNT> fields;
    std::array<bool, FIELD_COUNT> given{};
    for (const auto& [key, value] : object.items()) {
        const auto field = FieldNamed(key);
        if (!field) continue;
        // Only known keys must hold a string; an unknown key may hold anything. A null under a
        // known key is refused.
        if (!value.is_string()) return "\"" + DisplayCell(key) + "\" is not a text";
        fields[*field] = value.get<std::string>();
        given[*field] = true;
    }
    for (const Field required : {MAC, IP}) {
        // The key has to be there, but its text may be empty for the MAC, as TakeDevice allows.
        if (!given[required]) {
            return std::string("no \"") + DEVICE_JSON_KEYS[required] + "\": not a device list";
        }
    }
    return TakeDevice(fields, given[NAME], given[TYPE], out);
}

std::string ReadJsonList(const std::string& text, std::vector<EarlierDevice>* out) {
    // The last argument turns exceptions off: malformed text comes back as a discarded value.
    const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (list.is_discarded()) return "not a device list: the JSON is malformed";
    if (!list.is_array()) return "not a device list: the JSON is no array";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (std::string why = ReadJsonDevice(list[i], out); !why.empty()) {
            return "entry " + std::to_string(i + 1) + ": " + why;
        }
    }
    return "";
}

// --stream: one object a line.
std::string ReadJsonLines(const std::string& text, std::vector<EarlierDevice>* out) {
    std::size_t lineNumber = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        ++lineNumber;
        // Blank lines are skipped but counted, so the number in a message is the line in the file.
        // An object spread over several lines is malformed here.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        const std::string why =
            object.is_discarded() ? "the JSON is malformed" : ReadJsonDevice(object, out);
        if (!why.empty()) return "line " + std::to_string(lineNumber) + ": " + why;
    }
    return "";
}

bool HasMac(const DeviceRecord& record) {
    return std::any_of(std::begin(record.mac), std::end(record.mac),
                       [](std::uint8_t byte) { return byte != 0; });
}

// What matches a device across the two lists: its MAC, or its address when it has none.
std::string MatchKey(const std::string& mac, const std::string& ip) {
    return mac == NO_MAC ? "ip " + ip : mac;
}

}  // namespace

bool ReadEarlierList(std::string_view text, std::vector<EarlierDevice>* out, std::string* error) {
    out->clear();
    // The mark has to go first, or it would be taken for the first character and send a JSON list
    // to the CSV reader.
    if (text.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) {
        text.remove_prefix(BYTE_ORDER_MARK.size());
    }
    // Used only to choose the reader. The text is passed on with its leading blank lines, so that
    // line numbers still fit the file.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    std::string why;
    if (first == std::string_view::npos) {
        why = "the list is empty";
    } else if (text[first] == '[') {
        why = ReadJsonList(std::string(text), out);
    } else if (text[first] == '{') {
        why = ReadJsonLines(std::string(text), out);
    } else {
        why = ReadCsvList(std::string(text), out);
    }
    if (why.empty()) return true;
    // The readers store devices as they go, so those ahead of the faulty entry are dropped here: a
    // failed read leaves no partial list.
    out->clear();
    *error = why;
    return false;
}

const char* DeviceChangeText(DeviceChange change) {
    switch (change) {
        case DeviceChange::Same:
            return "same";
        case DeviceChange::New:
            return "new";
        case DeviceChange::Changed:
            return "changed";
        case DeviceChange::Missing:
            return "missing";
    }
    return "";
}

EarlierMatcher::EarlierMatcher(std::span<const EarlierDevice> earlier)
    : m_earlier(earlier), m_matched(earlier.size(), false) {
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        m_byKey[MatchKey(earlier[i].mac, earlier[i].ip)].push_back(i);
    }
}

DeviceChange EarlierMatcher::Compare(const DeviceRecord& record, std::string* what) {
    what->clear();
    const DeviceRowTexts row = MakeDeviceRowTexts(record);
    const auto found = m_byKey.find(MatchKey(HasMac(record) ? row[3] : NO_MAC, row[4]));
    if (found == m_byKey.end()) return DeviceChange::New;
    // The first entry stands for the device, as the first reply does in the table; of a twin's
    // entries the one at this address: which twin answered first is no change.
    std::size_t index = found->second.front();
    for (const std::size_t each : found->second) {
        if (m_earlier[each].ip == row[4]) {
            index = each;
            break;
        }
    }
    const EarlierDevice& before = m_earlier[index];
    m_matched[index] = true;
    // Compared as both are shown: a CSV export holds the name with its controls as '?'.
    const auto differs = [what](const std::string& now, const std::string& then,
                                const std::string& prefix) {
        if (DisplayCell(now) == DisplayCell(then)) return;
        if (!what->empty()) *what += "; ";
        *what += prefix + DisplayCell(then);
    };
    differs(row[4], before.ip, "was ");
    if (before.hasName) differs(row[0], before.name, "name was ");
    if (before.hasType) differs(row[1], before.type, "type was ");
    return what->empty() ? DeviceChange::Same : DeviceChange::Changed;
}

std::vector<EarlierDevice> EarlierMatcher::Missing() const {
    std::vector<EarlierDevice> missing;
    for (std::size_t i = 0; i < m_earlier.size(); ++i) {
        // A device listed twice earlier is missing once at most: its first entry stands for it.
        const std::vector<std::size_t>& entries =
            m_byKey.at(MatchKey(m_earlier[i].mac, m_earlier[i].ip));
        if (entries.front() == i &&
            std::none_of(entries.begin(), entries.end(),
                         [this](std::size_t each) { return m_matched[each]; })) {
            missing.push_back(m_earlier[i]);
        }
    }
    return missing;
}

// Fills changes and what in table order, one of each per record, so index r in both belongs to
// table.At(r). Missing devices have no record and come in a list of their own, taken after the
// loop.
DeviceComparison CompareWithEarlier(const DeviceTable& table,
                                    std::span<const EarlierDevice> earlier) {
    EarlierMatcher matcher(earlier);
    DeviceComparison comparison;
    for (std::size_t r = 0; r < table.Size(); ++r) {
        std::string what;
        comparison.changes.push_back(matcher.Compare(table.At(r), &what));
        comparison.what.push_back(std::move(what));
    }
    comparison.missing = matcher.Missing();
    return comparison;
}

}  // namespace vantrel
