// The Device history dialog.
#include "ui/dlg_device_history.h"

#include <array>

#include "ui/common/device_rows.h"
#include "ui/common/store_records.h"
#include "ui/resources.h"

namespace vantrel {

CDlgDeviceHistory::CDlgDeviceHistory(CDialog* parent)
    : CDialog(DEVICE_HISTORY_DIALOG_TEMPLATE, parent) {}

CDlgDeviceHistory::~CDlgDeviceHistory() { SetListSource(IDC_HISTORY_LIST, nullptr); }

std::string CDlgDeviceHistory::Rows::CellText(int row, int column) const {
    const std::vector<std::string>& cells = (*m_rows)[static_cast<std::size_t>(row)];
    const auto index = static_cast<std::size_t>(column);
    // Names and messages came from devices and users: shown, never interpreted.
    return index < cells.size() ? DisplayCell(cells[index]) : std::string();
}

bool CDlgDeviceHistory::OnInitDialog() {
    CDialog::OnInitDialog();
    m_strDevice = DisplayCell(m_strDevice);
    UpdateData(false);
    // The detail and the result carry the sentences; the time and the event are short.
    constexpr std::array<int, HISTORY_HEADINGS.size()> PERCENT = {20, 11, 42, 27};
    const int width = ListClientWidth(IDC_HISTORY_LIST);
    SetListColumns(IDC_HISTORY_LIST, HISTORY_HEADINGS, width / 4);
    for (std::size_t column = 0; column < PERCENT.size(); ++column) {
        SetListColumnWidth(IDC_HISTORY_LIST, static_cast<int>(column),
                           width * PERCENT[column] / 100);
    }
    m_source.m_rows = &m_rows;
    SetListSource(IDC_HISTORY_LIST, &m_source);
    FocusItem(IDC_HISTORY_LIST);
    return false;
}

void CDlgDeviceHistory::DoDataExchange(DataExchange& dx) {
    dx.Text(IDC_HISTORY_DEVICE, m_strDevice);
}

}  // namespace vantrel
