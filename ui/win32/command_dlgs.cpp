// The Windows build's Reboot, Set IP address and Upload firmware dialogs: they read the target
// (and the new settings, or the file) for the main window, which sends.
#include "ui/win32/command_dlgs.h"

#include <sys/stat.h>

#include <cstring>

#include "commands/mac_text.h"
#include "net/address_text.h"
#include "net/management_packets.h"
#include "ui/common/front_end.h"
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

// The fields of the target: the MAC without the router, the address and port across it.
void EnableTargetFields(HWND mac, HWND address, HWND port, bool acrossRouter) {
    EnableWindow(mac, acrossRouter ? FALSE : TRUE);
    EnableWindow(address, acrossRouter ? TRUE : FALSE);
    EnableWindow(port, acrossRouter ? TRUE : FALSE);
}

// Reads the MAC text for a command by MAC; shows the refusal and returns false when it is none.
bool ReadMac(HWND dialog, const std::string& text, std::uint8_t mac[6]) {
    std::uint8_t parsed[6] = {};
    const MacTextResult result = ParseMacText(text, parsed);
    if (result != MacTextResult::Ok) {
        ShowMessageBox(dialog, MacTextError(result), "Error", MessageBoxIcon::Error);
        return false;
    }
    std::memcpy(mac, parsed, 6);
    return true;
}

}  // namespace

// ---- Reboot -----------------------------------------------------------------------------------

CDlgReboot::CDlgReboot(CDialog* parent) : CDialog(REBOOT_DIALOG_TEMPLATE, parent) {}

void CDlgReboot::DoDataExchange(DataExchange& dx) {
    dx.UnsignedText(IDC_REBOOT_REMOTE_PORT, m_remotePort);
    dx.Control(IDC_REBOOT_REMOTE_PORT, m_editRemotePort);
    dx.Text(IDC_REBOOT_REMOTE_MAC, m_strMac);
    dx.Control(IDC_REBOOT_REMOTE_MAC, m_editMac);
    dx.IpAddress(IDC_REBOOT_REMOTE_IP, m_remoteIp);
    dx.Control(IDC_REBOOT_REMOTE_IP, m_ctrlRemoteIp);
    dx.Check(IDC_REBOOT_ACROSS_ROUTER, m_checkAcrossRouter);
    dx.Control(IDC_REBOOT_ACROSS_ROUTER, m_btnAcrossRouter);
}

bool CDlgReboot::OnInitDialog() {
    m_strMac = MacText(m_mac);
    m_remoteIp = m_address;
    m_remotePort = m_port;
    m_checkAcrossRouter = m_acrossRouter;
    if (m_remotePort == 0) m_remotePort = MANAGEMENT_PORT;
    UpdateData(false);
    DigitsOnly(m_editRemotePort);
    // A device from the list was found on a local network: its MAC reaches it.
    if (m_remoteIp != 0) EnableWindow(m_btnAcrossRouter, FALSE);
    UpdateData(true);
    EnableTargetFields(m_editMac, m_ctrlRemoteIp, m_editRemotePort, m_checkAcrossRouter);
    return true;
}

void CDlgReboot::OnCommand(int id) {
    if (id == IDC_REBOOT_SEND) OnSend();
    if (id == IDC_REBOOT_ACROSS_ROUTER) {
        // Even when the exchange refuses the port, the fields follow the box as it is shown.
        if (!UpdateData(true)) m_checkAcrossRouter = IsDlgButtonChecked(GetSafeHwnd(), id) != 0;
        EnableTargetFields(m_editMac, m_ctrlRemoteIp, m_editRemotePort, m_checkAcrossRouter);
    }
}

void CDlgReboot::OnOK() { OnSend(); }

