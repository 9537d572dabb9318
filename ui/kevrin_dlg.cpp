// The main window's handlers: the scan flow, and the reboot and set-address flows to the senders.
#include "ui/kevrin_dlg.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "discovery/device_table.h"
#include "net/address_text.h"
#include "platform/socket_library.h"
#include "ui/about_dlg.h"
#include "ui/common/device_rows.h"
#include "ui/common/front_end.h"
#include "ui/common/list_comparison.h"
#include "ui/common/row_export.h"
#include "ui/common/store_records.h"
#include "ui/common/text_file.h"
#include "ui/dlg_device_history.h"
#include "ui/dlg_reboot.h"
#include "ui/dlg_search_addresses.h"
#include "ui/dlg_set_ip_addresses.h"
#include "ui/dlg_set_ip_sequence.h"
#include "ui/dlg_upload_firmware.h"
#include "ui/resources.h"

namespace vantrel {
namespace {

// The line of the last search, remembered between runs.
constexpr const char* SEARCH_TARGETS_SETTING = "search/targets";
// The window's size and the list's column widths, remembered between runs.
constexpr const char* LAYOUT_SETTING = "main-window";
// The widest texts of the address columns: these are never cut.
constexpr const char* WIDEST_MAC = "DD:DD:DD:DD:DD:DD";
constexpr const char* WIDEST_ADDRESS = "888.888.888.888";

// Compares the last end.size() characters without regard to case. For "list.JSON" and ".json" that
// is nine characters against five, so the comparison starts at index 4 and succeeds. An empty
// ending matches whatever the text is.
bool EndsWithNoCase(const std::string& text, const std::string& end) {
    // The size test has to come first: for a text shorter than the ending, the start iterator
    // would lie before the text's beginning.
    return text.size() >= end.size() &&
           std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) {
                          // std::tolower takes a value in the range of unsigned char. A plain char
                          // may be negative for bytes above 127, which a UTF-8 path can hold,
                          // hence the casts.
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

}  // namespace

CKevrinDlg::CKevrinDlg() : CDialog(MAIN_DIALOG_TEMPLATE) {
    AllowMinimize();
    AllowResize();
    RememberLayout(LAYOUT_SETTING);
}

CKevrinDlg::~CKevrinDlg() {
    // While this is still the flow's window: the store's thread keeps them after it is gone.
    RememberUnconfirmed();
    // Before CKevrinFlow stops the workers: what they post meanwhile must find no window.
    DetachHandle();
    // The rows go with the flow, before the list that would draw them while the window hides.
    SetListSource(IDC_LIST_DEVICES, nullptr);
}

void CKevrinDlg::DoDataExchange(DataExchange& dx) {
    dx.Control(IDC_REBOOT, m_btnReboot);
    dx.Control(IDC_SET_ADDRESS, m_btnSetAddress);
    dx.Control(IDC_UPLOAD, m_btnUpload);
    dx.Control(IDC_LIST_DEVICES, m_listDevices);
    dx.Control(IDC_SCAN, m_btnScan);
    dx.Control(IDC_QUIT, m_btnQuit);
    dx.Control(IDC_FILTER, m_editFilter);
    if (!dx.Saving()) {
        // While a filter is on, the status line also counts the rows it shows: first, where no
        // long status cuts it off, and set apart, as the status may end without a period.
        m_strStatusShown = m_strStatus;
        if (m_deviceList.Filtering()) {
            const std::string shown =
                ShownDevicesText(m_deviceList.ShownCount(), m_deviceList.TotalCount());
            m_strStatusShown = m_strStatus.empty() ? shown : shown + " | " + m_strStatus;
        }
    }
    dx.Text(IDC_STATUS, m_strStatusShown);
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
    AppendSystemMenuEntry(IDM_COMPARE_LIST, "Co&mpare with list...");
    // Without a store the menu stays as it always was.
    if (Memory().Enabled()) {
        AppendSystemMenuEntry(IDM_COMPARE_LAST_SCAN, "Compare with &last scan");
        AppendSystemMenuEntry(IDM_DEVICE_HISTORY, "Device &history...");
    }
    AppendSystemMenuEntry(IDM_STOP_COMPARING, "S&top comparing");
    SetDialogIcon();
    SetListColumns(IDC_LIST_DEVICES, DEVICE_LIST_HEADINGS,
                   ColumnWidthFor(ListClientWidth(IDC_LIST_DEVICES)));
    SetListColumnMinimumText(IDC_LIST_DEVICES, 2, WIDEST_ADDRESS);
    SetListColumnMinimumText(IDC_LIST_DEVICES, 3, WIDEST_MAC);
    SetListColumnMinimumText(IDC_LIST_DEVICES, 4, WIDEST_ADDRESS);
    SetListSource(IDC_LIST_DEVICES, &m_deviceList);
    SetFindKeyTarget(IDC_FILTER);
    SetReturnKeyTarget(IDC_FILTER, IDC_LIST_DEVICES);

    if (StartSocketLibrary() != 0) {
        ShowMessageBox(this, SOCKET_LIBRARY_ERROR, "Error", MessageBoxIcon::Error);
        EndDialog(IDCANCEL);
        return true;
    }
    FocusItem(IDC_QUIT);
    return false;
}

// The flow decides what a button means and comes back into this class through the virtual
// OnReboot, OnSetAddress, OnUploadFirmware and OnQuit, which open the dialogs.
void CKevrinDlg::OnCommand(int id) { OnFlowCommand(id); }

void CKevrinDlg::OnWindowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    if (msg == WM_STORE_REPLY) {
        Memory().RunReplies();
        return;
    }
    OnFlowMessage(msg, wParam, lParam);
}

// Takes a single record that arrives by copy-data and puts it on the same path as the records
// fetched from the scanner, as a span of one. The result tells the sender whether the block was a
// device record: 1 when it was taken, 0 when CopyDataDeviceRecord found none in it.
long CKevrinDlg::OnCopyData(const CopyData& copyData) {
    const DeviceRecord* record = CopyDataDeviceRecord(&copyData);
    if (record == nullptr) return 0;
    OnDeviceRecords(std::span<const DeviceRecord>(record, 1));
    return 1;
}

void CKevrinDlg::OnListHeaderClick(int id, int column) {
    if (id != IDC_LIST_DEVICES) return;
    SortDeviceList(column);
    // The column and direction are read back from the model after sorting, because the model
    // decides the direction. Asked before SortDeviceList, they would describe the previous order.
    SetListSortIndicator(IDC_LIST_DEVICES, m_deviceList.SortColumn(),
                         m_deviceList.SortDescending());
}

void CKevrinDlg::OnEditChange(int id) {
    if (id != IDC_FILTER) return;
    std::string text;
    // Exchanges this one field. UpdateData(true) would run the whole DoDataExchange for a single
    // keystroke.
    DataExchange dx(*this, true);
    dx.Text(IDC_FILTER, text);
    FilterDeviceList(text);
    // Without a filter the status line is the flow's own again.
    if (text.empty()) ShowStatus();
}

void CKevrinDlg::ShowStatus() { UpdateData(false); }

void CKevrinDlg::OnSysCommand(unsigned id) {
    switch (id & 0xFFF0) {
        case IDM_ABOUTBOX: {
            CAboutDlg about(this);
            about.m_strStorePath = Memory().Path();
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
        case IDM_COMPARE_LIST:
            OnCompareWithList();
            break;
        case IDM_STOP_COMPARING:
            StopComparing();
            break;
        case IDM_COMPARE_LAST_SCAN:
            CompareWithLastScan();
            break;
        case IDM_DEVICE_HISTORY:
            OnDeviceHistory();
            break;
        default:
            break;
    }
}

void CKevrinDlg::OnContextMenu() {
    const bool selected = !ListSelectedRows(IDC_LIST_DEVICES).empty();
    const bool listed = ListRowCount(IDC_LIST_DEVICES) > 0;
    // A search is a scan: it waits, like the Scan button, until no job runs.
    EnableMenuEntry(IDM_SEARCH_ADDRESSES, !JobRunning() && !m_bFillPending);
    EnableMenuEntry(IDM_COPY, selected);
    EnableMenuEntry(IDM_COPY_ALL, listed);
    EnableMenuEntry(IDM_EXPORT_LIST, listed);
    EnableMenuEntry(IDM_OPEN_WEB_PAGE, SelectedRecord().has_value());
    EnableMenuEntry(IDM_STOP_COMPARING, Comparing());
    if (Memory().Enabled()) EnableMenuEntry(IDM_DEVICE_HISTORY, SelectedRecord().has_value());
}

void CKevrinDlg::OnSearchAddresses() {
    // The menu entry's state is set in OnContextMenu, and a job may begin after that, so the same
    // condition is tested again here.
    if (JobRunning() || m_bFillPending) return;
    CDlgSearchAddresses dialog(this);
    dialog.m_strTargets = ReadSetting(SEARCH_TARGETS_SETTING);
    // OK with no targets starts nothing and leaves the remembered line alone. Passed on, an empty
    // list would start the ordinary scan, as OnScan does.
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
        for (const int row : ListSelectedRows(IDC_LIST_DEVICES)) {
            // The row numbers come from the control and the count from the model, so a number past
            // the model's end is dropped before it is used as an index.
            if (row < m_deviceList.ShownCount()) rows.push_back(m_deviceList.ShownTexts(row));
        }
        return rows;
    }
    // "All rows" means the shown ones: rows hidden by a filter are neither copied nor exported.
    const int count = m_deviceList.ShownCount();
    rows.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row) rows.push_back(m_deviceList.ShownTexts(row));
    return rows;
}

