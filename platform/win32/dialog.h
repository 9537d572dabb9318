// Windows build: modal dialogs from the same templates, made in memory for
// DialogBoxIndirectParam with the real common controls, and the data exchange over them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dialog_template.h"
#include "platform/window_messages.h"

namespace vantrel {

class DataExchange;

/// The template as Windows takes it: a DLGTEMPLATE and its items, laid out in dialog units
/// for the shell's dialog font at 8 points. `style` adds to the dialog's own style.
std::vector<WORD> BuildDialogTemplate(const DialogTemplate& dialogTemplate, DWORD style);

/// Registers the common controls the templates use (list view, IP address, progress bar).
void InitDialogControls();

class CDialog : public WindowProcedure {
  public:
    explicit CDialog(const DialogTemplate& dialogTemplate, CDialog* parent = nullptr);
    ~CDialog() override;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    /// Creates the dialog, runs it until it ends and returns the result it ended with.
    int DoModal();
    void EndDialog(int result);

    /// Controls → members (true, with validation) or members → controls (false). False when a
    /// value was refused; the exchange stopped there.
    bool UpdateData(bool saveAndValidate = true);

    HWND GetDlgItem(int id) const;
    /// The dialog's window while it runs, else null.
    HWND GetSafeHwnd() const { return m_hWnd; }
    /// The handle workers report to: the window itself; refused once the dialog has ended.
    WindowHandle Handle() const;

    void SetTimer(unsigned id, int milliseconds);
    void KillTimer(unsigned id);

    /// Appends an entry, after a separator, to the window's system menu; choosing it runs
    /// OnSysCommand with its id.
    void AppendSystemMenuEntry(unsigned id, const std::string& text);
    /// The window's big and small icons from the icon resource `iconId`.
    void SetDialogIcon(int iconId);

    // What the dialog toolkit would call; subclasses override.
    /// True lets Windows put the focus on the first control; false when the dialog set it.
    virtual bool OnInitDialog();
    virtual void DoDataExchange(DataExchange&) {}
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnTimer(unsigned) {}
    virtual void OnSysCommand(unsigned) {}
    /// A button or check box was clicked, or Enter chose it (after OnOK/OnCancel for 1 and 2).
    virtual void OnCommand(int) {}
    /// The dialog's window is going: no message reaches it any more.
    virtual void OnDestroy() {}
    void OnWindowMessage(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    long OnCopyData(const CopyData&) override { return 0; }

    /// Test seam: runs with each dialog's window once it is made, before its first message loop
    /// turn; an empty function switches it off.
    static void SetDialogCreatedHookForTesting(std::function<void(CDialog&)> hook);

  protected:
    /// Added to the template's window style (the main window adds its minimize box).
    DWORD m_extraStyle = 0;

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void PrepareControls();

    const DialogTemplate& m_template;
    CDialog* m_parent;
    HWND m_hWnd = nullptr;
    std::vector<unsigned> m_systemMenuIds;
};

/// One pass over a dialog's controls: towards the members (saving, with validation) or towards
/// the controls. The first refused value shows its message box and stops the pass.
class DataExchange {
  public:
    DataExchange(CDialog& dialog, bool saveAndValidate)
        : m_dialog(dialog), m_bSaveAndValidate(saveAndValidate) {}

    bool Saving() const { return m_bSaveAndValidate; }
    bool Failed() const { return m_failed; }

    /// Binds a member to its control's window.
    void Control(int id, HWND& member);
    /// The control's text, as plain text both ways.
    void Text(int id, std::string& value);
    /// An unsigned number as text; saving refuses text that isn't one, and an empty field.
    void UnsignedText(int id, unsigned& value);
    /// An IP-address field, host order.
    void IpAddress(int id, std::uint32_t& addressHost);
    void Check(int id, bool& value);

  private:
    void Fail(int id, const std::string& message);

    CDialog& m_dialog;
    bool m_bSaveAndValidate;
    bool m_failed = false;
};

/// The text of a window, as single-byte text.
std::string WindowText(HWND window);

enum class MessageBoxIcon { Error, Information, Warning };

/// Shows a modal message box with an OK button, owned by `parent` (may be null).
void ShowMessageBox(HWND parent, const std::string& text, const std::string& caption,
                    MessageBoxIcon icon);
/// Test seam: message boxes go to the hook instead of the screen; an empty hook restores them.
void SetMessageBoxHookForTesting(
    std::function<void(const std::string& text, const std::string& caption, MessageBoxIcon)> hook);

/// Lets the user pick one existing file in the file-open dialog, owned by `parent`.
/// `initialName` starts the name field; a wildcard pattern there ("*.bin") lists only the
/// matching files first. True with the chosen file's full path in `*path`; false when cancelled.
bool ShowFileOpenDialog(HWND parent, const std::string& initialName, std::string* path);
/// Test seam: the hook answers instead of a dialog on the screen; an empty hook restores it.
void SetFileOpenDialogHookForTesting(
    std::function<bool(const std::string& initialName, std::string* path)> hook);

}  // namespace vantrel
