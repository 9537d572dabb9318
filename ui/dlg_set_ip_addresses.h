// The Set IP address dialog: the device to change, and its new address, mask, gateway and DHCP.
#pragma once

#include <cstdint>
#include <string>

#include "ui/command_target_dlg.h"

namespace vantrel {

class CDlgSetIPAddresses : public CCommandTargetDlg {
  public:
    /// `sharedMac`: the taller template, with the warning of a MAC that answered from several
    /// addresses.
    explicit CDlgSetIPAddresses(CDialog* parent = nullptr, bool sharedMac = false);

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    void OnOK() override;
    void OnCommand(int id) override;

    void OnUseDhcp();
    void OnSet();

    // The parameter block beyond the target part: filled by the caller before DoModal, read by
    // it after IDOK. Addresses in host order.
    std::uint32_t m_newAddress = 0;
    std::uint32_t m_subnetMask = 0;
    std::uint32_t m_gateway = 0;
    bool m_useDhcp = false;

    std::uint32_t m_setSubnet = 0;
    IpControl* m_ctrlSetSubnet = nullptr;
    bool m_checkUseDhcp = false;
    std::uint32_t m_setIp = 0;
    IpControl* m_ctrlSetIp = nullptr;
    std::uint32_t m_setGateway = 0;
    IpControl* m_ctrlSetGateway = nullptr;
};

}  // namespace vantrel
