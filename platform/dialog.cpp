// What the dialog contract does the same on every toolkit: the exchange's direction, the default
// OK and Cancel, and the test seams' hooks.
#include "platform/dialog.h"

#include "platform/desktop_hooks.h"

namespace vantrel {

// Each call builds its own DataExchange, so a refusal in one pass doesn't carry over to the next.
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
    // After a refusal the dialog stays open: Fail has already shown the message and focused the
    // field.
    if (!UpdateData(true)) return;
    EndDialog(IDOK);
}

// No UpdateData here, so cancelling copies nothing from the controls and skips validation.
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void DataExchange::Fail(int id, const std::string& message) {
    // The modal box comes before FocusItem, so the focus goes to the refused field once the box
    // has closed.
    ShowMessageBox(&m_dialog, message, "Error", MessageBoxIcon::Information);
    m_dialog.FocusItem(id);
    m_failed = true;
}

PixelPlace GrownPlace(const PixelPlace& control, const PixelPlace& list, int dx, int dy) {
    PixelPlace place = control;
    if (control.left == list.left && control.top == list.top && control.right == list.right &&
        control.bottom == list.bottom) {
        place.right += dx;
        place.bottom += dy;
        return place;
    }
    if (control.left >= list.right) {
        place.left += dx;
        place.right += dx;
    } else if (control.right >= list.right) {
        place.right += dx;
    }
    if (control.top >= list.bottom) {
        place.top += dy;
        place.bottom += dy;
    }
    return place;
}

DesktopHooks& TestHooks() {
    // Built on first use, so a hook can be set whatever the order of static initialisation.
    static DesktopHooks hooks;
    return hooks;
}

std::string FilterExtension(const std::string& filter) {
    const std::size_t open = filter.rfind("(*.");
    const std::size_t close = filter.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open + 3) return {};
    const std::string extension = filter.substr(open + 3, close - open - 3);
    // "(*.csv *.txt)" names more than one: the name is left as typed.
    if (extension.find_first_of(" ;*?") != std::string::npos) return {};
    return extension;
}

bool MessageBoxHooked(const std::string& text, const std::string& caption, MessageBoxIcon icon) {
    // Calling an empty std::function would throw, hence the test first.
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

void SetQuestionBoxHookForTesting(
    std::function<bool(const std::string&, const std::string&)> hook) {
    TestHooks().questionBox = std::move(hook);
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
