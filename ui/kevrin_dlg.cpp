// The main window's handlers: the scan flow, and the reboot and set-address flows to the senders.
#include "ui/kevrin_dlg.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "discovery/device_table.h"
#include "net/address_text.h"
#include "platform/socket_library.h"
#include "ui/about_dlg.h"
#include "ui/common/device_rows.h"
#include "ui/common/front_end.h"
#include "ui/common/row_export.h"
#include "ui/dlg_reboot.h"
#include "ui/dlg_search_addresses.h"
#include "ui/dlg_set_ip_addresses.h"
#include "ui/dlg_upload_firmware.h"
#include "ui/resources.h"

namespace vantrel {
namespace {

// The line of the last search, remembered between runs.
constexpr const char* SEARCH_TARGETS_SETTING = "search/targets";

bool EndsWithNoCase(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

}  // namespace

CKevrinDlg::CKevrinDlg() : CDialog(MAIN_DIALOG_TEMPLATE) { AllowMinimize(); }

CKevrinDlg::~CKevrinDlg() {
    // Before CKevrinFlow stops the workers: what they post meanwhile must find no window.
    DetachHandle();
}

void CKevrinDlg::DoDataExchange(DataExchange& dx) {
    dx.Control(IDC_REBOOT, m_btnReboot);
    dx.Control(IDC_SET_ADDRESS, m_btnSetAddress);
    dx.Control(IDC_UPLOAD, m_btnUpload);
    dx.Control(IDC_LIST_DEVICES, m_listDevices);
    dx.Control(IDC_SCAN, m_btnScan);
    dx.Control(IDC_QUIT, m_btnQuit);
    dx.Text(IDC_STATUS, m_strStatus);
    dx.Control(IDC_PROGRESS, m_progress);
}

bool CKevrinDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    const std::string about = LoadResourceString(IDS_ABOUTBOX);
    if (!about.empty()) AppendSystemMenuEntry(IDM_ABOUTBOX, about, MenuShortcut::Help);
    AppendSystemMenuEntry(IDM_SEARCH_ADDRESSES, "&Search addresses...");
    AppendSystemMenuEntry(IDM_COPY, "&Copy", MenuShortcut::Copy);
    AppendSystemMenuEntry(IDM_COPY_ALL, "Copy &all");
    AppendSystemMenuEntry(IDM_EXPORT_LIST, "&Export list...");
    AppendSystemMenuEntry(IDM_OPEN_WEB_PAGE, "&Open web page");
    SetDialogIcon();
    SetListColumns(IDC_LIST_DEVICES, DEVICE_LIST_HEADINGS,
                   ColumnWidthFor(ListClientWidth(IDC_LIST_DEVICES)));

    if (StartSocketLibrary() != 0) {
        ShowMessageBox(this, SOCKET_LIBRARY_ERROR, "Error", MessageBoxIcon::Error);
        EndDialog(IDCANCEL);
        return true;
    }
    DeviceTableInit();
    FocusItem(IDC_QUIT);
    return false;
}

void CKevrinDlg::OnCommand(int id) { OnFlowCommand(id); }

void CKevrinDlg::OnWindowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    OnFlowMessage(msg, wParam, lParam);
}

long CKevrinDlg::OnCopyData(const CopyData& copyData) {
    return HandleDeviceRecordCopyData(&copyData) ? 1 : 0;
}

void CKevrinDlg::OnSysCommand(unsigned id) {
    switch (id & 0xFFF0) {
        case IDM_ABOUTBOX: {
            CAboutDlg about(this);
            RunDialog(about);
            RescanIfDue();
            break;
        }
        case IDM_SEARCH_ADDRESSES:
            OnSearchAddresses();
            break;
        case IDM_COPY:
            OnCopy(false);
            break;
        case IDM_COPY_ALL:
            OnCopy(true);
            break;
        case IDM_EXPORT_LIST:
            OnExportList();
            break;
        case IDM_OPEN_WEB_PAGE:
            OnOpenWebPage();
            break;
        default:
            break;
    }
}

void CKevrinDlg::OnContextMenu() {
    const bool selected = SelectedRecord() != nullptr;
    const bool listed = ListRowCount(IDC_LIST_DEVICES) > 0;
    // A search is a scan: it waits, like the Scan button, until no job runs.
    EnableMenuEntry(IDM_SEARCH_ADDRESSES, !JobRunning() && !m_bFillPending);
    EnableMenuEntry(IDM_COPY, selected);
    EnableMenuEntry(IDM_COPY_ALL, listed);
    EnableMenuEntry(IDM_EXPORT_LIST, listed);
    EnableMenuEntry(IDM_OPEN_WEB_PAGE, selected);
}

