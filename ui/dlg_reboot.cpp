// The Reboot dialog: reads the target and hands it back to the main window, which sends.
#include "ui/dlg_reboot.h"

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

CDlgReboot::CDlgReboot(QWidget* parent) : CDialog(REBOOT_DIALOG_TEMPLATE, parent) {
    if (auto* port = Item<QLineEdit>(IDC_REBOOT_REMOTE_PORT)) {
        port->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), port));
    }
    if (auto* across = Item<QCheckBox>(IDC_REBOOT_ACROSS_ROUTER)) {
        QObject::connect(across, &QCheckBox::clicked, this, [this] { OnAcrossRouter(); });
    }
}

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
    // A device from the list was found on a local network: its MAC reaches it.
    if (m_remoteIp != 0) m_btnAcrossRouter->setEnabled(false);
    UpdateData(true);
    EnableTargetFields();
    return true;
}

void CDlgReboot::EnableTargetFields() {
    m_editMac->setEnabled(!m_checkAcrossRouter);
    m_ctrlRemoteIp->setEnabled(m_checkAcrossRouter);
    m_editRemotePort->setEnabled(m_checkAcrossRouter);
}

void CDlgReboot::OnAcrossRouter() {
    // Even when the exchange refuses the port, the fields follow the box as it is shown.
    if (!UpdateData(true)) m_checkAcrossRouter = m_btnAcrossRouter->isChecked();
    EnableTargetFields();
}

void CDlgReboot::OnCommand(int id) {
    if (id == IDC_REBOOT_SEND) OnSend();
}

void CDlgReboot::OnOK() { OnSend(); }

void CDlgReboot::OnSend() {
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
    EndDialog(IDOK);
}

}  // namespace vantrel
