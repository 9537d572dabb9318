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

CKevrinDlg::CKevrinDlg() : CDialog(MAIN_DIALOG_TEMPLATE) { m_extraStyle = WS_MINIMIZEBOX; }

CKevrinDlg::~CKevrinDlg() = default;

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

void CKevrinDlg::OnCommand(int id) { OnFlowCommand(id); }

void CKevrinDlg::OnWindowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    OnFlowMessage(msg, wParam, lParam);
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

void CKevrinDlg::OnTimer(unsigned id) { OnFlowTimer(id); }

void CKevrinDlg::ClearDeviceList() { SendMessageA(m_listDevices, LVM_DELETEALLITEMS, 0, 0); }

void CKevrinDlg::FillDeviceList() {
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
        node = next;
        // A row the list refused (out of memory) takes no place: the next one goes where it
        // would have been, and no sub-item text lands on row -1.
        if (index < 0) continue;
        for (std::size_t column = 1; column < texts.size(); ++column) {
            cell = Utf16(DisplayCell(texts[column]));
            LVITEMW sub{};
            sub.iSubItem = static_cast<int>(column);
            sub.pszText = cell.data();
            SendMessageW(m_listDevices, LVM_SETITEMTEXTW, index, reinterpret_cast<LPARAM>(&sub));
        }
        ++row;
    }
    SendMessageW(m_listDevices, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(m_listDevices, nullptr, TRUE);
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
    const HWND focus = GetFocus();
    const HWND buttons[] = {m_btnScan, m_btnReboot, m_btnSetAddress, m_btnUpload, m_btnQuit};
    // Windows leaves the focus on a button it disables, where no key reaches anything: it
    // moves to the list, as it would with a Tab.
    if (!enable && std::find(std::begin(buttons), std::end(buttons), focus) != std::end(buttons)) {
        SendMessageA(GetSafeHwnd(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(m_listDevices), TRUE);
    }
    for (HWND button : buttons) EnableWindow(button, enable ? TRUE : FALSE);
}

void CKevrinDlg::ResetProgress() {
    SendMessageA(m_progress, PBM_SETRANGE32, 0, 100);
    SetProgressPos(0);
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
