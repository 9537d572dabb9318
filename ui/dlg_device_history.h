// The Device history dialog: what the store remembers of one device, read only.
#pragma once

#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/list_rows.h"

namespace vantrel {

class CDlgDeviceHistory : public CDialog {
  public:
    explicit CDlgDeviceHistory(CDialog* parent = nullptr);
    ~CDlgDeviceHistory() override;

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;

    /// The parameter block: the line naming the device, and the timeline's rows (a cell per
    /// heading of HISTORY_HEADINGS), texts as the store holds them: shown safe.
    std::string m_strDevice;
    std::vector<std::vector<std::string>> m_rows;

  private:
    class Rows : public ListRowSource {
      public:
        const std::vector<std::vector<std::string>>* m_rows = nullptr;
        int RowCount() const override { return static_cast<int>(m_rows->size()); }
        std::string CellText(int row, int column) const override;
        bool RowGreyed(int) const override { return false; }
    };
    Rows m_source;
};

}  // namespace vantrel
