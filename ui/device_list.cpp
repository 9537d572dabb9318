// The device list's rows, order and filter, for a list of thousands: the order and the filter are
// vectors of row numbers, and comparisons read numbers and texts in place, building no string.
#include "ui/device_list.h"

#include <arpa/inet.h>

#include <algorithm>

#include "net/address_text.h"

namespace vantrel {
namespace {

// Rows stay in m_rows in arrival order; sorting and filtering move only their indices. m_order
// holds those indices sorted through Before, and m_shown is the part of it that Matches keeps, so
// a shown row number is a position in m_shown, not in m_rows. Erasing rows shifts the indices,
// which is why Clear and SetGreyedRows end in Rebuild, where m_order, m_byKey and m_shown are made
// again. Add only appends, so it can insert the new index by binary search instead of sorting.
constexpr int LOCAL_COLUMN = 2;
constexpr int MAC_COLUMN = 3;
constexpr int ADDRESS_COLUMN = 4;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::uint64_t AddressNumber(const std::string& text) {
    std::uint32_t addressNet = 0;
    return ParseDottedAddress(text, &addressNet) ? ntohl(addressNet) : 0;
}

// "00:1A:2B:3C:4D:5E" as the 48-bit number it spells.
std::uint64_t MacNumber(const std::string& text) {
    std::uint64_t number = 0;
    for (const char c : text) {
        const char lower = LowerAscii(c);
        if (IsDigit(lower)) {
            // Each hex digit shifts the earlier ones up four bits: "1A" gives 1, then 1 * 16 + 10
            // = 26. Separators are skipped, and a text without hex digits gives 0.
            number = number << 4 | static_cast<std::uint64_t>(lower - '0');
        } else if (lower >= 'a' && lower <= 'f') {
            number = number << 4 | static_cast<std::uint64_t>(lower - 'a' + 10);
        }
    }
    return number;
}

// Only the text is folded here, so the needle must already be lower case, as SetFilter stores it.
bool ContainsLower(std::string_view text, std::string_view lowerNeedle) {
    if (lowerNeedle.size() > text.size()) return false;
    const auto at = std::search(text.begin(), text.end(), lowerNeedle.begin(), lowerNeedle.end(),
                                [](char a, char b) { return LowerAscii(a) == b; });
    return at != text.end();
}

}  // namespace

std::string ShownDevicesText(int shown, int total) {
    return std::to_string(shown) + " of " + std::to_string(total) + " devices shown";
}

int NaturalCompare(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // Numbers by value: the longer run without its leading zeros is the larger.
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && IsDigit(a[endA])) ++endA;
            while (endB < b.size() && IsDigit(b[endB])) ++endB;
            // Comparing run lengths and then digits never converts to an integer, so a digit run
            // of any length cannot overflow. For "dev-9" and "dev-10" the lengths 1 and 2 decide.
            if (endA - i != endB - j) return endA - i < endB - j ? -1 : 1;
            for (; i < endA; ++i, ++j) {
                if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
            }
            // Equal values go on behind their digits: "07" and "7" tie here, as do "0" and "00",
            // whose runs are empty once the zeros are skipped.
            continue;
        }
        const char ca = LowerAscii(a[i]);
        const char cb = LowerAscii(b[j]);
        // The unsigned comparison puts bytes above 127 after ASCII whether or not char is signed.
        if (ca != cb)
            return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

DeviceList::Row DeviceList::MakeRow(DeviceRowTexts texts, std::uint64_t key, bool greyed) {
    Row row;
    // The numbers must be taken before the texts are moved away below.
    row.numbers = {AddressNumber(texts[LOCAL_COLUMN]), MacNumber(texts[MAC_COLUMN]),
                   AddressNumber(texts[ADDRESS_COLUMN])};
    row.texts = std::move(texts);
    row.key = key;
    row.greyed = greyed;
    return row;
}

void DeviceList::Clear() {
    std::erase_if(m_rows, [](const Row& row) { return !row.greyed; });
    Rebuild();
}

int DeviceList::Add(std::uint64_t key, const DeviceRecord& record) {
    m_rows.push_back(MakeRow(MakeDeviceRowTexts(record), key, false));
    const auto row = static_cast<std::uint32_t>(m_rows.size() - 1);
    m_byKey[key] = row;
    const auto before = [this](std::uint32_t x, std::uint32_t y) { return Before(x, y); };
    // The new row is the latest arrival: it goes after every row it equals, as a sort would.
    m_order.insert(std::upper_bound(m_order.begin(), m_order.end(), row, before), row);
    // A hidden row is already in m_order, so a later filter change can still show it.
    if (!Matches(m_rows.back())) return -1;
    const auto at =
        m_shown.insert(std::upper_bound(m_shown.begin(), m_shown.end(), row, before), row);
    return static_cast<int>(at - m_shown.begin());
}

bool DeviceList::SetNote(std::uint64_t key, std::string note) {
    const auto it = m_byKey.find(key);
    if (it == m_byKey.end()) return false;
    m_rows[it->second].texts[NOTE_COLUMN] = std::move(note);
    return true;
}

