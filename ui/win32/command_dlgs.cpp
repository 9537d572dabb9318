// The Windows build's Reboot, Set IP address and Upload firmware dialogs: they read the target
// (and the new settings, or the file) for the main window, which sends.
#include "ui/win32/command_dlgs.h"

#include <sys/stat.h>

#include <cstring>

#include "commands/mac_text.h"
#include "net/address_text.h"
#include "net/management_packets.h"
#include "ui/common/front_end.h"
#include "ui/common/scan_targets.h"
#include "ui/resources.h"

namespace vantrel {
namespace {

constexpr const char* WHITE_SPACE = " \t\n\v\f\r";

std::string Trimmed(const std::string& text) {
    std::string s = text;
    s.erase(s.find_last_not_of(WHITE_SPACE) + 1);
    s.erase(0, s.find_first_not_of(WHITE_SPACE));
    return s;
}

// The port field takes digits only, as the Qt dialogs' validator lets through.
void DigitsOnly(HWND edit) {
    SetWindowLongPtrA(edit, GWL_STYLE, GetWindowLongPtrA(edit, GWL_STYLE) | ES_NUMBER);
}

}  // namespace

// ---- The command target ------------------------------------------------------------------

CCommandTargetDlg::CCommandTargetDlg(const DialogTemplate& dialogTemplate, const TargetIds& ids,
                                     CDialog* parent)
    : CDialog(dialogTemplate, parent), m_ids(ids) {}

void CCommandTargetDlg::ExchangeTarget(DataExchange& dx) {
    dx.UnsignedText(m_ids.port, m_remotePort);
    dx.Control(m_ids.port, m_editRemotePort);
    dx.Text(m_ids.mac, m_strMac);
    dx.Control(m_ids.mac, m_editMac);
    dx.IpAddress(m_ids.remoteIp, m_remoteIp);
    dx.Control(m_ids.remoteIp, m_ctrlRemoteIp);
    dx.Check(m_ids.across, m_checkAcrossRouter);
    dx.Control(m_ids.across, m_btnAcrossRouter);
}

void CCommandTargetDlg::InitTargetValues() {
    m_strMac = MacText(m_mac);
    m_remoteIp = m_address;
    m_remotePort = m_port;
    m_checkAcrossRouter = m_acrossRouter;
    if (m_remotePort == 0) m_remotePort = MANAGEMENT_PORT;
}

void CCommandTargetDlg::InitTargetControls() {
    DigitsOnly(m_editRemotePort);
    if (m_remoteIp != 0) EnableWindow(m_btnAcrossRouter, FALSE);
    UpdateData(true);
    EnableTargetFields();
}

void CCommandTargetDlg::EnableTargetFields() {
    EnableWindow(m_editMac, m_checkAcrossRouter ? FALSE : TRUE);
    EnableWindow(m_ctrlRemoteIp, m_checkAcrossRouter ? TRUE : FALSE);
    EnableWindow(m_editRemotePort, m_checkAcrossRouter ? TRUE : FALSE);
}

bool CCommandTargetDlg::OnTargetCommand(int id) {
    if (id != m_ids.across) return false;
    // Even when the exchange refuses the port, the fields follow the box as it is shown.
    if (!UpdateData(true)) m_checkAcrossRouter = IsDlgButtonChecked(GetSafeHwnd(), id) != 0;
    EnableTargetFields();
    return true;
}

bool CCommandTargetDlg::TakeTarget() {
    if (m_checkAcrossRouter) {
        if (const std::string why = ImpossibleTargetReasonHost(m_remoteIp); !why.empty()) {
            ShowMessageBox(GetSafeHwnd(), why, "Error", MessageBoxIcon::Error);
            return false;
        }
        std::memset(m_mac, 0, sizeof(m_mac));
        m_address = m_remoteIp;
        m_port = static_cast<std::uint16_t>(m_remotePort);
    } else {
        std::uint8_t mac[6] = {};
        const MacTextResult result = ParseMacText(m_strMac, mac);
        if (result != MacTextResult::Ok) {
            ShowMessageBox(GetSafeHwnd(), MacTextError(result), "Error", MessageBoxIcon::Error);
            return false;
        }
        std::memcpy(m_mac, mac, sizeof(m_mac));
        m_address = 0;
        m_port = 0;
    }
    m_acrossRouter = m_checkAcrossRouter;
    return true;
}

// ---- Reboot -----------------------------------------------------------------------------------

CDlgReboot::CDlgReboot(CDialog* parent)
    : CCommandTargetDlg(REBOOT_DIALOG_TEMPLATE,
                        {IDC_REBOOT_REMOTE_MAC, IDC_REBOOT_REMOTE_IP, IDC_REBOOT_REMOTE_PORT,
                         IDC_REBOOT_ACROSS_ROUTER},
                        parent) {}

void CDlgReboot::DoDataExchange(DataExchange& dx) { ExchangeTarget(dx); }

bool CDlgReboot::OnInitDialog() {
    InitTargetValues();
    UpdateData(false);
    InitTargetControls();
    return true;
}

void CDlgReboot::OnCommand(int id) {
    if (id == IDC_REBOOT_SEND) OnSend();
    OnTargetCommand(id);
}

void CDlgReboot::OnOK() { OnSend(); }

void CDlgReboot::OnSend() {
    // A refused port has shown its message: no command, and no value read before it may stand
    // in for what the fields show.
    if (!UpdateData(true)) return;
    if (!TakeTarget()) return;
    EndDialog(IDOK);
}

// ---- Set IP address ---------------------------------------------------------------------------

CDlgSetIPAddresses::CDlgSetIPAddresses(CDialog* parent)
    : CCommandTargetDlg(SET_IP_ADDRESSES_DIALOG_TEMPLATE,
                        {IDC_SETIP_REMOTE_MAC, IDC_SETIP_REMOTE_IP, IDC_SETIP_REMOTE_PORT,
                         IDC_SETIP_ACROSS_ROUTER},
                        parent) {}

void CDlgSetIPAddresses::DoDataExchange(DataExchange& dx) {
    ExchangeTarget(dx);
    dx.IpAddress(IDC_SETIP_SUBNET, m_setSubnet);
    dx.Check(IDC_SETIP_USE_DHCP, m_checkUseDhcp);
    dx.IpAddress(IDC_SETIP_NEW_IP, m_setIp);
    dx.IpAddress(IDC_SETIP_GATEWAY, m_setGateway);
}

bool CDlgSetIPAddresses::OnInitDialog() {
    InitTargetValues();
    m_setIp = m_newAddress;
    m_setSubnet = m_subnetMask;
    m_setGateway = m_gateway;
    m_checkUseDhcp = m_useDhcp;
    UpdateData(false);
    InitTargetControls();
    return true;
}

void CDlgSetIPAddresses::OnCommand(int id) {
    if (id == IDC_SETIP_SET) OnSet();
    // Ticking "use DHCP" changes no other field: the box is read when Set is pressed.
    OnTargetCommand(id);
}

void CDlgSetIPAddresses::OnOK() { OnSet(); }

void CDlgSetIPAddresses::OnSet() {
    // A refused port has shown its message: no command, and no value read before it may stand
    // in for what the fields show.
    if (!UpdateData(true)) return;
    if (!TakeTarget()) return;
    m_newAddress = m_setIp;
    m_subnetMask = m_setSubnet;
    m_gateway = m_setGateway;
    m_useDhcp = m_checkUseDhcp;
    EndDialog(IDOK);
}

// ---- Upload firmware --------------------------------------------------------------------------

CDlgUploadFirmware::CDlgUploadFirmware(CDialog* parent)
    : CDialog(UPLOAD_FIRMWARE_DIALOG_TEMPLATE, parent) {}

void CDlgUploadFirmware::DoDataExchange(DataExchange& dx) {
    dx.UnsignedText(IDC_UPLOAD_REMOTE_PORT, m_remotePort);
    dx.Check(IDC_UPLOAD_SEND_REBOOT, m_checkSendReboot);
    dx.IpAddress(IDC_UPLOAD_REMOTE_IP, m_remoteIp);
    dx.Text(IDC_UPLOAD_FILE_NAME, m_strFileName);
}

bool CDlgUploadFirmware::OnInitDialog() {
    m_remoteIp = m_address;
    m_remotePort = m_port;
    m_strFileName = m_fileName;
    if (m_remotePort == 0) m_remotePort = TFTP_DEFAULT_PORT;
    // Ticked at every opening, whatever the caller asked for.
    m_checkSendReboot = true;
    UpdateData(false);
    DigitsOnly(GetDlgItem(IDC_UPLOAD_REMOTE_PORT));
    SetFocus(GetDlgItem(IDC_UPLOAD_START));
    return false;
}

void CDlgUploadFirmware::OnCommand(int id) {
    if (id == IDC_UPLOAD_BROWSE) OnBrowse();
    if (id == IDC_UPLOAD_START) OnUpload();
}

void CDlgUploadFirmware::OnOK() { OnUpload(); }

void CDlgUploadFirmware::OnBrowse() {
    // A refused port has shown its message; the fields keep what was typed.
    if (!UpdateData(true)) return;
    std::string path;
    if (ShowFileOpenDialog(GetSafeHwnd(), "*.bin", &path)) m_strFileName = path;
    UpdateData(false);
}

void CDlgUploadFirmware::OnUpload() {
    // A refused port has shown its message: no upload, and no value read before it may stand
    // in for what the fields show.
    if (!UpdateData(true)) return;
    if (const std::string why = ImpossibleTargetReasonHost(m_remoteIp); !why.empty()) {
        ShowMessageBox(GetSafeHwnd(), why, "Error", MessageBoxIcon::Error);
        return;
    }
    m_strFileName = Trimmed(m_strFileName);
    // A folder passes: the uploader reports it as a file error.
    struct stat status {};
    if (m_strFileName.empty() || stat(m_strFileName.c_str(), &status) != 0) {
        ShowMessageBox(GetSafeHwnd(), FILE_NAME_ERROR, "Error", MessageBoxIcon::Information);
        return;
    }
    m_sendReboot = m_checkSendReboot ? 1 : 0;
    m_address = m_remoteIp;
    m_port = static_cast<std::uint16_t>(m_remotePort);
    m_fileName = m_strFileName;
    EndDialog(IDOK);
}

}  // namespace vantrel
