// The Reboot dialog: which device gets the reboot command, by MAC or by IP address.
#pragma once

#include "ui/command_target_dlg.h"

namespace vantrel {

/// Its parameter block is the target part: m_mac, m_address, m_port, m_acrossRouter.
class CDlgReboot : public CCommandTargetDlg {
  public:
    /// `sharedMac`: the taller template, with the warning of a MAC that answered from several
    /// addresses.
    explicit CDlgReboot(CDialog* parent = nullptr, bool sharedMac = false);

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    void OnOK() override;
    void OnCommand(int id) override;

    void OnSend();
};

}  // namespace vantrel