void DeviceList::SetGreyedRows(std::vector<DeviceRowTexts> rows) {
    std::erase_if(m_rows, [](const Row& row) { return row.greyed; });
    // Greyed rows all share key 0; Rebuild leaves them out of m_byKey, so no lookup by key reaches
    // them.
    for (DeviceRowTexts& texts : rows) m_rows.push_back(MakeRow(std::move(texts), 0, true));
    Rebuild();
}

void DeviceList::SortBy(int column) {
    if (column < 0 || column >= static_cast<int>(DEVICE_LIST_HEADINGS.size())) return;
    // This must come before m_sortColumn is assigned, as it compares with the previous column.
    // Choosing one column three times gives ascending, descending, ascending.
    m_descending = column == m_sortColumn && !m_descending;
    m_sortColumn = column;
    std::sort(m_order.begin(), m_order.end(),
              [this](std::uint32_t a, std::uint32_t b) { return Before(a, b); });
    Refilter();
}

void DeviceList::SetFilter(std::string_view text) {
    m_filter.clear();
    for (const char c : text) m_filter += LowerAscii(c);
    Refilter();
}

// The caller must pass a row from 0 to ShownCount() - 1, as there is no range check here. For a
// greyed row `*key` is left untouched.
bool DeviceList::ShownKey(int shownRow, std::uint64_t* key) const {
    const Row& row = m_rows[m_shown[static_cast<std::size_t>(shownRow)]];
    if (row.greyed) return false;
    *key = row.key;
    return true;
}

std::vector<int> DeviceList::ShownRowsOf(std::span<const std::uint64_t> keys) const {
    // One pass over the shown rows, however many keys: a whole list's selection stays cheap.
    std::vector<bool> wanted(m_rows.size(), false);
    for (const std::uint64_t key : keys) {
        const auto it = m_byKey.find(key);
        // Flags are indexed by position in m_rows. An unknown key sets none, and a repeated key
        // still reports its row once.
        if (it != m_byKey.end()) wanted[it->second] = true;
    }
    std::vector<int> rows;
    for (std::size_t i = 0; i < m_shown.size(); ++i) {
        if (wanted[m_shown[i]]) rows.push_back(static_cast<int>(i));
    }
    return rows;
}

// The reference points into m_rows, so it must not be kept across a call that adds or removes
// rows.
const DeviceRowTexts& DeviceList::ShownTexts(int shownRow) const {
    return m_rows[m_shown[static_cast<std::size_t>(shownRow)]].texts;
}

std::string DeviceList::CellText(int row, int column) const {
    if (row < 0 || row >= ShownCount() || column < 0 ||
        column >= static_cast<int>(DEVICE_LIST_HEADINGS.size())) {
        return {};
    }
    // Made safe only for the rows drawn: the rows keep the devices' texts as sent.
    return DisplayCell(ShownTexts(row)[static_cast<std::size_t>(column)]);
}

bool DeviceList::RowGreyed(int row) const {
    return row >= 0 && row < ShownCount() && m_rows[m_shown[static_cast<std::size_t>(row)]].greyed;
}

bool DeviceList::Before(std::size_t a, std::size_t b) const {
    if (m_sortColumn != NO_COLUMN) {
        const Row& x = m_rows[a];
        const Row& y = m_rows[b];
        int order;
        if (m_sortColumn >= LOCAL_COLUMN && m_sortColumn <= ADDRESS_COLUMN) {
            // The three numeric columns must stay adjacent and in the order MakeRow fills numbers:
            // column 3, the MAC, reads numbers[1].
            const auto k = static_cast<std::size_t>(m_sortColumn - LOCAL_COLUMN);
            order = x.numbers[k] < y.numbers[k] ? -1 : (x.numbers[k] > y.numbers[k] ? 1 : 0);
        } else {
            const auto c = static_cast<std::size_t>(m_sortColumn);
            order = NaturalCompare(x.texts[c], y.texts[c]);
        }
        // Descending reverses only unequal rows; ties fall through to arrival order in both
        // directions. Negating the whole result instead would make equal rows each precede the
        // other, which std::sort does not allow.
        if (order != 0) return m_descending ? order > 0 : order < 0;
    } else if (m_rows[a].greyed != m_rows[b].greyed) {
        // In arrival order, the devices that did not answer come after those that did.
        return m_rows[b].greyed;
    }
    return a < b;
}

// The filter must fit within one cell; text spanning two cells does not match.
bool DeviceList::Matches(const Row& row) const {
    if (m_filter.empty()) return true;
    return std::any_of(row.texts.begin(), row.texts.end(),
                       [this](const std::string& text) { return ContainsLower(text, m_filter); });
}

void DeviceList::Rebuild() {
    m_byKey.clear();
    m_order.resize(m_rows.size());
    for (std::uint32_t i = 0; i < m_rows.size(); ++i) {
        m_order[i] = i;
        if (!m_rows[i].greyed) m_byKey[m_rows[i].key] = i;
    }
    std::sort(m_order.begin(), m_order.end(),
              [this](std::uint32_t a, std::uint32_t b) { return Before(a, b); });
    Refilter();
}

// Walking m_order gives m_shown its order without a second sort, so m_order must be sorted before
// this runs.
void DeviceList::Refilter() {
    m_shown.clear();
    for (const std::uint32_t row : m_order) {
        if (Matches(m_rows[row])) m_shown.push_back(row);
    }
}

}  // namespace vantrel
