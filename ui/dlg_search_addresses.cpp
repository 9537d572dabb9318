// The Search addresses dialog: one line of targets, checked as the console checks --target.
#include "ui/dlg_search_addresses.h"

#include "ui/common/scan_targets.h"
#include "ui/resources.h"

namespace vantrel {

// The typed line passes through UpdateData, SplitTargetLine and ParseScanTargets in OnOK, and the
// dialog ends with IDOK only when all three succeed; each earlier return leaves it open for
// correction.
CDlgSearchAddresses::CDlgSearchAddresses(CDialog* parent)
    : CDialog(SEARCH_ADDRESSES_DIALOG_TEMPLATE, parent) {}

bool CDlgSearchAddresses::OnInitDialog() {
    SetDialogIcon();
    return CDialog::OnInitDialog();
}

void CDlgSearchAddresses::DoDataExchange(DataExchange& dx) {
    dx.Text(IDC_SEARCH_TARGETS, m_strTargets);
}

void CDlgSearchAddresses::OnOK() {
    if (!UpdateData(true)) return;
    const std::vector<std::string> texts = SplitTargetLine(m_strTargets);
    if (texts.empty()) {
        ShowMessageBox(this, "Please enter an address, a block or a range.", "Error",
                       MessageBoxIcon::Error);
        return;
    }
    // Parsing fills a local vector, so a refused line leaves m_targetsNet as it was.
    std::vector<std::uint32_t> addresses;
    std::string error;
    if (!ParseScanTargets(texts, ReadLocalNetworks(), &addresses, &error)) {
        ShowMessageBox(this, error, "Error", MessageBoxIcon::Error);
        return;
    }
    m_targetsNet = std::move(addresses);
    EndDialog(IDOK);
}

}  // namespace vantrel
