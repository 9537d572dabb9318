// The Reboot dialog: which device gets the reboot command, by MAC or by IP address.
#pragma once

#include <cstdint>
#include <string>

#include "platform/qt/dialog.h"

class QAbstractButton;
class QLineEdit;

namespace vantrel {

class IpAddressEdit;

class CDlgReboot : public CDialog {
  public:
    explicit CDlgReboot(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    void OnOK() override;
    void OnCommand(int id) override;

    void OnAcrossRouter();
    void OnSend();

    // The parameter block: filled by the caller before DoModal, read by it after IDOK.
    std::uint8_t m_mac[6] = {};
    std::uint32_t m_address = 0;  // host order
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

  private:
    void EnableTargetFields();
};

}  // namespace vantrel
