// The About box.
#pragma once

#include <string>

#include "platform/dialog.h"

namespace vantrel {

class CAboutDlg : public CDialog {
  public:
    explicit CAboutDlg(CDialog* parent = nullptr);

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;

    std::string m_strVersion;
    /// Where the window remembers its scans and jobs; empty in a build without a store.
    std::string m_strStorePath;

  private:
    std::string m_strStoreLine;
};

}  // namespace vantrel