void CKevrinDlg::OnSearchAddresses() {
    if (JobRunning() || m_bFillPending) return;
    CDlgSearchAddresses dialog(this);
    dialog.m_strTargets = ReadSetting(SEARCH_TARGETS_SETTING);
    if (RunDialog(dialog) == IDOK && !dialog.m_targetsNet.empty()) {
        WriteSetting(SEARCH_TARGETS_SETTING, dialog.m_strTargets);
        StartScanFlow(dialog.m_targetsNet);
    }
    // A re-scan held back while the dialog was open starts now, or after this search.
    RescanIfDue();
}

std::vector<DeviceRowTexts> CKevrinDlg::ListedRows(bool allRows) const {
    std::vector<DeviceRowTexts> rows;
    if (!allRows) {
        if (const DeviceRecord* record = SelectedRecord())
            rows.push_back(MakeDeviceRowTexts(*record));
        return rows;
    }
    const int count = ListRowCount(IDC_LIST_DEVICES);
    for (int i = 0; i < count; ++i) {
        const auto* record = static_cast<const DeviceRecord*>(ListRowData(IDC_LIST_DEVICES, i));
        rows.push_back(MakeDeviceRowTexts(*record));
    }
    return rows;
}

void CKevrinDlg::OnCopy(bool allRows) {
    const std::vector<DeviceRowTexts> rows = ListedRows(allRows);
    if (rows.empty()) return;
    CopyTextToClipboard(DeviceRowsTabText(rows));
}

void CKevrinDlg::OnExportList() {
    std::string path;
    ++m_nOpenDialogs;
    const bool chosen = ShowFileSaveDialog(
        this, "devices.csv", {"CSV (*.csv)", "JSON (*.json)", "All files (*)"}, &path);
    --m_nOpenDialogs;
    if (chosen) {
        const std::vector<DeviceRowTexts> rows = ListedRows(true);
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << (EndsWithNoCase(path, ".json") ? DeviceRowsJson(rows) : DeviceRowsCsv(rows));
        file.close();
        if (!file) ShowMessageBox(this, "Cannot write " + path, "Error", MessageBoxIcon::Error);
    }
    RescanIfDue();
}

void CKevrinDlg::OnOpenWebPage() {
    const DeviceRecord* record = SelectedRecord();
    if (record == nullptr) return;
    const std::uint32_t deviceAddress = record->deviceAddress;  // the record is packed
    const std::string url = "http://" + DottedAddress(deviceAddress) + "/";
    if (!OpenUrlInBrowser(url)) {
        ShowMessageBox(this, "No browser could be started for " + url, "Error",
                       MessageBoxIcon::Error);
    }
}

void CKevrinDlg::OnTimer(unsigned id) { OnFlowTimer(id); }

void CKevrinDlg::ClearDeviceList() { ClearList(IDC_LIST_DEVICES); }

void CKevrinDlg::FillDeviceList() {
    std::vector<const DeviceRecord*> records;
    int listed = ListRowCount(IDC_LIST_DEVICES);
    for (const DeviceTableNode* node = DeviceTableFirst(); node != nullptr; node = node->next) {
        if (listed > 0) {
            --listed;
        } else {
            records.push_back(node->record);
        }
    }
    if (!records.empty()) ListDeviceRecords(records);
}

void CKevrinDlg::ListDeviceRecords(const std::vector<const DeviceRecord*>& records) {
    // Appended at once: one insertion per row makes the list redraw per row, which with
    // thousands of devices holds the window's thread for a second.
    std::vector<ListRow> rows;
    rows.reserve(records.size());
    for (const DeviceRecord* record : records) {
        const DeviceRowTexts texts = MakeDeviceRowTexts(*record);
        ListRow row;
        row.data = record;
        for (const std::string& text : texts) row.cells.push_back(DisplayCell(text));
        rows.push_back(std::move(row));
    }
    AppendListRows(IDC_LIST_DEVICES, rows);
}

const DeviceRecord* CKevrinDlg::SelectedRecord() const {
    return static_cast<const DeviceRecord*>(ListSelectedData(IDC_LIST_DEVICES));
}

void CKevrinDlg::OnReboot() {
    CDlgReboot dialog(this);
    RebootWith(dialog, IDOK);
}

void CKevrinDlg::OnSetAddress() {
    CDlgSetIPAddresses dialog(this);
    SetAddressWith(dialog, IDOK);
}

void CKevrinDlg::OnUploadFirmware() {
    CDlgUploadFirmware dialog(this);
    UploadWith(dialog, IDOK);
}

void CKevrinDlg::OnQuit() { EndDialog(IDOK); }

void CKevrinDlg::EnableButtons(bool enable) {
    for (int id : {IDC_SCAN, IDC_REBOOT, IDC_SET_ADDRESS, IDC_UPLOAD, IDC_QUIT}) {
        EnableItem(id, enable);
    }
}

void CKevrinDlg::ResetProgress() { ResetProgressBar(IDC_PROGRESS); }

int CKevrinDlg::ProgressPos() const { return ProgressBarPos(IDC_PROGRESS); }

void CKevrinDlg::SetProgressPos(int position) { SetProgressBarPos(IDC_PROGRESS, position); }

}  // namespace vantrel