void CDlgReboot::OnSend() {
    // A refused port has shown its message: no command, and no value read before it may stand
    // in for what the fields show.
    if (!UpdateData(true)) return;
    if (m_checkAcrossRouter) {
        std::memset(m_mac, 0, sizeof(m_mac));
        m_address = m_remoteIp;
        m_port = static_cast<std::uint16_t>(m_remotePort);
    } else {
        if (!ReadMac(GetSafeHwnd(), m_strMac, m_mac)) return;
        m_address = 0;
        m_port = 0;
    }
    m_acrossRouter = m_checkAcrossRouter;
    EndDialog(IDOK);
}

// ---- Set IP address ---------------------------------------------------------------------------

CDlgSetIPAddresses::CDlgSetIPAddresses(CDialog* parent)
    : CDialog(SET_IP_ADDRESSES_DIALOG_TEMPLATE, parent) {}

void CDlgSetIPAddresses::DoDataExchange(DataExchange& dx) {
    dx.UnsignedText(IDC_SETIP_REMOTE_PORT, m_remotePort);
    dx.Control(IDC_SETIP_REMOTE_PORT, m_editRemotePort);
    dx.IpAddress(IDC_SETIP_SUBNET, m_setSubnet);
    dx.Text(IDC_SETIP_REMOTE_MAC, m_strMac);
    dx.Control(IDC_SETIP_REMOTE_MAC, m_editMac);
    dx.IpAddress(IDC_SETIP_REMOTE_IP, m_remoteIp);
    dx.Control(IDC_SETIP_REMOTE_IP, m_ctrlRemoteIp);
    dx.Check(IDC_SETIP_USE_DHCP, m_checkUseDhcp);
    dx.Check(IDC_SETIP_ACROSS_ROUTER, m_checkAcrossRouter);
    dx.Control(IDC_SETIP_ACROSS_ROUTER, m_btnAcrossRouter);
    dx.IpAddress(IDC_SETIP_NEW_IP, m_setIp);
    dx.IpAddress(IDC_SETIP_GATEWAY, m_setGateway);
}

bool CDlgSetIPAddresses::OnInitDialog() {
    m_strMac = MacText(m_mac);
    m_remoteIp = m_address;
    m_remotePort = m_port;
    m_checkAcrossRouter = m_acrossRouter;
    m_setIp = m_newAddress;
    m_setSubnet = m_subnetMask;
    m_setGateway = m_gateway;
    m_checkUseDhcp = m_useDhcp;
    if (m_remotePort == 0) m_remotePort = MANAGEMENT_PORT;
    UpdateData(false);
    DigitsOnly(m_editRemotePort);
    // A device from the list was found on a local network: its MAC reaches it.
    if (m_remoteIp != 0) EnableWindow(m_btnAcrossRouter, FALSE);
    UpdateData(true);
    EnableTargetFields(m_editMac, m_ctrlRemoteIp, m_editRemotePort, m_checkAcrossRouter);
    return true;
}

void CDlgSetIPAddresses::OnCommand(int id) {
    if (id == IDC_SETIP_SET) OnSet();
    // Ticking "use DHCP" changes no other field: the box is read when Set is pressed.
    if (id == IDC_SETIP_ACROSS_ROUTER) {
        // Even when the exchange refuses the port, the fields follow the box as it is shown.
        if (!UpdateData(true)) m_checkAcrossRouter = IsDlgButtonChecked(GetSafeHwnd(), id) != 0;
        EnableTargetFields(m_editMac, m_ctrlRemoteIp, m_editRemotePort, m_checkAcrossRouter);
    }
}

void CDlgSetIPAddresses::OnOK() { OnSet(); }

void CDlgSetIPAddresses::OnSet() {
    // A refused port has shown its message: no command, and no value read before it may stand
    // in for what the fields show.
    if (!UpdateData(true)) return;
    if (m_checkAcrossRouter) {
        std::memset(m_mac, 0, sizeof(m_mac));
        m_address = m_remoteIp;
        m_port = static_cast<std::uint16_t>(m_remotePort);
    } else {
        if (!ReadMac(GetSafeHwnd(), m_strMac, m_mac)) return;
        m_address = 0;
        m_port = 0;
    }
    m_acrossRouter = m_checkAcrossRouter;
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
