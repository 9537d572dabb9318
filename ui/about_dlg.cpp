// The About box: the icon, the version line and the maker's notice.
#include "ui/about_dlg.h"

#include "ui/resources.h"

namespace vantrel {

CAboutDlg::CAboutDlg(CDialog* parent) : CDialog(ABOUT_DIALOG_TEMPLATE, parent) {}

bool CAboutDlg::OnInitDialog() {
    SetDialogIcon();
    m_strVersion = ABOUT_VERSION_TEXT;
    UpdateData(false);
    return true;
}

void CAboutDlg::DoDataExchange(DataExchange& dx) { dx.Text(IDC_VERSION, m_strVersion); }

}  // namespace vantrel
