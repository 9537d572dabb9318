// The dialog contract the windows are written against, declared once: dialogs made from
// templates, the exchange of their values, their menus, timers and controls, and beside them
// message boxes, file dialogs, the browser, the clipboard, the settings and the start of the
// program. platform/qt and platform/win32 each implement it; the windows see no toolkit call.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/dialog_template.h"
#include "platform/list_rows.h"
#include "platform/window_messages.h"

// The toolkit's half under every dialog: its native window and the types of its controls.
#ifdef _WIN32
#include "platform/win32/dialog_window.h"
#else
#include "platform/qt/dialog_window.h"
#endif

namespace vantrel {

// The controls' types as the dialogs bind them.
using ButtonControl = ToolkitControls::ButtonType;
using CheckControl = ToolkitControls::CheckType;
using EditControl = ToolkitControls::EditType;
using IpControl = ToolkitControls::IpType;
using ListControl = ToolkitControls::ListType;
using ProgressControl = ToolkitControls::ProgressType;

// Windows names these as macros; the other toolkit gets the same values.
#ifndef IDOK
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
#endif

class DataExchange;

/// A menu entry's key, where the toolkit offers keys for menu entries.
enum class MenuShortcut { None, Copy, Help };

/// A modal dialog from a template. The toolkit calls the virtual handlers; the dialog code reaches
/// its controls by their template ids only.
class CDialog : public DialogWindow {
  public:
    explicit CDialog(const DialogTemplate& dialogTemplate, CDialog* parent = nullptr);
    ~CDialog() override;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    /// Initialises the dialog, runs it until it ends and returns the result it ended with.
    int DoModal();
    void EndDialog(int result);

    /// Controls → members (true, with validation) or members → controls (false). False when a
    /// value was refused; the exchange stopped there.
    bool UpdateData(bool saveAndValidate = true);

    /// The handle workers report to; refused once the dialog has ended.
    WindowHandle Handle() const;
    /// Ends the handle now: posts are dropped and a worker inside its send to the window is
    /// released. A window calls it before stopping the workers that report to it.
    void DetachHandle();
    /// A minimize box on the title bar; before DoModal.
    void AllowMinimize();
    /// The window opens at its template's size and can be made larger and maximised: its first
    /// list takes the room (GrownPlace), the list's last column the width, and a cell its column
    /// cuts shows its whole text in a tooltip. Before DoModal.
    void AllowResize();
    /// The window's size and its first list's column widths are kept in the settings under `key`
    /// ("key/size", "key/columns") when it closes, and given back when it opens again. Before
    /// DoModal.
    void RememberLayout(const std::string& key);

    void SetTimer(unsigned id, int milliseconds);
    void KillTimer(unsigned id);

    /// An entry of the window's menu (the system menu where the toolkit has one, and the context
    /// menu of the window and its list); choosing it runs OnSysCommand with its id.
    void AppendSystemMenuEntry(unsigned id, const std::string& text,
                               MenuShortcut shortcut = MenuShortcut::None);
    /// For the context menu about to show (OnContextMenu); its key works whatever the menu showed.
    void EnableMenuEntry(unsigned id, bool enable);
    /// The application's icon on the window's title bar.
    void SetDialogIcon();

    void EnableItem(int id, bool enable);
    /// A hidden control is neither drawn nor reached by Tab or the mouse.
    void ShowItem(int id, bool show);
    bool IsItemChecked(int id) const;
    void FocusItem(int id);
    /// The id of the control that has the focus; 0 when none of this dialog's has it.
    int FocusedItem() const;

    /// The list view's columns, each `width` pixels wide.
    void SetListColumns(int id, std::span<const char* const> headings, int width);
    /// One column's width in pixels, after SetListColumns.
    void SetListColumnWidth(int id, int column, int width);
    /// The column is never narrower than `text` needs to show whole: not as set, restored or
    /// dragged. After SetListColumns.
    void SetListColumnMinimumText(int id, int column, const std::string& text);
    /// The width inside the list view's frame, in pixels.
    int ListClientWidth(int id) const;
    /// What a list view shows: it asks the source for each row it draws and keeps no row of its
    /// own, so that a list of thousands costs what is on the screen. The source outlives the list
    /// or is replaced before it goes; after each change to it, one of the ListRows calls says so.
    void SetListSource(int id, const ListRowSource* source);
    /// Rows [first, first + count) of the source are new; the rows after them moved down.
    void ListRowsInserted(int id, int first, int count);
    /// Any other change of rows (sorted, filtered, emptied): the list reads them anew and no row
    /// stays selected.
    void ListRowsReset(int id);
    /// The same rows with other texts: the list redraws them.
    void ListRowsUpdated(int id);
    int ListRowCount(int id) const;
    /// The selected rows, ascending.
    std::vector<int> ListSelectedRows(int id) const;
    /// Selects exactly these rows; the first becomes the current row.
    void SelectListRows(int id, std::span<const int> rows);
    /// The arrow on a column heading; a negative column shows none.
    void SetListSortIndicator(int id, int column, bool descending);
    /// The Find key (Ctrl+F) focuses this control, wherever the focus is in the dialog.
    void SetFindKeyTarget(int id);
    /// Return in the edit field `editId` moves the focus to the first row the list `listId`
    /// shows (selecting it when no row is selected): it presses no button and ends nothing.
    void SetReturnKeyTarget(int editId, int listId);
    /// A progress bar from 0 to 100; a position out of range shows as the nearest end.
    void ResetProgressBar(int id);
    int ProgressBarPos(int id) const;
    void SetProgressBarPos(int id, int position);

