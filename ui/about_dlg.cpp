// The About box: the icon, the version line, the maker's notice and the store's path.
#include "ui/about_dlg.h"

#include "ui/common/device_rows.h"
#include "ui/resources.h"

namespace vantrel {

CAboutDlg::CAboutDlg(CDialog* parent) : CDialog(ABOUT_DIALOG_TEMPLATE, parent) {}

bool CAboutDlg::OnInitDialog() {
    SetDialogIcon();
    m_strVersion = ABOUT_VERSION_TEXT;
    m_strStoreLine = m_strStorePath.empty() ? "Store: none in this build"
                                            : "Store: " + DisplayCell(m_strStorePath);
    UpdateData(false);
    return true;
}

void CAboutDlg::DoDataExchange(DataExchange& dx) {
    dx.Text(IDC_VERSION, m_strVersion);
    dx.Text(IDC_STORE_PATH, m_strStoreLine);
}

}  // namespace vantrel
