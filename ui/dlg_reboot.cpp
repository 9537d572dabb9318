// The Reboot dialog: reads the target and hands it back to the main window, which sends.
#include "ui/dlg_reboot.h"

#include "ui/resources.h"

namespace vantrel {

CDlgReboot::CDlgReboot(CDialog* parent, bool sharedMac)
    : CCommandTargetDlg(sharedMac ? REBOOT_SHARED_MAC_DIALOG_TEMPLATE : REBOOT_DIALOG_TEMPLATE,
                        {IDC_REBOOT_REMOTE_MAC, IDC_REBOOT_REMOTE_IP, IDC_REBOOT_REMOTE_PORT,
                         IDC_REBOOT_ACROSS_ROUTER, IDC_REBOOT_SHARED_MAC},
                        parent) {}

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
    // A refused port has shown its message: nothing is sent, and no value read before it may
    // stand in for what the fields show.
    if (!UpdateData(true)) return;
    if (!TakeTarget()) return;
    EndDialog(IDOK);
}

}  // namespace vantrel
