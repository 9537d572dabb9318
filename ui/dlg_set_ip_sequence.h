// The Set IP address dialog for several devices: a sequence of addresses, previewed and checked
// before anything is sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "ui/kevrin_flow.h"

namespace vantrel {

class CDlgSetIpSequence : public CDialog {
  public:
    explicit CDlgSetIpSequence(CDialog* parent = nullptr);

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    void OnOK() override;
    void OnCommand(int id) override;

    /// Plans the sequence from the fields and shows it in the preview; false when the fields
    /// were refused or the plan was, after saying why.
    bool OnPreview();
    void OnSet();

    // The parameter block: the devices before DoModal, the jobs after IDOK.
    /// The selected devices, in the order they get the addresses.
    std::vector<DeviceRecord> m_devices;
    /// Every device listed, whose addresses the sequence must not take.
    std::vector<DeviceRecord> m_listed;
    std::vector<AddressJob> m_jobs;

    std::uint32_t m_firstIp = 0;  // host order, as the fields
    unsigned m_step = 1;
    std::uint32_t m_subnet = 0xFFFFFF00;  // 255.255.255.0
    std::uint32_t m_gateway = 0;
    bool m_checkUseDhcp = false;

  private:
    /// The plan of what the fields show, shown in the preview; its error empty when good.
    std::string PlanFromFields();
};

}  // namespace vantrel