void CKevrinDlg::OnCopy(bool allRows) {
    const std::vector<DeviceRowTexts> rows = ListedRows(allRows);
    // With nothing to copy, the clipboard keeps its present content.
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
        if (!file) {
            ShowMessageBox(this, "Cannot write " + path, "Error", MessageBoxIcon::Error);
        } else {
            // The dialog may have added the extension: this is the name to look for. No period
            // after it, as after the addresses in the other texts.
            m_strStatus = "Exported " + std::to_string(rows.size()) +
                          (rows.size() == 1 ? " device to " : " devices to ") + DisplayCell(path);
            ShowStatus();
        }
    }
    RescanIfDue();
}

void CKevrinDlg::OnCompareWithList() {
    std::string path;
    ++m_nOpenDialogs;
    const bool chosen = ShowFileOpenDialog(this, "", &path);
    --m_nOpenDialogs;
    if (chosen) {
        std::string text;
        std::vector<EarlierDevice> earlier;
        // The first failure stays in why and the later steps are skipped. StartComparing is
        // reached only when both reading and parsing succeeded, so a bad file leaves a comparison
        // already running as it was.
        std::string why = ReadCheckedTextFile(path, MAX_EARLIER_LIST_BYTES, &text);
        if (why.empty()) ReadEarlierList(text, &earlier, &why);
        if (why.empty()) {
            StartComparing(std::move(earlier));
        } else {
            // The reason may quote the file: shown, never interpreted.
            ShowMessageBox(this, "Cannot compare with " + path + ": " + DisplayCell(why), "Error",
                           MessageBoxIcon::Error);
        }
    }
    RescanIfDue();
}

