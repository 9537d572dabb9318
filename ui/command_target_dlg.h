// What the Reboot and Set IP address dialogs share: the device a command goes to, by its MAC
// (a broadcast on every interface) or by its IP address (across routers too).
#pragma once

#include <cstdint>
#include <string>

#include "platform/dialog.h"

namespace vantrel {

/// Why a command by MAC to 00:00:00:00:00:00 is not sent: no device answers to it.
inline constexpr const char* ZERO_MAC_TARGET_ERROR =
    "00:00:00:00:00:00 is no device's MAC: tick \"Send command to IP address (across router)\" "
    "and enter the device's IP address.";

class CCommandTargetDlg : public CDialog {
  public:
    /// The controls of the target part in a dialog's template.
    struct TargetIds {
        int mac, remoteIp, port, across;
        /// The warning of a MAC that answered from several addresses, where the template has it.
        int sharedMac;
    };

    CCommandTargetDlg(const DialogTemplate& dialogTemplate, const TargetIds& ids, CDialog* parent);

    void OnAcrossRouter();

    // The target part of the parameter block: filled by the caller before DoModal, read by it
    // after IDOK. The address in host order.
    std::uint8_t m_mac[6] = {};
    std::uint32_t m_address = 0;
    std::uint16_t m_port = 0;
    bool m_acrossRouter = false;
    /// Not empty when the device's MAC answered from several addresses: what the dialog warns
    /// of, with the across-router box left to tick so that the command goes by IP instead.
    std::string m_strSharedMac;

    unsigned m_remotePort = 0;
    EditControl* m_editRemotePort = nullptr;
    std::string m_strMac;
    EditControl* m_editMac = nullptr;
    std::uint32_t m_remoteIp = 0;  // host order
    IpControl* m_ctrlRemoteIp = nullptr;
    bool m_checkAcrossRouter = false;
    CheckControl* m_btnAcrossRouter = nullptr;

  protected:
    /// Fills the target's values from the parameter block (the management port when none).
    void InitTargetValues();
    /// After the values went to the controls: a device from the list found on a local network
    /// is reached by its MAC, and the across-router box is not offered; one the list offers
    /// across the router (no MAC, found beyond a router), or one whose MAC other devices answer
    /// to, keeps the box to change.
    void InitTargetControls();
    /// Handles a click on the across-router box; false for any other control.
    bool OnTargetCommand(int id);
    /// Writes the exchanged target into the parameter block; false, with the message shown,
    /// when the MAC text is refused or is all zero.
    bool TakeTarget();

  private:
    void EnableTargetFields();

    TargetIds m_ids;
};

}  // namespace vantrel
