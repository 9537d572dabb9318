// The target part of the Reboot and Set IP address dialogs.
#include "ui/command_target_dlg.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <cstring>

#include "commands/mac_text.h"
#include "net/address_text.h"
#include "net/management_packets.h"
#include "platform/qt/ip_address_edit.h"
#include "platform/qt/message_box.h"
#include "ui/common/scan_targets.h"

namespace vantrel {

CCommandTargetDlg::CCommandTargetDlg(const DialogTemplate& dialogTemplate, const TargetIds& ids,
                                     QWidget* parent)
    : CDialog(dialogTemplate, parent) {
    if (auto* port = Item<QLineEdit>(ids.port)) {
        port->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), port));
    }
    if (auto* across = Item<QCheckBox>(ids.across)) {
        QObject::connect(across, &QCheckBox::clicked, this, [this] { OnAcrossRouter(); });
    }
}

void CCommandTargetDlg::InitTargetValues() {
    m_strMac = MacText(m_mac);
    m_remoteIp = m_address;
    m_remotePort = m_port;
    m_checkAcrossRouter = m_acrossRouter;
    if (m_remotePort == 0) m_remotePort = MANAGEMENT_PORT;
}

void CCommandTargetDlg::InitTargetControls() {
    if (m_remoteIp != 0) m_btnAcrossRouter->setEnabled(false);
    UpdateData(true);
    EnableTargetFields();
}

void CCommandTargetDlg::EnableTargetFields() {
    m_editMac->setEnabled(!m_checkAcrossRouter);
    m_ctrlRemoteIp->setEnabled(m_checkAcrossRouter);
    m_editRemotePort->setEnabled(m_checkAcrossRouter);
}

void CCommandTargetDlg::OnAcrossRouter() {
    // Even when the exchange refuses the port, the fields follow the box as it is shown.
    if (!UpdateData(true)) m_checkAcrossRouter = m_btnAcrossRouter->isChecked();
    EnableTargetFields();
}

bool CCommandTargetDlg::TakeTarget() {
    if (m_checkAcrossRouter) {
        if (const std::string why = ImpossibleTargetReasonHost(m_remoteIp); !why.empty()) {
            ShowMessageBox(this, why, "Error", MessageBoxIcon::Error);
            return false;
        }
        std::memset(m_mac, 0, sizeof(m_mac));
        m_address = m_remoteIp;
        m_port = static_cast<std::uint16_t>(m_remotePort);
    } else {
        std::uint8_t mac[6] = {};
        const MacTextResult result = ParseMacText(m_strMac, mac);
        if (result != MacTextResult::Ok) {
            ShowMessageBox(this, MacTextError(result), "Error", MessageBoxIcon::Error);
            return false;
        }
        std::memcpy(m_mac, mac, sizeof(m_mac));
        m_address = 0;
        m_port = 0;
    }
    m_acrossRouter = m_checkAcrossRouter;
    return true;
}

}  // namespace vantrel
