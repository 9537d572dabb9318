// The main window's handlers: the scan flow, and the reboot and set-address flows to the senders.
#include "ui/kevrin_dlg.h"

#include <arpa/inet.h>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <fstream>

#include "commands/reboot_sender.h"
#include "discovery/device_table.h"
#include "net/address_text.h"
#include "platform/qt/data_exchange.h"
#include "platform/qt/file_dialog.h"
#include "platform/qt/message_box.h"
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

CKevrinDlg::CKevrinDlg(QWidget* parent)
    : CDialog(MAIN_DIALOG_TEMPLATE, parent),
      m_pScanner(std::make_unique<DeviceScanner>()),
      m_pAddressChanger(std::make_unique<AddressChanger>()),
      m_pUploader(std::make_unique<FirmwareUploader>()) {
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    if (auto* icon = Item<QLabel>(IDR_MAINFRAME)) {
        icon->setPixmap(LoadAppIcon().pixmap(icon->size()));
        icon->setScaledContents(true);
    }
}

CKevrinDlg::~CKevrinDlg() {
    // A window destroyed without its modal loop having ended still has its handle here.
    UnregisterWindow(Handle());
    m_pUploader.reset();
    m_pAddressChanger.reset();
    m_pScanner.reset();
    DeviceTableClear();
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
    if (!about.empty()) AppendSystemMenuEntry(IDM_ABOUTBOX, about, QKeySequence(Qt::Key_F1));
    m_actionSearch = AppendSystemMenuEntry(IDM_SEARCH_ADDRESSES, "&Search addresses...");
    m_actionCopy = AppendSystemMenuEntry(IDM_COPY, "&Copy", QKeySequence::Copy);
    m_actionCopyAll = AppendSystemMenuEntry(IDM_COPY_ALL, "Copy &all");
    m_actionExport = AppendSystemMenuEntry(IDM_EXPORT_LIST, "&Export list...");
    m_actionOpenWebPage = AppendSystemMenuEntry(IDM_OPEN_WEB_PAGE, "&Open web page");
    SetDialogIcon(LoadAppIcon());

    const int width = ColumnWidthFor(m_listDevices->contentsRect().width());
    m_listDevices->setColumnCount(static_cast<int>(DEVICE_LIST_HEADINGS.size()));
    QStringList headings;
    for (const char* heading : DEVICE_LIST_HEADINGS) headings << QString::fromUtf8(heading);
    m_listDevices->setHeaderLabels(headings);
    for (int column = 0; column < m_listDevices->columnCount(); ++column) {
        m_listDevices->setColumnWidth(column, width);
    }
    m_listDevices->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The list copies its current cell on Ctrl+C by itself; the window copies the whole row.
    m_listDevices->installEventFilter(this);

    if (StartSocketLibrary() != 0) {
        ShowMessageBox(this, SOCKET_LIBRARY_ERROR, "Error", MessageBoxIcon::Error);
        EndDialog(IDCANCEL);
        return true;
    }
    DeviceTableInit();
    m_btnQuit->setFocus();
    return true;
}

void CKevrinDlg::OnCommand(int id) {
    switch (id) {
        case IDC_SCAN:
            OnScan();
            break;
        case IDC_QUIT:
            OnQuit();
            break;
        case IDC_REBOOT:
            OnReboot();
            break;
        case IDC_SET_ADDRESS:
            OnSetAddress();
            break;
        case IDC_UPLOAD:
            OnUploadFirmware();
            break;
        default:
            break;
    }
    // A dialog has closed: a re-scan held back meanwhile may start now.
    RescanIfDue();
}

int CKevrinDlg::RunDialog(CDialog& dialog) {
    ++m_nOpenDialogs;
    const int result = dialog.DoModal();
    --m_nOpenDialogs;
    return result;
}

void CKevrinDlg::RescanIfDue() {
    if (!m_bRescanPending || JobRunning() || m_bFillPending || m_nOpenDialogs > 0) return;
    m_bRescanPending = false;
    OnScan();
}

void CKevrinDlg::OnWindowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    switch (msg) {
        case WM_SCAN_STARTED:
            OnScanStarted();
            break;
        case WM_SCAN_PROGRESS:
            OnScanProgress(wParam);
            break;
        case WM_SCAN_REPLIES_DROPPED:
            m_nDroppedReplies += lParam;
            break;
        case WM_SCAN_DONE:
            OnScanDone(lParam);
            break;
        case WM_FILL_DEVICE_LIST:
            OnFillDeviceList();
            break;
        case WM_SETADDR_STARTED:
            OnSetAddressStarted();
            break;
        case WM_SETADDR_PROGRESS:
            OnJobProgress(lParam);
            break;
        case WM_SETADDR_DONE:
            OnSetAddressDone(lParam);
            break;
        case WM_UPLOAD_STARTED:
            OnUploadStarted();
            break;
        case WM_UPLOAD_PROGRESS:
            OnJobProgress(lParam);
            break;
        case WM_UPLOAD_DONE:
            OnUploadDone(lParam);
            break;
        default:
            // WM_DEVICE_RECORD as a plain message, and anything unknown: nothing to do.
            break;
    }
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

