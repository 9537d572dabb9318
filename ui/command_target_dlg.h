// What the Reboot and Set IP address dialogs share: the device a command goes to, by its MAC
// (a broadcast on every interface) or by its IP address (across routers too).
#pragma once

#include <cstdint>
#include <string>

#include "platform/qt/dialog.h"

class QAbstractButton;
class QLineEdit;

namespace vantrel {

class IpAddressEdit;

class CCommandTargetDlg : public CDialog {
  public:
    /// The controls of the target part in a dialog's template.
    struct TargetIds {
        int mac, remoteIp, port, across;
    };

    CCommandTargetDlg(const DialogTemplate& dialogTemplate, const TargetIds& ids, QWidget* parent);

    void OnAcrossRouter();

    // The target part of the parameter block: filled by the caller before DoModal, read by it
    // after IDOK. The address in host order.
    std::uint8_t m_mac[6] = {};
    std::uint32_t m_address = 0;
    std::uint16_t m_port = 0;
    bool m_acrossRouter = false;

    unsigned m_remotePort = 0;
    QLineEdit* m_editRemotePort = nullptr;
    std::string m_strMac;
    QLineEdit* m_editMac = nullptr;
    std::uint32_t m_remoteIp = 0;  // host order
    IpAddressEdit* m_ctrlRemoteIp = nullptr;
    bool m_checkAcrossRouter = false;
    QAbstractButton* m_btnAcrossRouter = nullptr;

  protected:
    /// Fills the target's values from the parameter block (the management port when none).
    void InitTargetValues();
    /// After the values went to the controls: a device from the list was found on a local
    /// network, so its MAC reaches it and the across-router box is not offered.
    void InitTargetControls();
    /// Writes the exchanged target into the parameter block; false, with the message shown,
    /// when the MAC text is refused.
    bool TakeTarget();

  private:
    void EnableTargetFields();
};

}  // namespace vantrel
