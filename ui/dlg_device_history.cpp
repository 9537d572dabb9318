// The Device history dialog.
#include "ui/dlg_device_history.h"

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
    SetListColumns(IDC_HISTORY_LIST, HISTORY_HEADINGS,
                   ListClientWidth(IDC_HISTORY_LIST) / static_cast<int>(HISTORY_HEADINGS.size()));
    m_source.m_rows = &m_rows;
    SetListSource(IDC_HISTORY_LIST, &m_source);
    FocusItem(IDC_HISTORY_LIST);
    return false;
}

void CDlgDeviceHistory::DoDataExchange(DataExchange& dx) {
    dx.Text(IDC_HISTORY_DEVICE, m_strDevice);
}

}  // namespace vantrel
