// The About box: the icon, the version line and the maker's notice.
#include "ui/about_dlg.h"

#include <QLabel>

#include "platform/qt/data_exchange.h"
#include "ui/resources.h"

namespace vantrel {

CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(ABOUT_DIALOG_TEMPLATE, parent) {
    if (auto* icon = Item<QLabel>(IDR_MAINFRAME)) {
        icon->setPixmap(LoadAppIcon().pixmap(icon->size()));
        icon->setScaledContents(true);
    }
    SetDialogIcon(LoadAppIcon());
}

bool CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_strVersion = "Vantrel, ver. 3.3";
    UpdateData(false);
    return true;
}

void CAboutDlg::DoDataExchange(DataExchange& dx) { dx.Text(IDC_VERSION, m_strVersion); }

}  // namespace vantrel
