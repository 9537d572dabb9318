// The Set IP address dialog: the device to change, and its new address, mask, gateway and DHCP.
#pragma once

#include <cstdint>
#include <string>

#include "platform/qt/dialog.h"

class QAbstractButton;
class QLineEdit;

namespace vantrel {

class IpAddressEdit;

class CDlgSetIPAddresses : public CDialog {
  public:
    explicit CDlgSetIPAddresses(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    void OnOK() override;
    void OnCommand(int id) override;

    void OnAcrossRouter();
    void OnUseDhcp();
    void OnSet();

    // The parameter block: filled by the caller before DoModal, read by it after IDOK. Addresses
    // in host order.
    std::uint8_t m_mac[6] = {};
    std::uint32_t m_address = 0;
    std::uint16_t m_port = 0;
    bool m_acrossRouter = false;
    std::uint32_t m_newAddress = 0;
    std::uint32_t m_subnetMask = 0;
    std::uint32_t m_gateway = 0;
    bool m_useDhcp = false;

    unsigned m_remotePort = 0;
    QLineEdit* m_editRemotePort = nullptr;
    std::uint32_t m_setSubnet = 0;
    IpAddressEdit* m_ctrlSetSubnet = nullptr;
    std::string m_strMac;
    QLineEdit* m_editMac = nullptr;
    std::uint32_t m_remoteIp = 0;
    IpAddressEdit* m_ctrlRemoteIp = nullptr;
    bool m_checkUseDhcp = false;
    bool m_checkAcrossRouter = false;
    QAbstractButton* m_btnAcrossRouter = nullptr;
    std::uint32_t m_setIp = 0;
    IpAddressEdit* m_ctrlSetIp = nullptr;
    std::uint32_t m_setGateway = 0;
    IpAddressEdit* m_ctrlSetGateway = nullptr;

  private:
    void EnableTargetFields();
};

}  // namespace vantrel