void CKevrinDlg::OnDeviceHistory() {
    const std::optional<DeviceRecord> record = SelectedRecord();
    if (!record || !Memory().Enabled()) return;
    const bool byMac = RecordHasMac(*record);
    const std::uint32_t deviceAddress = record->deviceAddress;  // the record is packed
    const std::string key = byMac ? MacText(record->mac) : DottedAddress(deviceAddress);
    const std::string device = MakeDeviceRowTexts(*record)[0] + " (" + key + ")";
    Memory().Post(Handle(),
                  [this, key, byMac, device](Store* store,
                                             const std::string& problem) -> StoreRecorder::Reply {
                      auto rows = std::make_shared<std::vector<std::vector<std::string>>>();
                      std::string why = store == nullptr ? problem : std::string();
                      if (store != nullptr) {
                          const DeviceHistory history = store->History(key, byMac, &why);
                          *rows = HistoryCells(HistoryTimeline(history));
                          rows->erase(rows->begin());  // the headings are the list's own
                      }
                      return [this, rows, why, device, key] {
                          if (!why.empty()) {
                              ShowMessageBox(this, "No history of " + key + ": " + DisplayCell(why),
                                             "Device history", MessageBoxIcon::Error);
                              return;
                          }
                          CDlgDeviceHistory dialog(this);
                          dialog.m_strDevice = rows->empty()
                                                   ? "Nothing is remembered of " + device + "."
                                                   : "History of " + device + ":";
                          dialog.m_rows = std::move(*rows);
                          RunDialog(dialog);
                          RescanIfDue();
                      };
                  });
}

void CKevrinDlg::OnOpenWebPage() {
    const std::optional<DeviceRecord> record = SelectedRecord();
    if (!record) return;
    const std::uint32_t deviceAddress = record->deviceAddress;  // the record is packed
    const std::string url = "http://" + DottedAddress(deviceAddress) + "/";
    if (!OpenUrlInBrowser(url)) {
        ShowMessageBox(this, "No browser could be started for " + url, "Error",
                       MessageBoxIcon::Error);
    }
}

void CKevrinDlg::OnTimer(unsigned id) { OnFlowTimer(id); }

void CKevrinDlg::DeviceRowsInserted(int first, int count) {
    ListRowsInserted(IDC_LIST_DEVICES, first, count);
}

void CKevrinDlg::DeviceRowsReset(std::span<const std::uint64_t> selected) {
    // The list forgets its selection when its rows are read anew: the devices get it back at
    // their new rows, and one the filter hides has none to get it.
    ListRowsReset(IDC_LIST_DEVICES);
    if (selected.empty()) return;
    SelectListRows(IDC_LIST_DEVICES, m_deviceList.ShownRowsOf(selected));
}