void CKevrinDlg::contextMenuEvent(QContextMenuEvent* event) {
    const bool selected = SelectedRecord() != nullptr;
    const bool listed = m_listDevices->topLevelItemCount() > 0;
    // A search is a scan: it waits, like the Scan button, until no job runs.
    m_actionSearch->setEnabled(!JobRunning() && !m_bFillPending);
    m_actionCopy->setEnabled(selected);
    m_actionCopyAll->setEnabled(listed);
    m_actionExport->setEnabled(listed);
    m_actionOpenWebPage->setEnabled(selected);
    CDialog::contextMenuEvent(event);
    // The shortcut (Ctrl+C) works whatever the menu showed last.
    for (QAction* action :
         {m_actionSearch, m_actionCopy, m_actionCopyAll, m_actionExport, m_actionOpenWebPage}) {
        action->setEnabled(true);
    }
}

bool CKevrinDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_listDevices && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        OnCopy(false);
        return true;
    }
    return CDialog::eventFilter(watched, event);
}

void CKevrinDlg::OnSearchAddresses() {
    if (JobRunning() || m_bFillPending) return;
    // The line of the last search, remembered between runs.
    QSettings settings(QStringLiteral("Vantrel"), QStringLiteral("Vantrel"));
    const QString key = QStringLiteral("search/targets");
    CDlgSearchAddresses dialog(this);
    dialog.m_strTargets = settings.value(key).toString().toStdString();
    if (RunDialog(dialog) == IDOK && !dialog.m_targetsNet.empty()) {
        settings.setValue(key, QString::fromStdString(dialog.m_strTargets));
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
    for (int i = 0; i < m_listDevices->topLevelItemCount(); ++i) {
        const auto* record = reinterpret_cast<const DeviceRecord*>(
            m_listDevices->topLevelItem(i)->data(0, Qt::UserRole).value<quintptr>());
        rows.push_back(MakeDeviceRowTexts(*record));
    }
    return rows;
}

void CKevrinDlg::OnCopy(bool allRows) {
    const std::vector<DeviceRowTexts> rows = ListedRows(allRows);
    if (rows.empty()) return;
    QGuiApplication::clipboard()->setText(QString::fromStdString(DeviceRowsTabText(rows)));
}

void CKevrinDlg::OnExportList() {
    std::string path;
    ++m_nOpenDialogs;
    const bool chosen = ShowFileSaveDialog(
        this, "devices.csv", {"CSV (*.csv)", "JSON (*.json)", "All files (*)"}, &path);
    --m_nOpenDialogs;
    if (chosen) {
        const std::vector<DeviceRowTexts> rows = ListedRows(true);
        const bool json =
            path.size() >= 5 && QString::fromStdString(path.substr(path.size() - 5))
                                        .compare(QStringLiteral(".json"), Qt::CaseInsensitive) == 0;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << (json ? DeviceRowsJson(rows) : DeviceRowsCsv(rows));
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

void CKevrinDlg::OnTimer(unsigned id) {
    if (id == UPLOAD_DELAY_TIMER_ID) {
        KillTimer(UPLOAD_DELAY_TIMER_ID);
        StartUpload(m_pendingUpload);
        return;
    }
    if (id != RESCAN_TIMER_ID) return;
    KillTimer(RESCAN_TIMER_ID);
    m_bRescanPending = true;
    RescanIfDue();
}

void CKevrinDlg::OnScan() { StartScanFlow({}); }

void CKevrinDlg::StartScanFlow(const std::vector<std::uint32_t>& targetsNet) {
    // Rows go before the records they point to.
    m_listDevices->clear();
    DeviceTableClear();
    m_nScanSeconds = SCAN_SECONDS;
    m_bScanError = false;
    m_nDroppedReplies = 0;
    m_progress->setRange(0, 100);
    SetProgressPos(0);
    m_nRunningScans = m_pScanner->StartScan(Handle(), m_nScanSeconds, targetsNet);
    if (m_nRunningScans > 0) {
        EnableButtons(false);
        UpdateData(false);
    } else {
        m_nRunningScans = 0;
        m_strStatus = STATUS_SCAN_START_ERROR;
        UpdateData(false);
    }
}

void CKevrinDlg::OnScanStarted() {
    m_strStatus = STATUS_SCANNING;
    UpdateData(false);
}

void CKevrinDlg::OnScanProgress(std::uint32_t wParam) {
    const auto percent = static_cast<std::int32_t>(wParam);
    if (percent > m_progress->value()) SetProgressPos(percent);
}

void CKevrinDlg::OnScanDone(std::uint32_t lParam) {
    // A worker that failed early makes the scan an error even when the last one succeeded.
    if (lParam != 0) m_bScanError = true;
    if (--m_nRunningScans != 0) return;
    m_strStatus = m_bScanError ? STATUS_SCAN_ERROR : STATUS_SCAN_FINISHED;
    if (m_nDroppedReplies > 0)
        m_strStatus.append(" ").append(DroppedRepliesText(m_nDroppedReplies));
    SetProgressPos(100);
    EnableButtons(!JobRunning());
    UpdateData(false);
    m_bFillPending = true;
    PostWindowMessage(Handle(), WM_FILL_DEVICE_LIST, 0, 0);
}

void CKevrinDlg::OnFillDeviceList() {
    m_bFillPending = false;
    // A fill that a newer scan overtook would list that scan's first records twice.
    if (m_nRunningScans > 0) return;
    // Inserted at once: one insertion per row makes the view update itself per row, which with
    // thousands of devices holds the window's thread for a second.
    QList<QTreeWidgetItem*> items;
    for (DeviceTableNode* node = DeviceTableFirst(); node != nullptr;) {
        DeviceTableNode* next = node->next;
        const DeviceRowTexts texts = MakeDeviceRowTexts(*node->record);
        auto* item = new QTreeWidgetItem();
        for (std::size_t column = 0; column < texts.size(); ++column) {
            item->setText(static_cast<int>(column),
                          QString::fromStdString(DisplayCell(texts[column])));
        }
        item->setData(0, Qt::UserRole,
                      QVariant::fromValue(reinterpret_cast<quintptr>(node->record)));
        items.append(item);
        node = next;
    }
    m_listDevices->insertTopLevelItems(0, items);
    RescanIfDue();
}

void CKevrinDlg::OnJobProgress(std::uint32_t lParam) {
    SetProgressPos(static_cast<std::int32_t>(lParam));
    UpdateData(false);
}

const DeviceRecord* CKevrinDlg::SelectedRecord() const {
    const QList<QTreeWidgetItem*> selected = m_listDevices->selectedItems();
    if (selected.isEmpty()) return nullptr;
    return reinterpret_cast<const DeviceRecord*>(
        selected.first()->data(0, Qt::UserRole).value<quintptr>());
}

void CKevrinDlg::OnReboot() {
    CDlgReboot dialog(this);
    if (const DeviceRecord* record = SelectedRecord()) {
        std::memcpy(dialog.m_mac, record->mac, sizeof(dialog.m_mac));
        const std::uint32_t deviceAddress = record->deviceAddress;  // the record is packed
        dialog.m_address = ntohl(deviceAddress);
    }
    if (RunDialog(dialog) != IDOK) return;

    RebootSender sender;
    int result;
    std::string target;
    if (dialog.m_acrossRouter) {
        result = sender.RebootByIp(0, htonl(dialog.m_address));
        target = DottedAddress(htonl(dialog.m_address));
    } else {
        result = sender.RebootByMac(dialog.m_mac);
        target = MacText(dialog.m_mac);
    }
    m_strStatus = RebootStatusText(result == 0, target);
    UpdateData(false);
}

void CKevrinDlg::OnSetAddress() {
    CDlgSetIPAddresses dialog(this);
    if (const DeviceRecord* record = SelectedRecord()) {
        std::memcpy(dialog.m_mac, record->mac, sizeof(dialog.m_mac));
        const std::uint32_t deviceAddress = record->deviceAddress;  // the record is packed
        dialog.m_address = ntohl(deviceAddress);
        dialog.m_newAddress = dialog.m_address;
    }
    dialog.m_subnetMask = 0xFFFFFF00;  // 255.255.255.0
    if (RunDialog(dialog) != IDOK) return;

    m_progress->setRange(0, 100);
    SetProgressPos(0);
    int result;
    std::string target;
    if (dialog.m_acrossRouter) {
        result = m_pAddressChanger->SetAddressByIp(
            Handle(), 0, htonl(dialog.m_address), htonl(dialog.m_newAddress),
            htonl(dialog.m_subnetMask), htonl(dialog.m_gateway), dialog.m_useDhcp ? 1 : 0);
        target = DottedAddress(htonl(dialog.m_address));
    } else {
        result = m_pAddressChanger->SetAddressByMac(
            Handle(), dialog.m_mac, htonl(dialog.m_newAddress), htonl(dialog.m_subnetMask),
            htonl(dialog.m_gateway), dialog.m_useDhcp ? 1 : 0);
        target = MacText(dialog.m_mac);
    }
    if (result == -1) {
        m_strStatus = SetAddressSendErrorText(target);
    } else {
        // The waiter's WM_SETADDR_DONE gives them back.
        m_bSetAddressWaiting = true;
        EnableButtons(false);
    }
    UpdateData(false);
}

void CKevrinDlg::OnSetAddressStarted() {
    m_strStatus = STATUS_SETADDR_WAITING;
    UpdateData(false);
}

void CKevrinDlg::OnSetAddressDone(std::uint32_t lParam) {
    m_pAddressChanger->FinishSetAddress();
    m_bSetAddressWaiting = false;
    if (lParam == SETADDR_OK) {
        m_strStatus = STATUS_SETADDR_OK;
        // The device takes a moment to come back on its new address before a scan finds it.
        SetTimer(RESCAN_TIMER_ID, RESCAN_DELAY_MILLISECONDS);
    } else {
        m_strStatus = STATUS_SETADDR_ERROR;
    }
    SetProgressPos(100);
    EnableButtons(!JobRunning());
    UpdateData(false);
    RescanIfDue();
}

void CKevrinDlg::OnUploadFirmware() {
    const DeviceRecord* record = SelectedRecord();
    CDlgUploadFirmware dialog(this);
    if (record != nullptr) {
        const std::uint32_t deviceAddress = record->deviceAddress;  // the record is packed
        dialog.m_address = ntohl(deviceAddress);
    } else {
        dialog.m_address = m_uploadAddress;
    }
    const int result = RunDialog(dialog);
    // Also after Cancel: a device picked in the list is offered again next time.
    m_uploadAddress = dialog.m_address;
    if (result != IDOK) return;

    const PendingUpload upload{dialog.m_address, dialog.m_port, dialog.m_fileName};
    if (dialog.m_sendReboot == 0) {
        StartUpload(upload);
        return;
    }
    RebootSender sender;
    sender.RebootByIp(0, htonl(upload.addressHost));
    // The device needs a moment to drop into the state that takes the upload; the window keeps
    // painting meanwhile, with its buttons already taken by the upload.
    m_pendingUpload = upload;
    m_bUploadRunning = true;
    EnableButtons(false);
    SetTimer(UPLOAD_DELAY_TIMER_ID, UPLOAD_DELAY_MILLISECONDS);
}

void CKevrinDlg::StartUpload(const PendingUpload& upload) {
    const int started = m_pUploader->StartUpload(Handle(), htonl(upload.addressHost),
                                                 htons(upload.port), upload.fileName.c_str());
    m_progress->setRange(0, 100);
    SetProgressPos(0);
    if (started == -1) {
        m_strStatus = UploadStartErrorText(DottedAddress(htonl(upload.addressHost)));
        m_bUploadRunning = false;
        EnableButtons(!JobRunning());
    } else {
        // The worker's WM_UPLOAD_DONE gives them back.
        m_bUploadRunning = true;
        EnableButtons(false);
    }
    UpdateData(false);
    RescanIfDue();
}

void CKevrinDlg::OnUploadStarted() {
    m_strStatus = STATUS_UPLOADING;
    UpdateData(false);
}

void CKevrinDlg::OnUploadDone(std::uint32_t lParam) {
    SetProgressPos(100);
    m_strStatus = lParam == UPLOAD_OK ? STATUS_UPLOAD_OK : STATUS_UPLOAD_ERROR;
    m_bUploadRunning = false;
    EnableButtons(!JobRunning());
    UpdateData(false);
    RescanIfDue();
}

void CKevrinDlg::OnQuit() { EndDialog(IDOK); }

void CKevrinDlg::EnableButtons(bool enable) {
    for (QPushButton* button : {m_btnScan, m_btnReboot, m_btnSetAddress, m_btnUpload, m_btnQuit}) {
        button->setEnabled(enable);
    }
}

void CKevrinDlg::SetProgressPos(int position) {
    // Out of range shows as the nearest end, as the bar the templates were made for does.
    m_progress->setValue(std::clamp(position, m_progress->minimum(), m_progress->maximum()));
}

}  // namespace vantrel
