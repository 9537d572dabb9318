// The rows of the main window's device list: their texts, the order chosen by a heading, the
// filter typed, and each row's note. The list view asks it for what it draws; it holds no record,
// only each row's DeviceKey, so that the flow finds the device in its own table.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/management_packets.h"
#include "platform/list_rows.h"
#include "ui/common/device_rows.h"

namespace vantrel {

class DeviceList : public ListRowSource {
  public:
    static constexpr int NOTE_COLUMN = 5;
    static constexpr int NO_COLUMN = -1;

    /// Forgets the devices' rows and their notes; the order, the filter and the greyed rows stay.
    void Clear();
    /// A row for a device the table took. The shown position it got, or -1 when the filter
    /// hides it.
    int Add(std::uint64_t key, const DeviceRecord& record);
    /// The note of the device's row; false when no row has that key.
    bool SetNote(std::uint64_t key, std::string note);
    /// Rows that stand for devices no longer there, with the texts they had: shown greyed, in the
    /// chosen order like the others, never selected. Replaces the earlier ones.
    void SetGreyedRows(std::vector<DeviceRowTexts> rows);

    /// By this column: ascending, or descending when it is the column already chosen ascending.
    void SortBy(int column);
    int SortColumn() const { return m_sortColumn; }
    bool SortDescending() const { return m_descending; }
    /// Shows only the rows with `text` in some cell, letter case aside; empty shows all.
    void SetFilter(std::string_view text);
    bool Filtering() const { return !m_filter.empty(); }

    int ShownCount() const { return static_cast<int>(m_shown.size()); }
    int TotalCount() const { return static_cast<int>(m_rows.size()); }
    /// The device behind a shown row; false for a greyed row.
    bool ShownKey(int shownRow, std::uint64_t* key) const;
    /// The shown positions of the devices' rows, ascending; hidden ones left out.
    std::vector<int> ShownRowsOf(std::span<const std::uint64_t> keys) const;
    /// The texts of a shown row, as sent (the exports show them safely themselves).
    const DeviceRowTexts& ShownTexts(int shownRow) const;

    int RowCount() const override { return ShownCount(); }
    std::string CellText(int row, int column) const override;
    bool RowGreyed(int row) const override;

  private:
    struct Row {
        DeviceRowTexts texts;
        // The local interface, the MAC and the device IP as numbers, to sort by without reading
        // text each comparison.
        std::array<std::uint64_t, 3> numbers{};
        std::uint64_t key = 0;
        bool greyed = false;
    };

    static Row MakeRow(DeviceRowTexts texts, std::uint64_t key, bool greyed);
    /// Whether row a goes before row b in the chosen order; arrival decides between equals.
    bool Before(std::size_t a, std::size_t b) const;
    bool Matches(const Row& row) const;
    /// The order, the shown rows and the key index from the rows.
    void Rebuild();
    void Refilter();

    std::vector<Row> m_rows;             // in order of arrival
    std::vector<std::uint32_t> m_order;  // every row, in the chosen order
    std::vector<std::uint32_t> m_shown;  // the rows the filter keeps, as m_order
    std::unordered_map<std::uint64_t, std::uint32_t> m_byKey;  // devices' rows only
    int m_sortColumn = NO_COLUMN;
    bool m_descending = false;
    std::string m_filter;  // lower case
};

/// The status line's count while a filter is on: "N of M devices shown".
std::string ShownDevicesText(int shown, int total);

/// Compares texts as people read numbers in them: "dev-9" before "dev-10", letter case aside.
/// Negative, zero or positive.
int NaturalCompare(std::string_view a, std::string_view b);

}  // namespace vantrel
