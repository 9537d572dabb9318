// The Windows build's Reboot, Set IP address and Upload firmware dialogs, over real Win32
// dialogs made from the same templates (ui/resources.cpp), as the Qt dialogs of ui/ behave.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/dialog.h"

namespace vantrel {

/// What the Reboot and Set IP address dialogs share: the device a command goes to, by its MAC
/// (a broadcast on every interface) or by its IP address (across routers too).
class CCommandTargetDlg : public CDialog {
  public:
    /// The controls of the target part in a dialog's template.
    struct TargetIds {
        int mac, remoteIp, port, across;
    };

    CCommandTargetDlg(const DialogTemplate& dialogTemplate, const TargetIds& ids, CDialog* parent);

    // The target part of the parameter block: filled by the caller before DoModal, read by it
    // after IDOK. The address in host order.
    std::uint8_t m_mac[6] = {};
    std::uint32_t m_address = 0;
    std::uint16_t m_port = 0;
    bool m_acrossRouter = false;

    unsigned m_remotePort = 0;
    HWND m_editRemotePort = nullptr;
    std::string m_strMac;
    HWND m_editMac = nullptr;
    std::uint32_t m_remoteIp = 0;  // host order
    HWND m_ctrlRemoteIp = nullptr;
    bool m_checkAcrossRouter = false;
    HWND m_btnAcrossRouter = nullptr;

  protected:
    /// The target part of DoDataExchange.
    void ExchangeTarget(DataExchange& dx);
    /// Fills the target's values from the parameter block (the management port when none).
    void InitTargetValues();
    /// After the values went to the controls: a device from the list was found on a local
    /// network, so its MAC reaches it and the across-router box is not offered.
    void InitTargetControls();
    /// Handles a click on the across-router box; false for any other control.
    bool OnTargetCommand(int id);
    /// Writes the exchanged target into the parameter block; false, with the message shown,
    /// when the MAC text is refused.
    bool TakeTarget();

  private:
    void EnableTargetFields();

    TargetIds m_ids;
};

/// The Reboot dialog: which device gets the reboot command, by MAC or by IP address.
class CDlgReboot : public CCommandTargetDlg {
  public:
    explicit CDlgReboot(CDialog* parent = nullptr);

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    void OnOK() override;
    void OnCommand(int id) override;

  private:
    void OnSend();
};

/// The Set IP address dialog: the target and the new settings for the main window to send.
class CDlgSetIPAddresses : public CCommandTargetDlg {
  public:
    explicit CDlgSetIPAddresses(CDialog* parent = nullptr);

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    void OnOK() override;
    void OnCommand(int id) override;

    // The new settings of the parameter block, host order.
    std::uint32_t m_newAddress = 0;
    std::uint32_t m_subnetMask = 0;
    std::uint32_t m_gateway = 0;
    bool m_useDhcp = false;

    std::uint32_t m_setSubnet = 0;
    bool m_checkUseDhcp = false;
    std::uint32_t m_setIp = 0;
    std::uint32_t m_setGateway = 0;

  private:
    void OnSet();
};

/// The Upload firmware dialog: which device gets which firmware file over TFTP, and a reboot
/// first.
class CDlgUploadFirmware : public CDialog {
  public:
    explicit CDlgUploadFirmware(CDialog* parent = nullptr);

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    void OnOK() override;
    void OnCommand(int id) override;

    // The parameter block: filled by the caller before DoModal; changed only by Upload.
    std::uint32_t m_address = 0;  // host order
    std::uint16_t m_port = 0;
    int m_sendReboot = 0;
    std::string m_fileName;

    unsigned m_remotePort = 0;
    bool m_checkSendReboot = false;
    std::uint32_t m_remoteIp = 0;  // host order
    std::string m_strFileName;

  private:
    void OnBrowse();
    void OnUpload();
};

}  // namespace vantrel
