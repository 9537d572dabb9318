// The Win32 half under every dialog: the template made in memory for DialogBoxIndirectParam with
// the real common controls, the window's system and context menu, and its handle.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/dialog_template.h"
#include "platform/list_rows.h"
#include "platform/window_messages.h"

namespace vantrel {

class CDialog;

/// The application's icon: resource 128 of platform/win32/vantrel.rc.
constexpr int APP_ICON_RESOURCE = 128;

// The dialogs' bound controls are their windows.
using ToolkitControls = ControlTypes<HWND__, HWND__, HWND__, HWND__, HWND__, HWND__>;

template <class Widget>
Widget* ControlCast(HWND control) {
    return control;
}

/// The template as Windows takes it: a DLGTEMPLATE and its items, laid out in dialog units
/// for the shell's dialog font at 8 points. `style` adds to the dialog's own style.
std::vector<WORD> BuildDialogTemplate(const DialogTemplate& dialogTemplate, DWORD style);

/// Registers the common controls the templates use (list view, IP address, progress bar).
void InitDialogControls();

/// The text of a window, as single-byte text.
std::string WindowText(HWND window);

/// An entry of a window's menu as its context menu shows it.
struct MenuEntryState {
    unsigned id;
    std::string text;
    bool enabled;
};

class DialogWindow : public WindowProcedure {
  public:
    HWND GetDlgItem(int id) const;
    /// The dialog's window while it runs, else null.
    HWND GetSafeHwnd() const { return m_hWnd; }

    /// Test seam: runs with each dialog's window once it is made, before its first message loop
    /// turn; an empty function switches it off.
    static void SetDialogCreatedHookForTesting(std::function<void(CDialog&)> hook);
    /// Test seam: the hook gets the context menu's entries instead of the screen and returns the
    /// id chosen (0 for none); an empty function switches it off.
    static void SetContextMenuHookForTesting(
        std::function<unsigned(const std::vector<MenuEntryState>&)> hook);

  protected:
    DialogWindow(const DialogTemplate& dialogTemplate, CDialog* parent);

  private:
    friend class CDialog;
    struct MenuEntry {
        MenuEntryState state;
        int shortcut;  // a MenuShortcut
    };

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    CDialog& Self();
    void PrepareControls();
    /// Gives every control the dialog's keys (ControlKeysProc).
    void PrepareControlKeys();
    /// A notification of an owner-data list: its texts, its heading clicks, its greyed rows.
    LRESULT OnListNotify(const NMHDR& header);
    void ShowContextMenu(LPARAM where);
    /// The entry with the key, run; false when no entry has it.
    bool RunShortcut(int shortcut);
    /// A resizable window: where its controls were when it opened, the list that grows, its
    /// tooltip for cut cells.
    void PrepareResizing();
    void LayOutGrown();
    /// Keeps each column at its least width and lets the last one fill the room left.
    void FitColumns(HWND list, int changedColumn);
    /// The whole text of the cell under the cursor when the cell cuts it, else empty.
    std::wstring CutCellTextUnderCursor(HWND list) const;
    void RestoreLayout();
    void SaveLayout() const;
    static LRESULT CALLBACK GrowingListProc(HWND list, UINT msg, WPARAM wParam, LPARAM lParam,
                                            UINT_PTR, DWORD_PTR data);

    const DialogTemplate& m_template;
    CDialog* m_parent;
    HWND m_hWnd = nullptr;
    /// Added to the template's window style (the main window adds its minimize box).
    DWORD m_extraStyle = 0;
    std::vector<MenuEntry> m_menu;
    std::map<int, const ListRowSource*> m_listSources;  // by list id
    std::wstring m_cellText;  // the text last handed to a list, alive while it copies it
    int m_findTarget = 0;     // the control Ctrl+F focuses; 0 for none
    int m_returnEdit = 0;     // Return in this field goes to m_returnList's first row; 0: none
    int m_returnList = 0;
    bool m_resizable = false;
    std::string m_layoutKey;  // where the size and the column widths are kept; empty: nowhere
    SIZE m_openedWindow{};    // the window's size as it opened: the least it can be made
    SIZE m_openedClient{};
    std::vector<std::pair<HWND, RECT>> m_openedPlaces;  // each control's, in the client area
    HWND m_growingList = nullptr;
    HWND m_cellTips = nullptr;
    POINT m_tipCell{-1, -1};                         // the cell the tooltip speaks of: row, column
    std::wstring m_tipText;                          // its text, alive while the tooltip copies it
    std::map<std::pair<int, int>, int> m_minWidths;  // by list id and column: pixels
    bool m_fitting = false;  // FitColumns is changing widths: their notifications are its own
};

}  // namespace vantrel
