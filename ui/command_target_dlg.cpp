// The target part of the Reboot and Set IP address dialogs.
#include "ui/command_target_dlg.h"

#include <algorithm>
#include <cstring>

#include "commands/mac_text.h"
#include "net/address_text.h"
#include "net/management_packets.h"
#include "ui/common/scan_targets.h"

namespace vantrel {

CCommandTargetDlg::CCommandTargetDlg(const DialogTemplate& dialogTemplate, const TargetIds& ids,
                                     CDialog* parent)
    : CDialog(dialogTemplate, parent), m_ids(ids) {}

// The controls edit these copies, so the parameter block keeps the caller's values until
// TakeTarget accepts the input. This has to run before the values go to the controls.
void CCommandTargetDlg::InitTargetValues() {
    m_strMac = MacText(m_mac);
    m_remoteIp = m_address;
    m_remotePort = m_port;
    m_checkAcrossRouter = m_acrossRouter;
    // A port of 0 means none was given. A block that TakeTarget filled for a target by MAC also
    // has 0 here.
    if (m_remotePort == 0) m_remotePort = MANAGEMENT_PORT;
}

void CCommandTargetDlg::InitTargetControls() {
    // A device the list offers across the router stays changeable: the user may know better.
    // So does one whose MAC others share: by IP the command reaches it alone.
    if (m_remoteIp != 0 && !m_checkAcrossRouter && m_strSharedMac.empty()) {
        EnableItem(m_ids.across, false);
    }
    if (!m_strSharedMac.empty()) {
        DataExchange dx(*this, false);
        dx.Text(m_ids.sharedMac, m_strSharedMac);
    }
    UpdateData(true);
    EnableTargetFields();
}

// The two ways of naming a device exclude each other: either the MAC field is open, or the address
// and port fields are.
void CCommandTargetDlg::EnableTargetFields() {
    EnableItem(m_ids.mac, !m_checkAcrossRouter);
    EnableItem(m_ids.remoteIp, m_checkAcrossRouter);
    EnableItem(m_ids.port, m_checkAcrossRouter);
}

void CCommandTargetDlg::OnAcrossRouter() {
    // Even when the exchange refuses the port, the fields follow the box as it is shown.
    if (!UpdateData(true)) m_checkAcrossRouter = IsItemChecked(m_ids.across);
    EnableTargetFields();
}

bool CCommandTargetDlg::OnTargetCommand(int id) {
    if (id != m_ids.across) return false;
    OnAcrossRouter();
    return true;
}

// Works on the exchanged members, so UpdateData(true) must have run first. Only the half that the
// box selects is checked, and the block is written after its checks pass, so a refusal leaves the
// caller's values as they were.
bool CCommandTargetDlg::TakeTarget() {
    if (m_checkAcrossRouter) {
        if (const std::string why = ImpossibleTargetReasonHost(m_remoteIp); !why.empty()) {
            ShowMessageBox(this, why, "Error", MessageBoxIcon::Error);
            return false;
        }
        // The half not in use is cleared, so a MAC from an earlier choice does not stay beside the
        // address.
        std::memset(m_mac, 0, sizeof(m_mac));
        m_address = m_remoteIp;
        m_port = static_cast<std::uint16_t>(m_remotePort);
    } else {
        // Parsed into a local buffer, so a refused text cannot leave part of a MAC in m_mac.
        std::uint8_t mac[6] = {};
        const MacTextResult result = ParseMacText(m_strMac, mac);
        if (result != MacTextResult::Ok) {
            ShowMessageBox(this, MacTextError(result), "Error", MessageBoxIcon::Error);
            return false;
        }
        // Text that parses can still be all zeros, so this needs its own test after ParseMacText.
        if (std::all_of(std::begin(mac), std::end(mac), [](std::uint8_t b) { return b == 0; })) {
            ShowMessageBox(this, ZERO_MAC_TARGET_ERROR, "Error", MessageBoxIcon::Error);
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