    // What the toolkit calls; dialogs override.
    /// True lets the toolkit focus the first control; false when the dialog set the focus.
    virtual bool OnInitDialog();
    virtual void DoDataExchange(DataExchange&) {}
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnTimer(unsigned) {}
    virtual void OnSysCommand(unsigned) {}
    /// A button or check box was clicked, or Enter chose it (after OnOK/OnCancel for 1 and 2).
    virtual void OnCommand(int) {}
    /// The context menu is about to show: the dialog enables its entries.
    virtual void OnContextMenu() {}
    /// A list's column heading was clicked.
    virtual void OnListHeaderClick(int /*id*/, int /*column*/) {}
    /// An edit field's text changed, typed or set.
    virtual void OnEditChange(int /*id*/) {}
    /// The dialog's window is gone: no message reaches it any more.
    virtual void OnDestroy() {}
    void OnWindowMessage(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    long OnCopyData(const CopyData&) override { return 0; }
};

/// One pass over a dialog's controls: towards the members (saving, with validation) or towards
/// the controls. The first refused value shows its message box and stops the pass.
class DataExchange {
  public:
    DataExchange(CDialog& dialog, bool saveAndValidate)
        : m_dialog(dialog), m_bSaveAndValidate(saveAndValidate) {}

    bool Saving() const { return m_bSaveAndValidate; }
    bool Failed() const { return m_failed; }

    /// Binds a member to the toolkit's control, for the toolkit's own code and tests.
    template <class Widget>
    void Control(int id, Widget*& member) {
        if (!m_failed) member = ControlCast<Widget>(m_dialog.GetDlgItem(id));
    }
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

enum class MessageBoxIcon { Error, Information, Warning };

/// Shows a modal message box with an OK button, owned by `owner` (may be null).
void ShowMessageBox(CDialog* owner, const std::string& text, const std::string& caption,
                    MessageBoxIcon icon);
/// Test seam: message boxes go to the hook instead of the screen; an empty hook restores them.
void SetMessageBoxHookForTesting(
    std::function<void(const std::string& text, const std::string& caption, MessageBoxIcon)> hook);

/// Asks the user to confirm: OK (the default, so Return confirms) or Cancel; true for OK.
bool ShowConfirmBox(CDialog* owner, const std::string& text, const std::string& caption);
/// Test seam: the hook answers instead of a box on the screen; an empty hook restores it.
void SetConfirmBoxHookForTesting(
    std::function<bool(const std::string& text, const std::string& caption)> hook);

/// Asks before something that a slip of Return must not do: Yes or No, No the default (Return
/// and Escape answer No); true for Yes.
bool ShowQuestionBox(CDialog* owner, const std::string& text, const std::string& caption);
/// Test seam: the hook answers instead of a box on the screen; an empty hook restores it.
void SetQuestionBoxHookForTesting(
    std::function<bool(const std::string& text, const std::string& caption)> hook);
/// The answers of a resume question, the first the default.
enum class ResumeChoice { Resume, StartOver, Cancel };
/// Asks whether to resume what was cut off: Resume (the default, so Return resumes), Start over,
/// or Cancel; Escape and the box's close button are Cancel.
ResumeChoice ShowResumeBox(CDialog* owner, const std::string& text, const std::string& caption);
/// Test seam: the hook answers instead of a box on the screen; an empty hook restores it.
void SetResumeBoxHookForTesting(
    std::function<ResumeChoice(const std::string& text, const std::string& caption)> hook);

/// Lets the user pick one existing file. `initialName` starts the name field; a wildcard pattern
/// there ("*.bin") lists only the matching files first. True with the chosen file's full path in
/// `*path`; false when cancelled.
bool ShowFileOpenDialog(CDialog* owner, const std::string& initialName, std::string* path);
/// Test seam: the hook answers instead of a dialog on the screen; an empty hook restores it.
void SetFileOpenDialogHookForTesting(
    std::function<bool(const std::string& initialName, std::string* path)> hook);

/// Lets the user name a file to write, offering the name filters given ("CSV (*.csv)"); a name
/// typed without an extension gets the chosen filter's ("devices" → "devices.csv"), and the dialog
/// asks before replacing the file so named. True with the full path in `*path`; false when
/// cancelled.
bool ShowFileSaveDialog(CDialog* owner, const std::string& initialName,
                        const std::vector<std::string>& filters, std::string* path);
/// Test seam: the hook answers instead of a save dialog; an empty hook restores it.
void SetFileSaveDialogHookForTesting(
    std::function<bool(const std::string& initialName, std::string* path)> hook);

/// Opens the address in the desktop's browser; false when none could be started.
bool OpenUrlInBrowser(const std::string& url);
/// Test seam: the hook gets the address instead of a browser; an empty hook restores it.
void SetOpenUrlHookForTesting(std::function<bool(const std::string& url)> hook);

/// Puts UTF-8 text on the clipboard.
void CopyTextToClipboard(const std::string& text);

/// A remembered setting of the user's, by key ("search/targets"); empty when none is stored.
std::string ReadSetting(const std::string& key);
void WriteSetting(const std::string& key, const std::string& value);

/// Starts the toolkit for the desktop program and runs `run` in it; `run`'s result, or 1 when
/// the toolkit cannot start (no display), after saying why.
int RunDesktopProgram(int argc, char** argv, const std::function<int()>& run);

}  // namespace vantrel
