// The Windows build's Reboot, Set IP address and Upload firmware dialogs, over real Win32
// dialogs made from the same templates (ui/resources.cpp), as the Qt dialogs of ui/ behave.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/dialog.h"

namespace vantrel {

/// The Reboot dialog: which device gets the reboot command, by MAC or by IP address.
class CDlgReboot : public CDialog {
  public:
    explicit CDlgReboot(CDialog* parent = nullptr);

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    void OnOK() override;
    void OnCommand(int id) override;

    // The parameter block: filled by the caller before DoModal, read by it after IDOK.
    std::uint8_t m_mac[6] = {};
    std::uint32_t m_address = 0;  // host order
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

  private:
    void OnSend();
};

/// The Set IP address dialog: the target and the new settings for the main window to send.
class CDlgSetIPAddresses : public CDialog {
  public:
    explicit CDlgSetIPAddresses(CDialog* parent = nullptr);

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    void OnOK() override;
    void OnCommand(int id) override;

    // The parameter block: filled by the caller before DoModal, read by it after IDOK.
    std::uint8_t m_mac[6] = {};
    std::uint32_t m_address = 0;  // host order
    std::uint16_t m_port = 0;
    bool m_acrossRouter = false;
    std::uint32_t m_newAddress = 0;  // host order
    std::uint32_t m_subnetMask = 0;  // host order
    std::uint32_t m_gateway = 0;     // host order
    bool m_useDhcp = false;

    unsigned m_remotePort = 0;
    HWND m_editRemotePort = nullptr;
    std::uint32_t m_setSubnet = 0;
    std::string m_strMac;
    HWND m_editMac = nullptr;
    std::uint32_t m_remoteIp = 0;
    HWND m_ctrlRemoteIp = nullptr;
    bool m_checkUseDhcp = false;
    bool m_checkAcrossRouter = false;
    HWND m_btnAcrossRouter = nullptr;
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
