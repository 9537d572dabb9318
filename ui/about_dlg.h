// The About box.
#pragma once

#include <string>

#include "platform/qt/dialog.h"

namespace vantrel {

class CAboutDlg : public CDialog {
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;

    std::string m_strVersion;
};

}  // namespace vantrel
