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

CKevrinDlg::CKevrinDlg(QWidget* parent) : CDialog(MAIN_DIALOG_TEMPLATE, parent) {
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    if (auto* icon = Item<QLabel>(IDR_MAINFRAME)) {
        icon->setPixmap(LoadAppIcon().pixmap(icon->size()));
        icon->setScaledContents(true);
    }
}

CKevrinDlg::~CKevrinDlg() {
    // A window destroyed without its modal loop having ended still has its handle here.
    UnregisterWindow(Handle());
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

void CKevrinDlg::OnTimer(unsigned id) { OnFlowTimer(id); }

void CKevrinDlg::ClearDeviceList() { m_listDevices->clear(); }

void CKevrinDlg::FillDeviceList() {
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
}

const DeviceRecord* CKevrinDlg::SelectedRecord() const {
    const QList<QTreeWidgetItem*> selected = m_listDevices->selectedItems();
    if (selected.isEmpty()) return nullptr;
    return reinterpret_cast<const DeviceRecord*>(
        selected.first()->data(0, Qt::UserRole).value<quintptr>());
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
    for (QPushButton* button : {m_btnScan, m_btnReboot, m_btnSetAddress, m_btnUpload, m_btnQuit}) {
        button->setEnabled(enable);
    }
}

void CKevrinDlg::ResetProgress() {
    m_progress->setRange(0, 100);
    SetProgressPos(0);
}

int CKevrinDlg::ProgressPos() const { return m_progress->value(); }

void CKevrinDlg::SetProgressPos(int position) {
    // Out of range shows as the nearest end, as the bar the templates were made for does.
    m_progress->setValue(std::clamp(position, m_progress->minimum(), m_progress->maximum()));
}

}  // namespace vantrel
