// The Search addresses dialog: the targets a scan asks by unicast besides its broadcast.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dialog.h"

namespace vantrel {

/// Its parameter block: m_strTargets, the line as typed (the caller fills it with the line of
/// the last search), and on OK m_targetsNet, its addresses in network order.
class CDlgSearchAddresses : public CDialog {
  public:
    explicit CDlgSearchAddresses(CDialog* parent = nullptr);

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    /// A line with a refused or no target keeps the dialog open after its message.
    void OnOK() override;

    std::string m_strTargets;
    std::vector<std::uint32_t> m_targetsNet;
};

}  // namespace vantrel
