// The Set IP address dialog for several devices: a sequence of addresses, previewed and checked
// before anything is sent.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/list_rows.h"
#include "ui/kevrin_flow.h"

namespace vantrel {

class CDlgSetIpSequence : public CDialog {
  public:
    explicit CDlgSetIpSequence(CDialog* parent = nullptr);
    ~CDlgSetIpSequence() override;

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    void OnOK() override;
    void OnCommand(int id) override;
    /// A field changed, typed or pasted: the preview follows it.
    void OnEditChange(int id) override;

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
    /// The preview's rows: device, current address, new address.
    class Preview : public ListRowSource {
      public:
        std::vector<std::array<std::string, 3>> m_rows;
        int RowCount() const override { return static_cast<int>(m_rows.size()); }
        std::string CellText(int row, int column) const override {
            return m_rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
        }
        bool RowGreyed(int) const override { return false; }
    };

    /// The plan of what the fields show, shown in the preview; its error empty when good.
    std::string PlanFromFields();
    /// The preview of what the fields show as they change, without the messages of Preview: a
    /// field half typed is no mistake yet. A step that is no number empties it.
    void FollowFields();

    Preview m_preview;
    /// The fields are being filled from the members: their changes are not the user's.
    bool m_bFilling = false;
};

}  // namespace vantrel
