// The Windows build's main window and About box: the scan flow, and the reboot, set-address and
// upload flows to the senders, over a real list view, progress bar and system menu.
#include "ui/win32/kevrin_dlg.h"

#include <commctrl.h>
#include <winsock2.h>

#include <algorithm>
#include <cstring>

#include "commands/reboot_sender.h"
#include "discovery/device_table.h"
#include "net/address_text.h"
#include "platform/socket_library.h"
#include "ui/common/device_rows.h"
#include "ui/common/front_end.h"
#include "ui/resources.h"
#include "ui/win32/command_dlgs.h"

namespace vantrel {
namespace {

std::wstring Utf16(const std::string& utf8) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                            length);
    }
    return wide;
}

}  // namespace

CKevrinDlg::CKevrinDlg()
    : CDialog(MAIN_DIALOG_TEMPLATE),
      m_pScanner(std::make_unique<DeviceScanner>()),
      m_pAddressChanger(std::make_unique<AddressChanger>()),
      m_pUploader(std::make_unique<FirmwareUploader>()) {
    m_extraStyle = WS_MINIMIZEBOX;
}

CKevrinDlg::~CKevrinDlg() {
    // The window is gone by now (DoModal has returned): the workers find it so.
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
    if (!about.empty()) AppendSystemMenuEntry(IDM_ABOUTBOX, about);
    SetDialogIcon(IDR_MAINFRAME);

    RECT client{};
    GetClientRect(m_listDevices, &client);
    const int width = (client.right - client.left) / 5;
    for (std::size_t i = 0; i < DEVICE_LIST_HEADINGS.size(); ++i) {
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = const_cast<char*>(DEVICE_LIST_HEADINGS[i]);
        column.cx = width;
        column.iSubItem = static_cast<int>(i);
        SendMessageA(m_listDevices, LVM_INSERTCOLUMNA, i, reinterpret_cast<LPARAM>(&column));
    }

    if (StartSocketLibrary() != 0) {
        ShowMessageBox(GetSafeHwnd(), SOCKET_LIBRARY_ERROR, "Error", MessageBoxIcon::Error);
        EndDialog(IDCANCEL);
        return true;
    }
    DeviceTableInit();
    SetFocus(m_btnQuit);
    return false;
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
        case WM_UPLOAD_PROGRESS:
            OnJobProgress(lParam);
            break;
        case WM_SETADDR_DONE:
            OnSetAddressDone(lParam);
            break;
        case WM_UPLOAD_STARTED:
            OnUploadStarted();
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
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        RunDialog(about);
        RescanIfDue();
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

void CKevrinDlg::OnScan() {
    // Rows go before the records they point to.
    SendMessageA(m_listDevices, LVM_DELETEALLITEMS, 0, 0);
    DeviceTableClear();
    m_nScanSeconds = SCAN_SECONDS;
    m_bScanError = false;
    m_nDroppedReplies = 0;
    SendMessageA(m_progress, PBM_SETRANGE32, 0, 100);
    SetProgressPos(0);
    m_nRunningScans = m_pScanner->StartScan(Handle(), m_nScanSeconds);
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
    if (percent > ProgressPos()) SetProgressPos(percent);
}

void CKevrinDlg::OnScanDone(std::uint32_t lParam) {
    // A worker that failed early makes the scan an error even when the last one succeeded.
    if (lParam != 0) m_bScanError = true;
    if (--m_nRunningScans != 0) return;
    m_strStatus = m_bScanError ? STATUS_SCAN_ERROR : STATUS_SCAN_FINISHED;
    if (m_nDroppedReplies > 0) {
        m_strStatus.append(" ").append(DroppedRepliesText(m_nDroppedReplies));
    }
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
    // One redraw for all rows: thousands of devices would otherwise hold the thread a second.
    SendMessageW(m_listDevices, WM_SETREDRAW, FALSE, 0);
    int row = 0;
    for (DeviceTableNode* node = DeviceTableFirst(); node != nullptr;) {
        DeviceTableNode* next = node->next;
        const DeviceRowTexts texts = MakeDeviceRowTexts(*node->record);
        // The row texts are UTF-8, as the Qt list takes them; the list view's are UTF-16.
        std::wstring cell = Utf16(DisplayCell(texts[0]));
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = row;
        item.pszText = cell.data();
        item.lParam = reinterpret_cast<LPARAM>(node->record);
        const int index = static_cast<int>(
            SendMessageW(m_listDevices, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        for (std::size_t column = 1; column < texts.size(); ++column) {
            cell = Utf16(DisplayCell(texts[column]));
            LVITEMW sub{};
            sub.iSubItem = static_cast<int>(column);
            sub.pszText = cell.data();
            SendMessageW(m_listDevices, LVM_SETITEMTEXTW, index, reinterpret_cast<LPARAM>(&sub));
        }
        ++row;
        node = next;
    }
    SendMessageW(m_listDevices, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(m_listDevices, nullptr, TRUE);
    RescanIfDue();
}

void CKevrinDlg::OnJobProgress(std::uint32_t lParam) {
    SetProgressPos(static_cast<std::int32_t>(lParam));
    UpdateData(false);
}

const DeviceRecord* CKevrinDlg::SelectedRecord() const {
    const int selected =
        static_cast<int>(SendMessageA(m_listDevices, LVM_GETNEXTITEM, -1, LVNI_SELECTED));
    if (selected < 0) return nullptr;
    LVITEMA item{};
    item.mask = LVIF_PARAM;
    item.iItem = selected;
    if (!SendMessageA(m_listDevices, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) {
        return nullptr;
    }
    return reinterpret_cast<const DeviceRecord*>(item.lParam);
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

    SendMessageA(m_progress, PBM_SETRANGE32, 0, 100);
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
    SendMessageA(m_progress, PBM_SETRANGE32, 0, 100);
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
    const HWND focus = GetFocus();
    const HWND buttons[] = {m_btnScan, m_btnReboot, m_btnSetAddress, m_btnUpload, m_btnQuit};
    // Windows leaves the focus on a button it disables, where no key reaches anything: it
    // moves to the list, as it would with a Tab.
    if (!enable && std::find(std::begin(buttons), std::end(buttons), focus) != std::end(buttons)) {
        SendMessageA(GetSafeHwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(m_listDevices), TRUE);
    }
    for (HWND button : buttons) EnableWindow(button, enable ? TRUE : FALSE);
}

void CKevrinDlg::SetProgressPos(int position) {
    // Out of range shows as the nearest end, as the bar does by itself.
    SendMessageA(m_progress, PBM_SETPOS, static_cast<WPARAM>(std::clamp(position, 0, 100)), 0);
}

int CKevrinDlg::ProgressPos() const {
    return static_cast<int>(SendMessageA(m_progress, PBM_GETPOS, 0, 0));
}

// ---- About box --------------------------------------------------------------------------------

CAboutDlg::CAboutDlg(CDialog* parent) : CDialog(ABOUT_DIALOG_TEMPLATE, parent) {}

bool CAboutDlg::OnInitDialog() {
    SetDialogIcon(IDR_MAINFRAME);
    m_strVersion = "Vantrel, ver. 3.3";
    UpdateData(false);
    return true;
}

void CAboutDlg::DoDataExchange(DataExchange& dx) { dx.Text(IDC_VERSION, m_strVersion); }

}  // namespace vantrel
