// The Set IP address dialog: reads the target and the new settings for the main window to send.
#include "ui/dlg_set_ip_addresses.h"

#include "ui/resources.h"

namespace vantrel {

CDlgSetIPAddresses::CDlgSetIPAddresses(CDialog* parent, bool sharedMac)
    : CCommandTargetDlg(sharedMac ? SET_IP_ADDRESSES_SHARED_MAC_DIALOG_TEMPLATE
                                  : SET_IP_ADDRESSES_DIALOG_TEMPLATE,
                        {IDC_SETIP_REMOTE_MAC, IDC_SETIP_REMOTE_IP, IDC_SETIP_REMOTE_PORT,
                         IDC_SETIP_ACROSS_ROUTER, IDC_SETIP_SHARED_MAC},
                        parent) {}

void CDlgSetIPAddresses::DoDataExchange(DataExchange& dx) {
    dx.UnsignedText(IDC_SETIP_REMOTE_PORT, m_remotePort);
    dx.Control(IDC_SETIP_REMOTE_PORT, m_editRemotePort);
    dx.IpAddress(IDC_SETIP_SUBNET, m_setSubnet);
    dx.Control(IDC_SETIP_SUBNET, m_ctrlSetSubnet);
    dx.Text(IDC_SETIP_REMOTE_MAC, m_strMac);
    dx.Control(IDC_SETIP_REMOTE_MAC, m_editMac);
    dx.IpAddress(IDC_SETIP_REMOTE_IP, m_remoteIp);
    dx.Control(IDC_SETIP_REMOTE_IP, m_ctrlRemoteIp);
    dx.Check(IDC_SETIP_USE_DHCP, m_checkUseDhcp);
    dx.Check(IDC_SETIP_ACROSS_ROUTER, m_checkAcrossRouter);
    dx.Control(IDC_SETIP_ACROSS_ROUTER, m_btnAcrossRouter);
    dx.IpAddress(IDC_SETIP_NEW_IP, m_setIp);
    dx.Control(IDC_SETIP_NEW_IP, m_ctrlSetIp);
    dx.IpAddress(IDC_SETIP_GATEWAY, m_setGateway);
    dx.Control(IDC_SETIP_GATEWAY, m_ctrlSetGateway);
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

// The box is read when Set is pressed; ticking it changes no other field.
void CDlgSetIPAddresses::OnUseDhcp() {}

void CDlgSetIPAddresses::OnCommand(int id) {
    if (id == IDC_SETIP_SET) OnSet();
    if (id == IDC_SETIP_USE_DHCP) OnUseDhcp();
    OnTargetCommand(id);
}

void CDlgSetIPAddresses::OnOK() { OnSet(); }

void CDlgSetIPAddresses::OnSet() {
    // A refused port has shown its message: nothing is sent, and no value read before it may
    // stand in for what the fields show.
    if (!UpdateData(true)) return;
    if (!TakeTarget()) return;
    m_newAddress = m_setIp;
    m_subnetMask = m_setSubnet;
    m_gateway = m_setGateway;
    m_useDhcp = m_checkUseDhcp;
    EndDialog(IDOK);
}

}  // namespace vantrel