void CKevrinDlg::DeviceRowsUpdated() { ListRowsUpdated(IDC_LIST_DEVICES); }

std::vector<std::uint64_t> CKevrinDlg::SelectedKeys() const {
    std::vector<std::uint64_t> keys;
    for (const int row : ListSelectedRows(IDC_LIST_DEVICES)) {
        std::uint64_t key = 0;
        // Rows for which the model has no key are left out, so fewer keys than selected rows may
        // come back.
        if (row < m_deviceList.ShownCount() && m_deviceList.ShownKey(row, &key)) {
            keys.push_back(key);
        }
    }
    return keys;
}

// Returns copies looked up by key in the device table, so a flow can go on with them after a new
// scan has cleared it. Keys the table does not hold are skipped, which is why callers count these
// records and not the selected rows.
std::vector<DeviceRecord> CKevrinDlg::SelectedRecords() const {
    std::vector<DeviceRecord> records;
    for (const std::uint64_t key : SelectedKeys()) {
        if (const DeviceRecord* record = m_devices.Find(key)) records.push_back(*record);
    }
    return records;
}

void CKevrinDlg::OnReboot() {
    std::vector<DeviceRecord> selected = SelectedRecords();
    if (selected.size() > 1) {
        std::string text = "Reboot these " + std::to_string(selected.size()) + " devices?\n";
        for (const DeviceRecord& record : selected) {
            const DeviceRowTexts texts = MakeDeviceRowTexts(record);
            // Appended piece by piece: GCC 12 warns falsely of an overlap in `"\n" + string`.
            text.append("\n").append(DisplayCell(texts[0])).append("  ").append(texts[3]);
            text.append("  ").append(texts[4]);
        }
        ++m_nOpenDialogs;
        const bool confirmed = ShowConfirmBox(this, text, "Reboot devices");
        --m_nOpenDialogs;
        if (confirmed) StartBatchReboot(std::move(selected));
        return;
    }
    CDlgReboot dialog(this, !SharedMacWarning().empty());
    RebootWith(dialog, IDOK);
}

void CKevrinDlg::OnSetAddress() {
    std::vector<DeviceRecord> selected = SelectedRecords();
    if (selected.size() > 1) {
        CDlgSetIpSequence dialog(this);
        dialog.m_devices = std::move(selected);
        for (std::size_t i = 0; i < m_devices.Size(); ++i)
            dialog.m_listed.push_back(m_devices.At(i));
        if (RunDialog(dialog) == IDOK) StartAddressSequence(std::move(dialog.m_jobs));
        return;
    }
    CDlgSetIPAddresses dialog(this, !SharedMacWarning().empty());
    SetAddressWith(dialog, IDOK);
}

void CKevrinDlg::OnUploadFirmware() {
    CDlgUploadFirmware dialog(this);
    // The selection is read before the dialog opens, so the upload goes to the devices selected
    // when the button was pressed.
    std::vector<DeviceRecord> selected = SelectedRecords();
    if (selected.size() > 1) {
        UploadToSeveralWith(dialog, IDOK, std::move(selected));
        return;
    }
    UploadWith(dialog, IDOK);
}

void CKevrinDlg::OnQuit() {
    if (MayClose()) EndDialog(IDOK);
}

void CKevrinDlg::OnOK() {
    if (MayClose()) CDialog::OnOK();
}

void CKevrinDlg::OnCancel() {
    if (MayClose()) CDialog::OnCancel();
}

void CKevrinDlg::EnableButtons(bool enable) {
    // Quit stays: closing during a job asks whether to stop it.
    constexpr int BUTTONS[] = {IDC_SCAN, IDC_REBOOT, IDC_SET_ADDRESS, IDC_UPLOAD};
    const int focused = FocusedItem();
    const bool onButton =
        std::find(std::begin(BUTTONS), std::end(BUTTONS), focused) != std::end(BUTTONS);
    if (!enable && onButton) m_focusBeforeJob = focused;
    for (int id : BUTTONS) EnableItem(id, enable);
    if (!enable) {
        // Qt moves the focus off a disabled button to the next control, the filter field, where
        // Return no longer means the button; Win32 leaves it nowhere.
        m_focusDuringJob = FocusedItem();
    } else if (m_focusBeforeJob != 0) {
        if (FocusedItem() == m_focusDuringJob) FocusItem(m_focusBeforeJob);
        m_focusBeforeJob = 0;
    }
}

void CKevrinDlg::ResetProgress() { ResetProgressBar(IDC_PROGRESS); }

int CKevrinDlg::ProgressPos() const { return ProgressBarPos(IDC_PROGRESS); }

void CKevrinDlg::SetProgressPos(int position) { SetProgressBarPos(IDC_PROGRESS, position); }

}  // namespace vantrel
