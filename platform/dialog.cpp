// What the dialog contract does the same on every toolkit: the exchange's direction, the default
// OK and Cancel, and the test seams' hooks.
#include "platform/dialog.h"

#include "platform/desktop_hooks.h"

namespace vantrel {

bool CDialog::UpdateData(bool saveAndValidate) {
    DataExchange dx(*this, saveAndValidate);
    DoDataExchange(dx);
    return !dx.Failed();
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::OnOK() {
    if (!UpdateData(true)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void DataExchange::Fail(int id, const std::string& message) {
    ShowMessageBox(&m_dialog, message, "Error", MessageBoxIcon::Information);
    m_dialog.FocusItem(id);
    m_failed = true;
}

DesktopHooks& TestHooks() {
    static DesktopHooks hooks;
    return hooks;
}

bool MessageBoxHooked(const std::string& text, const std::string& caption, MessageBoxIcon icon) {
    if (!TestHooks().messageBox) return false;
    TestHooks().messageBox(text, caption, icon);
    return true;
}

void SetMessageBoxHookForTesting(
    std::function<void(const std::string&, const std::string&, MessageBoxIcon)> hook) {
    TestHooks().messageBox = std::move(hook);
}

void SetConfirmBoxHookForTesting(std::function<bool(const std::string&, const std::string&)> hook) {
    TestHooks().confirmBox = std::move(hook);
}

void SetResumeBoxHookForTesting(
    std::function<ResumeChoice(const std::string&, const std::string&)> hook) {
    TestHooks().resumeBox = std::move(hook);
}

void SetFileOpenDialogHookForTesting(std::function<bool(const std::string&, std::string*)> hook) {
    TestHooks().fileOpen = std::move(hook);
}

void SetFileSaveDialogHookForTesting(std::function<bool(const std::string&, std::string*)> hook) {
    TestHooks().fileSave = std::move(hook);
}

void SetOpenUrlHookForTesting(std::function<bool(const std::string&)> hook) {
    TestHooks().openUrl = std::move(hook);
}

}  // namespace vantrel
