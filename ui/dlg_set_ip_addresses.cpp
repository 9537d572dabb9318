// The Set IP address dialog: reads the target and the new settings for the main window to send.
#include "ui/dlg_set_ip_addresses.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <cstring>

#include "commands/mac_text.h"
#include "net/address_text.h"
#include "net/management_packets.h"
#include "platform/qt/data_exchange.h"
#include "platform/qt/ip_address_edit.h"
#include "platform/qt/message_box.h"
#include "ui/resources.h"

namespace vantrel {

CDlgSetIPAddresses::CDlgSetIPAddresses(QWidget* parent)
    : CDialog(SET_IP_ADDRESSES_DIALOG_TEMPLATE, parent) {
    if (auto* port = Item<QLineEdit>(IDC_SETIP_REMOTE_PORT)) {
        port->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), port));
    }
    if (auto* across = Item<QCheckBox>(IDC_SETIP_ACROSS_ROUTER)) {
        QObject::connect(across, &QCheckBox::clicked, this, [this] { OnAcrossRouter(); });
    }
    if (auto* dhcp = Item<QCheckBox>(IDC_SETIP_USE_DHCP)) {
        QObject::connect(dhcp, &QCheckBox::clicked, this, [this] { OnUseDhcp(); });
    }
}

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
    // A device from the list was found on a local network: its MAC reaches it.
    if (m_remoteIp != 0) m_btnAcrossRouter->setEnabled(false);
    UpdateData(true);
    EnableTargetFields();
    return true;
}

void CDlgSetIPAddresses::EnableTargetFields() {
    m_editMac->setEnabled(!m_checkAcrossRouter);
    m_ctrlRemoteIp->setEnabled(m_checkAcrossRouter);
    m_editRemotePort->setEnabled(m_checkAcrossRouter);
}

void CDlgSetIPAddresses::OnAcrossRouter() {
    // Even when the exchange refuses the port, the fields follow the box as it is shown.
    if (!UpdateData(true)) m_checkAcrossRouter = m_btnAcrossRouter->isChecked();
    EnableTargetFields();
}

// The box is read when Set is pressed; ticking it changes no other field.
void CDlgSetIPAddresses::OnUseDhcp() {}

void CDlgSetIPAddresses::OnCommand(int id) {
    if (id == IDC_SETIP_SET) OnSet();
}

void CDlgSetIPAddresses::OnOK() { OnSet(); }

void CDlgSetIPAddresses::OnSet() {
    // A refused port has shown its message: nothing is sent, and no value read before it may
    // stand in for what the fields show.
    if (!UpdateData(true)) return;
    if (m_checkAcrossRouter) {
        std::memset(m_mac, 0, sizeof(m_mac));
        m_address = m_remoteIp;
        m_port = static_cast<std::uint16_t>(m_remotePort);
    } else {
        std::uint8_t mac[6] = {};
        const MacTextResult result = ParseMacText(m_strMac, mac);
        if (result != MacTextResult::Ok) {
            ShowMessageBox(this, MacTextError(result), "Error", MessageBoxIcon::Error);
            return;
        }
        std::memcpy(m_mac, mac, sizeof(m_mac));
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

}  // namespace vantrel
