// Dialogs from templates over DialogBoxIndirectParam, with the common controls, the system and
// context menu and window timers: the dialog contract's Win32 half.
#include "platform/dialog.h"
// After <windows.h>, which the common controls' header needs.
#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

#include "platform/win32/win32_window.h"

namespace vantrel {
namespace {

// Template coordinates are dialog units, which are measured from the font, so changing the face or
// the size rescales every dialog built here.
constexpr const char* DIALOG_FONT = "MS Shell Dlg";
constexpr WORD DIALOG_FONT_POINTS = 8;
// The predefined classes of dialog items, by atom.
constexpr WORD BUTTON_ATOM = 0x0080;
constexpr WORD EDIT_ATOM = 0x0081;
constexpr WORD STATIC_ATOM = 0x0082;

// GUI thread, both.
std::function<void(CDialog&)> g_createdHook;
// Gets the entries as the menu would show them and returns the chosen id, 0 for none.
std::function<unsigned(const std::vector<MenuEntryState>&)> g_contextMenuHook;

// Builds a dialog template in memory as a run of 16-bit words. Its strings vary in length, so no
// fixed struct can describe it: the reader finds each field by its place, and the calls must
// follow the template's order exactly.
class TemplateWriter {
  public:
    void Word(WORD w) { m_words.push_back(w); }
    // The low word goes first, matching the memory layout of a DWORD: 0x00010002 becomes 0x0002,
    // 0x0001.
    void Dword(DWORD d) {
        Word(LOWORD(d));
        Word(HIWORD(d));
    }
    // The length of -1 makes the conversion include the terminator, so "OK" becomes three words.
    // Empty text, or text that can't be converted, still writes a single zero word, which keeps
    // the fields after it in place.
    void Text(const char* text) {
        const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
        std::vector<wchar_t> wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
        if (length > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
        for (wchar_t c : wide) Word(static_cast<WORD>(c));
    }
    // 0xFFFF in a string's place announces that a number follows instead: here a class atom or an
    // icon's resource id.
    void Ordinal(WORD value) {
        Word(0xFFFF);
        Word(value);
    }
    /// Dialog items start on a DWORD boundary.
    void AlignDword() {
        // The vector counts words, so an odd size means the next item would start in the middle of
        // a DWORD. After 27 words one zero is added and the item starts at byte 56.
        if (m_words.size() % 2 != 0) Word(0);
    }
    // Empties the writer, so it is called once, at the end.
    std::vector<WORD> Take() { return std::move(m_words); }

  private:
    std::vector<WORD> m_words;
};

DWORD ItemStyle(const DialogControl& c) {
    DWORD style = WS_CHILD | WS_VISIBLE;
    if (c.style & STYLE_TABSTOP) style |= WS_TABSTOP;
    if (c.style & STYLE_DISABLED) style |= WS_DISABLED;
    switch (c.kind) {
        case ControlKind::PushButton:
            return style | BS_PUSHBUTTON;
        case ControlKind::DefPushButton:
            return style | BS_DEFPUSHBUTTON;
        case ControlKind::ListView:
            // Owner data: the list asks the dialog's row source for what it draws.
            return style | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_OWNERDATA;
        case ControlKind::StaticText:
            // Cut at the right like the Qt labels rather than wrapped out of sight, or in the
            // middle where asked.
            return style |
                   ((c.style & STYLE_PATH_ELLIPSIS) ? SS_LEFT | SS_PATHELLIPSIS
                                                    : SS_LEFTNOWORDWRAP) |
                   ((c.style & STYLE_NO_PREFIX) ? SS_NOPREFIX : 0);
        case ControlKind::StaticIcon:
            return style | SS_ICON;
        case ControlKind::ProgressBar:
            return style | WS_BORDER;
        case ControlKind::EditText:
            return style | WS_BORDER | ES_AUTOHSCROLL | ((c.style & STYLE_NUMBER) ? ES_NUMBER : 0);
        case ControlKind::IpAddress:
            return style;
        case ControlKind::CheckBox:
            return style | BS_AUTOCHECKBOX;
    }
    return style;
}

// Predefined classes are written as atoms, common controls by their registered names. Those names
// are known only after InitDialogControls has run.
void WriteItemClass(TemplateWriter& out, ControlKind kind) {
    switch (kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
        case ControlKind::CheckBox:
            out.Ordinal(BUTTON_ATOM);
            return;
        case ControlKind::EditText:
            out.Ordinal(EDIT_ATOM);
            return;
        case ControlKind::StaticText:
        case ControlKind::StaticIcon:
            out.Ordinal(STATIC_ATOM);
            return;
        case ControlKind::ListView:
            out.Text("SysListView32");
            return;
        case ControlKind::ProgressBar:
            out.Text("msctls_progress32");
            return;
        case ControlKind::IpAddress:
            out.Text("SysIPAddress32");
            return;
    }
}

// Converts UTF-8, unlike TemplateWriter::Text, which reads the ANSI code page. The length is
// explicit, so no terminator is counted, and empty or unconvertible input gives an empty string.
std::wstring Utf16(const std::string& utf8) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                            length);
    }
    return wide;
}

}  // namespace

// Writes the header, caption and font, then one record per control. Nothing in the format names a
// field, so a word added or left out shifts the meaning of everything after it.
std::vector<WORD> BuildDialogTemplate(const DialogTemplate& dialogTemplate, DWORD style) {
    TemplateWriter out;
    // DS_SETFONT promises that a point size and a face name follow the caption; the flag and those
    // two writes belong together.
    out.Dword(DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | style);
    out.Dword(0);  // extended style
    // Has to equal the number of records the loop below writes, since the dialog manager reads
    // exactly that many.
    out.Word(static_cast<WORD>(dialogTemplate.controls.size()));
    out.Word(0);  // x and y: DS_CENTER places it
    out.Word(0);
    out.Word(static_cast<WORD>(dialogTemplate.width));
    out.Word(static_cast<WORD>(dialogTemplate.height));
    out.Word(0);  // no menu
    out.Word(0);  // the dialog class
    out.Text(dialogTemplate.caption);
    out.Word(DIALOG_FONT_POINTS);
    out.Text(DIALOG_FONT);
    for (const DialogControl& c : dialogTemplate.controls) {
        // The strings before an item may end at an odd word, so the padding is needed ahead of
        // every item, the first included.
        out.AlignDword();
        out.Dword(ItemStyle(c));
        out.Dword(0);
        out.Word(static_cast<WORD>(c.x));
        out.Word(static_cast<WORD>(c.y));
        out.Word(static_cast<WORD>(c.width));
        out.Word(static_cast<WORD>(c.height));
        // Controls without an id of their own share 0xFFFF; code that looks controls up by id
        // passes over the negative ones.
        out.Word(static_cast<WORD>(c.id < 0 ? 0xFFFF : c.id));
        WriteItemClass(out, c.kind);
        if (c.kind == ControlKind::StaticIcon) {
            // The icon is the resource of the control's id.
            out.Ordinal(static_cast<WORD>(c.id));
        } else {
            // The text field can't be left out, so a null text is written as an empty string.
            out.Text(c.text != nullptr ? c.text : "");
        }
        out.Word(0);  // no creation data
    }
    return out.Take();
}

// Registers the classes that WriteItemClass names. Without it the dialog manager can't create
// those controls, the whole dialog fails, and DoModal reports IDCANCEL.
void InitDialogControls() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_INTERNET_CLASSES;
    InitCommonControlsEx(&controls);
}

// The reported length may be larger than the real one, so the string is cut to what was copied.
// For "42" the buffer has 3 bytes with the terminator and is cut back to 2.
std::string WindowText(HWND window) {
    const int length = GetWindowTextLengthA(window);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = GetWindowTextA(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return text;
}

namespace {

// What ControlKeysProc knows of its control, packed in the subclass data: whether Escape clears
// it, the list Return moves to from it (0: Return is the dialog's), the dialog's find target.
constexpr DWORD_PTR KEYS_CLEARS_ON_ESCAPE = 1;
// Bit 0 is the Escape flag, bits 1 to 16 hold the Return list's id and bits 17 to 32 the find
// target's. PrepareControlKeys packs them and ControlKeysProc unpacks them, so both must use these
// constants.
constexpr int KEYS_RETURN_LIST_SHIFT = 1;
constexpr int KEYS_FIND_TARGET_SHIFT = 17;
constexpr DWORD_PTR KEYS_ID_MASK = 0xFFFF;

/// Focuses the list's first row, selecting it when no row is selected.
void FocusFirstRow(HWND list) {
    // The focus moves even to an empty list; only the row handling is left out then.
    SetFocus(list);
    if (SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) <= 0) return;
    LVITEMW state{};
    state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    state.state = LVIS_FOCUSED;
    // With rows already selected the mask covers the focus alone, so the selection stays as it is.
    // With none, row 0 is selected as well, though OnListNotify takes that back at once if the row
    // is greyed.
    if (SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) == 0)
        state.state |= LVIS_SELECTED;
    else
        state.stateMask = LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    SendMessageW(list, LVM_ENSUREVISIBLE, 0, FALSE);
}

// Keys a dialog takes for its controls before the dialog manager does: Ctrl+F anywhere focuses
// the dialog's find target, Escape in an edit field that clears on Escape empties the field
// instead of cancelling the dialog, and Return in a field that leads to a list goes to its first
// row instead of pressing the default button.
LRESULT CALLBACK ControlKeysProc(HWND control, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                 DWORD_PTR data) {
    // An empty field has nothing to clear: Escape is the dialog's again.
    const auto clearsOnEscape = [data, control] {
        return (data & KEYS_CLEARS_ON_ESCAPE) != 0 && GetWindowTextLengthW(control) > 0;
    };
    // The mask drops the other id: for the packed value 131336147 the shift by 1 and the mask
    // leave 1001, the shift by 17 leaves 1002.
    const int returnList = static_cast<int>((data >> KEYS_RETURN_LIST_SHIFT) & KEYS_ID_MASK);
    const int findTarget = static_cast<int>((data >> KEYS_FIND_TARGET_SHIFT) & KEYS_ID_MASK);
    switch (msg) {
        case WM_GETDLGCODE:
            // The dialog manager passes the pending key message along when it asks about a certain
            // key. With lParam 0 the question is a general one and the control answers it.
            if (lParam != 0 && reinterpret_cast<const MSG*>(lParam)->message == WM_KEYDOWN) {
                const WPARAM key = reinterpret_cast<const MSG*>(lParam)->wParam;
                if ((key == VK_ESCAPE && clearsOnEscape()) ||
                    (key == VK_RETURN && returnList != 0)) {
                    // Claims this one key and keeps the control's own answer for the rest. Without
                    // the claim the dialog manager would turn Escape into IDCANCEL and Return into
                    // the default button, and the WM_KEYDOWN case below would never see them.
                    return DefSubclassProc(control, msg, wParam, lParam) | DLGC_WANTMESSAGE;
                }
            }
            break;
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE && clearsOnEscape()) {
                // An edit field reports the change with EN_CHANGE, so the dialog's OnEditChange
                // runs just as if the user had deleted the text.
                SetWindowTextW(control, L"");
                return 0;
            }
            if (wParam == VK_RETURN && returnList != 0) {
                // The subclassed controls are direct children of the dialog, so the parent is
                // where the list is found. Return was claimed above and is used up even when the
                // list is missing.
                if (const HWND list = ::GetDlgItem(GetParent(control), returnList)) {
                    FocusFirstRow(list);
                }
                return 0;
            }
            // A negative key state means the key is down. Without a find target the key goes on to
            // the control.
            if (wParam == 'F' && GetKeyState(VK_CONTROL) < 0 && findTarget != 0) {
                const HWND find = ::GetDlgItem(GetParent(control), findTarget);
                if (find != nullptr) {
                    SetFocus(find);
                    // Selects the old text, so typing replaces it.
                    SendMessageW(find, EM_SETSEL, 0, -1);
                    return 0;
                }
            }
            break;
        case WM_CHAR:
            // The Escape and Ctrl+F taken above would beep in an edit field.
            if (wParam == 0x1B && (data & KEYS_CLEARS_ON_ESCAPE) != 0) return 0;
            // The character message follows the key-down that was handled above, so it is taken by
            // the same condition.
            if (wParam == '\r' && returnList != 0) return 0;
            if (wParam == 0x06) return 0;
            break;
        default:
            break;
    }
    return DefSubclassProc(control, msg, wParam, lParam);
}

// A window knows a subclass by its procedure and this id together. Setting the same pair again
// replaces the data instead of stacking a second procedure, which lets PrepareControlKeys run as
// often as needed.
constexpr UINT_PTR CONTROL_KEYS_SUBCLASS = 1;

}  // namespace

// ---- The Win32 window -------------------------------------------------------------------------

DialogWindow::DialogWindow(const DialogTemplate& dialogTemplate, CDialog* parent)
    : m_template(dialogTemplate), m_parent(parent) {}

// Lets this base class reach the dialog's handlers. The cast holds only because the object is the
// base part of a CDialog.
CDialog& DialogWindow::Self() { return static_cast<CDialog&>(*this); }

// DialogProc calls the hook at the end of WM_INITDIALOG, when OnInitDialog has already filled the
// dialog.
void DialogWindow::SetDialogCreatedHookForTesting(std::function<void(CDialog&)> hook) {
    g_createdHook = std::move(hook);
}

void DialogWindow::SetContextMenuHookForTesting(
    std::function<unsigned(const std::vector<MenuEntryState>&)> hook) {
    g_contextMenuHook = std::move(hook);
}

// Null before the window exists and after it is gone, as well as for an unknown id.
HWND DialogWindow::GetDlgItem(int id) const {
    return m_hWnd != nullptr ? ::GetDlgItem(m_hWnd, id) : nullptr;
}

namespace {

constexpr UINT_PTR IP_BOX_SUBCLASS = 3;

/// "192.168.71.40", spaces around allowed, as the host-order number; false for anything else.
bool ParseDotted(const std::wstring& text, DWORD* address) {
    const std::size_t first = text.find_first_not_of(L" \t\r\n");
    const std::size_t last = text.find_last_not_of(L" \t\r\n");
    if (first == std::wstring::npos) return false;
    DWORD value = 0;
    int parts = 0;
    for (std::size_t at = first; at <= last; ++at) {
        unsigned part = 0;
        std::size_t digits = 0;
        for (; at <= last && text[at] >= L'0' && text[at] <= L'9' && digits < 4; ++at, ++digits) {
            part = part * 10 + static_cast<unsigned>(text[at] - L'0');
        }
        if (digits == 0 || digits > 3 || part > 255 || ++parts > 4) return false;
        value = value << 8 | part;
        if (at <= last && (text[at] != L'.' || parts == 4)) return false;
    }
    if (parts != 4) return false;
    *address = value;
    return true;
}

/// A dotted address on the clipboard, pasted into any box, fills the field's four boxes; true
/// then. Anything else is the box's to take or refuse.
bool PasteWholeAddress(HWND box) {
    if (!OpenClipboard(box)) return false;
    std::wstring text;
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = wide;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    DWORD address = 0;
    if (!ParseDotted(text, &address)) return false;
    const HWND field = GetParent(box);
    SendMessageW(field, IPM_SETADDRESS, 0, static_cast<LPARAM>(address));
    // Setting the address tells no one: the dialog hears of the change as of one typed.
    SendMessageW(GetParent(field), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(field), EN_CHANGE),
                 reinterpret_cast<LPARAM>(field));
    return true;
}

// A box of an IP-address field takes a dotted address pasted whole into all four. And a box of
// an IP-address field that the focus reaches from the box before it, by the field's own
// move after a third digit or by a typed dot, has its text selected, so that the next digits
// replace it: Wine's field leaves the caret at the end, where the digits are refused or join
// the old ones (168 typed over 0 reads 160).
LRESULT CALLBACK IpBoxProc(HWND box, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    // Ctrl+V arrives as its character before the box would paste: Wine's boxes refuse it there.
    if ((msg == WM_PASTE || (msg == WM_CHAR && wParam == 0x16)) && PasteWholeAddress(box)) {
        return 0;
    }
    const LRESULT result = DefSubclassProc(box, msg, wParam, lParam);
    const auto from = reinterpret_cast<HWND>(wParam);
    if (msg == WM_SETFOCUS && from != nullptr && GetParent(from) == GetParent(box)) {
        // Forward only: Backspace going back to the box before is the control's own.
        RECT fromPlace{};
        RECT boxPlace{};
        GetWindowRect(from, &fromPlace);
        GetWindowRect(box, &boxPlace);
        if (fromPlace.left < boxPlace.left) SendMessageW(box, EM_SETSEL, 0, -1);
    }
    return result;
}

}  // namespace

void DialogWindow::PrepareControls() {
    for (const DialogControl& c : m_template.controls) {
        if (c.kind == ControlKind::ListView) {
            // A click anywhere on a row selects the row.
            SendMessageW(GetDlgItem(c.id), LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT,
                         LVS_EX_FULLROWSELECT);
        }
        if (c.kind == ControlKind::IpAddress) {
            for (HWND box = GetWindow(GetDlgItem(c.id), GW_CHILD); box != nullptr;
                 box = GetWindow(box, GW_HWNDNEXT)) {
                SetWindowSubclass(box, IpBoxProc, IP_BOX_SUBCLASS, 0);
            }
        }
    }
    PrepareControlKeys();
}

void DialogWindow::PrepareControlKeys() {
    // Walks the child windows rather than the template, so controls that share the no-id value are
    // reached too.
    for (HWND control = GetWindow(m_hWnd, GW_CHILD); control != nullptr;
         control = GetWindow(control, GW_HWNDNEXT)) {
        bool clears = false;
        const int id = GetDlgCtrlID(control);
        for (const DialogControl& c : m_template.controls) {
            if (c.id >= 0 && c.id == id) clears = (c.style & STYLE_CLEAR_ON_ESCAPE) != 0;
        }
        // Only the one field set by SetReturnKeyTarget carries a list; 0 leaves Return to the
        // dialog for the others.
        const int returnList = m_returnEdit != 0 && id == m_returnEdit ? m_returnList : 0;
        // With clearing on, list 1001 and find target 1002 this is 1 + 2002 + 131334144 =
        // 131336147.
        const DWORD_PTR data =
            static_cast<DWORD_PTR>(m_findTarget & KEYS_ID_MASK) << KEYS_FIND_TARGET_SHIFT |
            static_cast<DWORD_PTR>(returnList & KEYS_ID_MASK) << KEYS_RETURN_LIST_SHIFT |
            (clears ? KEYS_CLEARS_ON_ESCAPE : 0);
        SetWindowSubclass(control, ControlKeysProc, CONTROL_KEYS_SUBCLASS, data);
    }
}

namespace {

/// Clears the selection of the greyed rows from `from` to `to` (-1: every row).
void DeselectGreyedRows(HWND list, const ListRowSource& rows, int from, int to) {
    // The list reports a change to all rows at once as row -1, so that case is widened to the full
    // range.
    if (from < 0) {
        from = 0;
        to = rows.RowCount() - 1;
    }
    // The mask names the selection and the state is 0, so only the selection is cleared and the
    // focus stays on the row.
    LVITEMW cleared{};
    cleared.stateMask = LVIS_SELECTED;
    // The list's row count may differ from the source's for a moment, so the source's count bounds
    // the loop. Each clearing notifies the dialog again, but without LVIS_SELECTED in the new
    // state, so this doesn't recurse.
    for (int row = from; row <= to && row < rows.RowCount(); ++row) {
        if (rows.RowGreyed(row)) {
            SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row),
                         reinterpret_cast<LPARAM>(&cleared));
        }
    }
}

}  // namespace

// Answers a list that has a row source. DialogProc hands the return value to the list, so it
// matters: custom drawing depends on it.
LRESULT DialogWindow::OnListNotify(const NMHDR& header) {
    const auto source = m_listSources.find(static_cast<int>(header.idFrom));
    const ListRowSource* rows = source == m_listSources.end() ? nullptr : source->second;
    switch (header.code) {
        case LVN_GETDISPINFOW: {
            auto& item = reinterpret_cast<NMLVDISPINFOW&>(const_cast<NMHDR&>(header)).item;
            // Text is the only thing supplied here, and there must be room for at least the
            // terminator.
            if (rows == nullptr || !(item.mask & LVIF_TEXT) || item.cchTextMax <= 0) return 0;
            // A row past the end of the source is drawn empty instead of being asked for.
            m_cellText =
                Utf16(item.iItem < rows->RowCount() ? rows->CellText(item.iItem, item.iSubItem)
                                                    : std::string());
            // One place is kept for the terminator: a buffer of 260 takes at most 259 characters
            // and the rest is cut.
            const std::size_t length =
                std::min(m_cellText.size(), static_cast<std::size_t>(item.cchTextMax - 1));
            std::copy_n(m_cellText.data(), length, item.pszText);
            item.pszText[length] = L'\0';
            return 0;
        }
        case LVN_COLUMNCLICK:
            Self().OnListHeaderClick(static_cast<int>(header.idFrom),
                                     reinterpret_cast<const NMLISTVIEW&>(header).iSubItem);
            return 0;
        // A greyed row can't be selected: whatever selected it (a click, Shift+click, Ctrl+A, the
        // dialog code) is undone at once, so Copy and the commands never see it.
        case LVN_ITEMCHANGED: {
            const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
            if (rows != nullptr && (change.uChanged & LVIF_STATE) &&
                (change.uNewState & LVIS_SELECTED)) {
                DeselectGreyedRows(header.hwndFrom, *rows, change.iItem, change.iItem);
            }
            return 0;
        }
        // An owner-data list reports a range selected in one go, such as by Shift+click, with this
        // single message instead of one per row. Both ends belong to the range.
        case LVN_ODSTATECHANGED: {
            const auto& change = reinterpret_cast<const NMLVODSTATECHANGE&>(header);
            if (rows != nullptr && (change.uNewState & LVIS_SELECTED)) {
                DeselectGreyedRows(header.hwndFrom, *rows, change.iFrom, change.iTo);
            }
            return 0;
        }
        case NM_CUSTOMDRAW: {
            auto& draw = reinterpret_cast<NMLVCUSTOMDRAW&>(const_cast<NMHDR&>(header));
            // The list sends the per-row drawing stage only when it is asked for here; without
            // this answer no row would be greyed.
            if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
            if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT && rows != nullptr &&
                rows->RowGreyed(static_cast<int>(draw.nmcd.dwItemSpec))) {
                // Only the colour is changed; the list still draws the row itself.
                draw.clrText = GetSysColor(COLOR_GRAYTEXT);
            }
            return CDRF_DODEFAULT;
        }
        default:
            return 0;
    }
}

// Lets the dialog set the entries' states, shows them, and runs the chosen one through
// OnSysCommand, the same handler the system menu and the shortcuts use.
void DialogWindow::ShowContextMenu(LPARAM where) {
    if (m_menu.empty()) return;
    // Has to come before the copy below, since this is where the dialog can grey entries with
    // EnableMenuEntry for this one showing.
    Self().OnContextMenu();
    std::vector<MenuEntryState> entries;
    for (const MenuEntry& entry : m_menu) entries.push_back(entry.state);
    // The keys work whatever the menu showed last.
    for (MenuEntry& entry : m_menu) entry.state.enabled = true;
    unsigned chosen = 0;
    if (g_contextMenuHook) {
        chosen = g_contextMenuHook(entries);
    } else {
        const HMENU menu = CreatePopupMenu();
        for (const MenuEntryState& entry : entries) {
            AppendMenuA(menu, MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED), entry.id,
                        entry.text.c_str());
        }
        // The coordinates are signed: on a screen left of the main one the low word may be 0xFFF6,
        // which must become -10 and not 65526.
        POINT at{static_cast<short>(LOWORD(where)), static_cast<short>(HIWORD(where))};
        if (where == -1) {
            // From the keyboard: at the window's top left corner.
            RECT window{};
            GetWindowRect(m_hWnd, &window);
            at = {window.left, window.top};
        }
        // TPM_RETURNCMD returns the id directly instead of posting a command, and 0 when the menu
        // is dismissed.
        chosen = static_cast<unsigned>(
            TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, m_hWnd, nullptr));
        DestroyMenu(menu);
    }
    for (const MenuEntryState& entry : entries) {
        // Checked against the copy, because the states in m_menu are enabled again by now. A hook
        // that picks a greyed entry therefore runs nothing, as on screen.
        if (entry.id == chosen && entry.enabled) Self().OnSysCommand(chosen);
    }
}

namespace {

constexpr UINT_PTR GROWING_LIST_SUBCLASS = 2;
// Around a cell's text: the list's margins on either side, as its own auto-sizing counts them.
constexpr int CELL_TEXT_MARGINS = 16;

PixelPlace PlaceOf(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

int ColumnCount(HWND list) {
    const auto header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    return header != nullptr ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

int ColumnWidth(HWND list, int column) {
    return static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}

int TextWidth(HWND list, const std::wstring& text) {
    return static_cast<int>(
               SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text.c_str()))) +
           CELL_TEXT_MARGINS;
}

std::wstring HeadingText(HWND list, int column) {
    wchar_t text[128] = {};
    LVCOLUMNW item{};
    item.mask = LVCF_TEXT;
    item.pszText = text;
    item.cchTextMax = static_cast<int>(std::size(text));
    SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(column),
                 reinterpret_cast<LPARAM>(&item));
    return text;
}

std::vector<int> NumbersIn(const std::string& text) {
    std::vector<int> numbers;
    std::istringstream in(text);
    for (int n = 0; in >> n;) numbers.push_back(n);
    return numbers;
}

}  // namespace

void DialogWindow::PrepareResizing() {
    RECT window{};
    GetWindowRect(m_hWnd, &window);
    m_openedWindow = {window.right - window.left, window.bottom - window.top};
    RECT client{};
    GetClientRect(m_hWnd, &client);
    m_openedClient = {client.right, client.bottom};
    for (HWND control = GetWindow(m_hWnd, GW_CHILD); control != nullptr;
         control = GetWindow(control, GW_HWNDNEXT)) {
        RECT place{};
        GetWindowRect(control, &place);
        MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&place), 2);
        m_openedPlaces.emplace_back(control, place);
    }
    for (const DialogControl& c : m_template.controls) {
        if (c.kind == ControlKind::ListView && m_growingList == nullptr) {
            m_growingList = GetDlgItem(c.id);
        }
    }
    if (m_growingList == nullptr) return;
    SetWindowSubclass(m_growingList, &DialogWindow::GrowingListProc, GROWING_LIST_SUBCLASS,
                      reinterpret_cast<DWORD_PTR>(this));
    // One tool, the whole list: it asks for its text each time it shows (TTN_GETDISPINFO).
    m_cellTips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX,
                                 0, 0, 0, 0, m_hWnd, nullptr, GetModuleHandleW(nullptr), nullptr);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = m_hWnd;
    tool.uId = reinterpret_cast<UINT_PTR>(m_growingList);
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(m_cellTips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    // Long notes on several lines rather than one across the screen.
    SendMessageW(m_cellTips, TTM_SETMAXTIPWIDTH, 0, 600);
}

void DialogWindow::LayOutGrown() {
    if (m_growingList == nullptr) return;
    RECT client{};
    GetClientRect(m_hWnd, &client);
    // Below the size it opened at (minimised, say), nothing moves.
    const int dx = static_cast<int>(std::max(0L, client.right - m_openedClient.cx));
    const int dy = static_cast<int>(std::max(0L, client.bottom - m_openedClient.cy));
    PixelPlace list{};
    for (const auto& [control, place] : m_openedPlaces) {
        if (control == m_growingList) list = PlaceOf(place);
    }
    HDWP moves = BeginDeferWindowPos(static_cast<int>(m_openedPlaces.size()));
    for (const auto& [control, place] : m_openedPlaces) {
        const PixelPlace to = GrownPlace(PlaceOf(place), list, dx, dy);
        if (moves != nullptr) {
            moves = DeferWindowPos(moves, control, nullptr, to.left, to.top, to.right - to.left,
                                   to.bottom - to.top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    if (moves != nullptr) EndDeferWindowPos(moves);
    // The controls that moved draw anew where they are, the frame's old picture gone.
    InvalidateRect(m_hWnd, nullptr, TRUE);
}

void DialogWindow::FitColumns(HWND list, int changedColumn) {
    if (m_fitting) return;
    m_fitting = true;
    const int id = GetDlgCtrlID(list);
    const int columns = ColumnCount(list);
    int used = 0;
    for (int column = 0; column < columns; ++column) {
        const auto least = m_minWidths.find({id, column});
        int width = ColumnWidth(list, column);
        if (least != m_minWidths.end() && width < least->second) {
            width = least->second;
            SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column),
                         MAKELPARAM(width, 0));
        }
        if (column + 1 < columns) used += width;
    }
    // The last column fills what the others leave, down to its heading: no horizontal scroll
    // bar while they fit, whether a vertical one shows or not. The user's own width for it stands
    // when that is what changed.
    if (columns > 0 && changedColumn != columns - 1) {
        RECT client{};
        GetClientRect(list, &client);
        const int last = columns - 1;
        int least = TextWidth(list, HeadingText(list, last));
        const auto set = m_minWidths.find({id, last});
        if (set != m_minWidths.end()) least = std::max(least, set->second);
        const int room = std::max(least, static_cast<int>(client.right) - used);
        if (room != ColumnWidth(list, last)) {
            SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(last), MAKELPARAM(room, 0));
        }
    }
    m_fitting = false;
}

std::wstring DialogWindow::CutCellTextUnderCursor(HWND list) const {
    POINT at{};
    GetCursorPos(&at);
    ScreenToClient(list, &at);
    LVHITTESTINFO hit{};
    hit.pt = at;
    if (SendMessageW(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)) < 0 ||
        hit.iItem < 0) {
        return {};
    }
    const auto source = m_listSources.find(GetDlgCtrlID(list));
    if (source == m_listSources.end() || hit.iItem >= source->second->RowCount()) return {};
    const std::wstring text = Utf16(source->second->CellText(hit.iItem, hit.iSubItem));
    if (text.empty() || TextWidth(list, text) <= ColumnWidth(list, hit.iSubItem)) return {};
    return text;
}

void DialogWindow::RestoreLayout() {
    if (m_layoutKey.empty()) return;
    const std::vector<int> size = NumbersIn(ReadSetting(m_layoutKey + "/size"));
    if (m_resizable && size.size() == 3) {
        const int width = std::max(size[0], static_cast<int>(m_openedWindow.cx));
        const int height = std::max(size[1], static_cast<int>(m_openedWindow.cy));
        // Centred where the template's size was: DS_CENTER placed that.
        RECT window{};
        GetWindowRect(m_hWnd, &window);
        const int left =
            std::max(0, static_cast<int>(window.left - (width - m_openedWindow.cx) / 2));
        const int top =
            std::max(0, static_cast<int>(window.top - (height - m_openedWindow.cy) / 2));
        SetWindowPos(m_hWnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        // Maximised once it shows, as the title bar's button does it: maximised before, Wine's
        // display may still bring the size it was given and restore it.
        if (size[2] != 0) PostMessageW(m_hWnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    }
    if (m_growingList == nullptr) return;
    const std::vector<int> widths = NumbersIn(ReadSetting(m_layoutKey + "/columns"));
    const int columns = ColumnCount(m_growingList);
    if (static_cast<int>(widths.size()) != columns) return;
    m_fitting = true;
    for (int column = 0; column < columns; ++column) {
        if (widths[static_cast<std::size_t>(column)] > 0) {
            SendMessageW(m_growingList, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column),
                         MAKELPARAM(widths[static_cast<std::size_t>(column)], 0));
        }
    }
    m_fitting = false;
    FitColumns(m_growingList, -1);
}

void DialogWindow::SaveLayout() const {
    if (m_layoutKey.empty()) return;
    if (m_resizable) {
        // The size it has when not maximised, and whether it is.
        WINDOWPLACEMENT placement{};
        placement.length = sizeof(placement);
        GetWindowPlacement(m_hWnd, &placement);
        const RECT& normal = placement.rcNormalPosition;
        WriteSetting(m_layoutKey + "/size",
                     std::to_string(normal.right - normal.left) + " " +
                         std::to_string(normal.bottom - normal.top) + " " +
                         (placement.showCmd == SW_SHOWMAXIMIZED ? "1" : "0"));
    }
    if (m_growingList == nullptr) return;
    std::string widths;
    for (int column = 0; column < ColumnCount(m_growingList); ++column) {
        if (!widths.empty()) widths += ' ';
        widths += std::to_string(ColumnWidth(m_growingList, column));
    }
    WriteSetting(m_layoutKey + "/columns", widths);
}

LRESULT CALLBACK DialogWindow::GrowingListProc(HWND list, UINT msg, WPARAM wParam, LPARAM lParam,
                                               UINT_PTR, DWORD_PTR data) {
    auto* window = reinterpret_cast<DialogWindow*>(data);
    if (msg == WM_MOUSEMOVE && window->m_cellTips != nullptr) {
        // Another cell under the cursor: the tip of the last one goes, the next asks anew.
        LVHITTESTINFO hit{};
        hit.pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        SendMessageW(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        if (hit.iItem != window->m_tipCell.x || hit.iSubItem != window->m_tipCell.y) {
            window->m_tipCell = {hit.iItem, hit.iSubItem};
            SendMessageW(window->m_cellTips, TTM_POP, 0, 0);
        }
    }
    const LRESULT result = DefSubclassProc(list, msg, wParam, lParam);
    switch (msg) {
        case WM_SIZE:
            // Its frame, or a scroll bar come or gone.
            window->FitColumns(list, -1);
            break;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHEADERW*>(lParam);
            if (header->hdr.code == HDN_ITEMCHANGEDW || header->hdr.code == HDN_ITEMCHANGEDA) {
                window->FitColumns(list, header->iItem);
            }
            break;
        }
        default:
            break;
    }
    return result;
}

// The first entry with the shortcut wins and its enabled state is not looked at. False tells
// DialogProc that the key was not used.
bool DialogWindow::RunShortcut(int shortcut) {
    for (const MenuEntry& entry : m_menu) {
        if (entry.shortcut == shortcut) {
            Self().OnSysCommand(entry.state.id);
            return true;
        }
    }
    return false;
}

INT_PTR CALLBACK DialogWindow::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CDialog*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        dialog->m_hWnd = hwnd;
        // Every window of the program carries its icon, not the system's default: ours, and
        // through the dialog class the message boxes and file dialogs too.
        dialog->SetDialogIcon();
        dialog->PrepareControls();
        if (dialog->m_resizable || !dialog->m_layoutKey.empty()) dialog->PrepareResizing();
        const bool focusFirst = dialog->OnInitDialog();
        // The columns are the dialog's own from its initialisation on.
        if (dialog->m_hWnd != nullptr) dialog->RestoreLayout();
        if (g_createdHook && dialog->m_hWnd != nullptr) g_createdHook(*dialog);
        return focusFirst ? TRUE : FALSE;
    }
    auto* dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (dialog == nullptr) return FALSE;
    switch (msg) {
        case WM_COMMAND: {
            const int code = HIWORD(wParam);
            const int id = LOWORD(wParam);
            if (code == EN_CHANGE) {
                dialog->OnEditChange(id);
                return TRUE;
            }
            if (code != BN_CLICKED) return FALSE;
            if (id == IDOK) dialog->OnOK();
            if (id == IDCANCEL) dialog->OnCancel();
            dialog->OnCommand(id);
            return TRUE;
        }
        case WM_TIMER:
            dialog->OnTimer(static_cast<unsigned>(wParam));
            return TRUE;
        case WM_SIZE:
            if (!dialog->m_resizable) return FALSE;
            dialog->LayOutGrown();
            return TRUE;
        case WM_GETMINMAXINFO:
            // Never smaller than it opens: the template's layout is the least it needs.
            if (!dialog->m_resizable || dialog->m_openedWindow.cx == 0) return FALSE;
            reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {dialog->m_openedWindow.cx,
                                                                     dialog->m_openedWindow.cy};
            return TRUE;
        case WM_SYSCOMMAND:
            for (const MenuEntry& entry : dialog->m_menu) {
                if ((wParam & 0xFFF0) == (entry.state.id & 0xFFF0)) {
                    dialog->OnSysCommand(static_cast<unsigned>(wParam));
                    return TRUE;
                }
            }
            return FALSE;
        case WM_CONTEXTMENU:
            // From the list (its right click or menu key) or from the dialog's own face.
            dialog->ShowContextMenu(lParam);
            return TRUE;
        case WM_HELP:
            return dialog->RunShortcut(static_cast<int>(MenuShortcut::Help)) ? TRUE : FALSE;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->code == TTN_GETDISPINFOW && dialog->m_growingList != nullptr &&
                header->idFrom == reinterpret_cast<UINT_PTR>(dialog->m_growingList)) {
                auto* tip = reinterpret_cast<NMTTDISPINFOW*>(lParam);
                dialog->m_tipText = dialog->CutCellTextUnderCursor(dialog->m_growingList);
                tip->lpszText = dialog->m_tipText.data();
                return TRUE;
            }
            if (header->code == LVN_KEYDOWN && GetKeyState(VK_CONTROL) < 0) {
                const WORD key = reinterpret_cast<const NMLVKEYDOWN*>(lParam)->wVKey;
                // The list copies nothing by itself: Ctrl+C there is the window's Copy.
                if (key == 'C') {
                    return dialog->RunShortcut(static_cast<int>(MenuShortcut::Copy)) ? TRUE : FALSE;
                }
                // Nor does it select all by itself.
                if (key == 'A') {
                    LVITEMW state{};
                    state.stateMask = LVIS_SELECTED;
                    state.state = LVIS_SELECTED;
                    SendMessageW(header->hwndFrom, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                                 reinterpret_cast<LPARAM>(&state));
                    return TRUE;
                }
                return FALSE;
            }
            if (dialog->m_listSources.count(static_cast<int>(header->idFrom)) != 0) {
                SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, dialog->OnListNotify(*header));
                return TRUE;
            }
            return FALSE;
        }
        case WM_DESTROY:
            dialog->SaveLayout();
            dialog->OnDestroy();
            return FALSE;
        case WM_NCDESTROY:
            SetWindowLongPtrW(hwnd, DWLP_USER, 0);
            dialog->m_hWnd = nullptr;
            return FALSE;
        case DM_GETDEFID:
        case DM_SETDEFID:
        case DM_REPOSITION:
            // The dialog manager's own messages share the numbers from WM_USER on.
            return FALSE;
        default: {
            LRESULT result = 0;
            if (!DeliverToProcedure(dialog, msg, wParam, lParam, &result)) return FALSE;
            SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
            return TRUE;
        }
    }
}

// ---- The contract -----------------------------------------------------------------------------

CDialog::CDialog(const DialogTemplate& dialogTemplate, CDialog* parent)
    : DialogWindow(dialogTemplate, parent) {}

// The derived part of the object is already gone here, so the messages sent while the window is
// destroyed reach no override of a derived class.
CDialog::~CDialog() {
    // A dialog object that goes while its window runs ends the window first.
    if (m_hWnd != nullptr) DestroyWindow(m_hWnd);
}

// Blocks until EndDialog. The extra style is read now, so AllowMinimize has no effect on a window
// that is already open.
int CDialog::DoModal() {
    const std::vector<WORD> words = BuildDialogTemplate(m_template, m_extraStyle);
    const HWND owner = m_parent != nullptr ? m_parent->m_hWnd : nullptr;
    const INT_PTR result = DialogBoxIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(words.data()), owner,
        &DialogWindow::DialogProc, reinterpret_cast<LPARAM>(this));
    // -1: the window could not be made.
    return result == -1 ? IDCANCEL : static_cast<int>(result);
}

void CDialog::EndDialog(int result) {
    // Only marks the dialog as ending: the window goes after the current message is done, so
    // m_hWnd stays valid for the rest of the handler.
    if (m_hWnd != nullptr) ::EndDialog(m_hWnd, result);
}

WindowHandle CDialog::Handle() const { return m_hWnd != nullptr ? FromHwnd(m_hWnd) : 0; }

// The window itself is the handle: once DoModal has returned it is gone and refuses by itself.
void CDialog::DetachHandle() {}

void CDialog::AllowMinimize() { m_extraStyle |= WS_MINIMIZEBOX; }

void CDialog::AllowResize() {
    m_extraStyle |= WS_THICKFRAME | WS_MAXIMIZEBOX;
    m_resizable = true;
}

void CDialog::RememberLayout(const std::string& key) { m_layoutKey = key; }

void CDialog::SetListColumnMinimumText(int id, int column, const std::string& text) {
    const HWND list = GetDlgItem(id);
    if (list == nullptr) return;
    const int least = TextWidth(list, Utf16(text));
    m_minWidths[std::make_pair(id, column)] = least;
    if (ColumnWidth(list, column) < least) {
        SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(least, 0));
    }
    if (list == m_growingList) FitColumns(list, -1);
}

void CDialog::SetTimer(unsigned id, int milliseconds) {
    // The id comes back in OnTimer. Setting an id that is already running restarts that timer with
    // the new interval.
    if (m_hWnd != nullptr) ::SetTimer(m_hWnd, id, static_cast<UINT>(milliseconds), nullptr);
}

void CDialog::KillTimer(unsigned id) {
    if (m_hWnd != nullptr) ::KillTimer(m_hWnd, id);
}

void CDialog::AppendSystemMenuEntry(unsigned id, const std::string& text, MenuShortcut shortcut) {
    // The key after a tab, right-aligned, as menus show keys (and the Qt window's menu does).
    std::string shown = text;
    if (shortcut == MenuShortcut::Copy) shown += "\tCtrl+C";
    if (shortcut == MenuShortcut::Help) shown += "\tF1";
    if (const HMENU menu = GetSystemMenu(m_hWnd, FALSE)) {
        if (m_menu.empty()) AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, id, shown.c_str());
    }
    m_menu.push_back({{id, shown, true}, static_cast<int>(shortcut)});
}

// Affects the next context menu only: ShowContextMenu enables all entries again after copying
// them, and the system menu is not touched.
void CDialog::EnableMenuEntry(unsigned id, bool enable) {
    for (MenuEntry& entry : m_menu) {
        if (entry.state.id == id) entry.state.enabled = enable;
    }
}

void CDialog::SetDialogIcon() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto load = [&](int metricX, int metricY) {
        return static_cast<HICON>(LoadImageW(
            instance, MAKEINTRESOURCEW(APP_ICON_RESOURCE), IMAGE_ICON, GetSystemMetrics(metricX),
            GetSystemMetrics(metricY), LR_DEFAULTCOLOR | LR_SHARED));
    };
    const HICON bigIcon = load(SM_CXICON, SM_CYICON);
    const HICON smallIcon = load(SM_CXSMICON, SM_CYSMICON);
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
    // The dialog class is the process's own copy: the system's boxes of this program use it.
    SetClassLongPtrW(m_hWnd, GCLP_HICON, reinterpret_cast<LONG_PTR>(bigIcon));
    SetClassLongPtrW(m_hWnd, GCLP_HICONSM, reinterpret_cast<LONG_PTR>(smallIcon));
}

void CDialog::EnableItem(int id, bool enable) {
    const HWND control = GetDlgItem(id);
    if (control == nullptr) return;
    // Windows leaves the focus on a control it disables, where no key reaches anything: it moves
    // on, as it would with a Tab.
    if (!enable && GetFocus() == control) SendMessageW(m_hWnd, WM_NEXTDLGCTL, 0, FALSE);
    EnableWindow(control, enable ? TRUE : FALSE);
}

void CDialog::ShowItem(int id, bool show) {
    const HWND control = GetDlgItem(id);
    if (control == nullptr) return;
    if (!show && GetFocus() == control) SendMessageW(m_hWnd, WM_NEXTDLGCTL, 0, FALSE);
    ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}

bool CDialog::IsItemChecked(int id) const { return IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }

void CDialog::FocusItem(int id) {
    if (const HWND control = GetDlgItem(id)) SetFocus(control);
}

int CDialog::FocusedItem() const {
    // The loop ends at the direct child of the dialog, or at null when the focus lies elsewhere.
    HWND focused = GetFocus();
    // The IP-address control's focus is in one of its fields: the control is their parent.
    while (focused != nullptr && GetParent(focused) != m_hWnd) focused = GetParent(focused);
    // Without a window of our own the loop can stop at a top-level window, whose parent is null as
    // well, so m_hWnd is tested again.
    return focused != nullptr && m_hWnd != nullptr ? GetDlgCtrlID(focused) : 0;
}

// Inserts columns and removes none, so it is meant to be called once per list.
void CDialog::SetListColumns(int id, std::span<const char* const> headings, int width) {
    const HWND list = GetDlgItem(id);
    for (std::size_t i = 0; i < headings.size(); ++i) {
        std::wstring heading = Utf16(headings[i]);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = heading.data();
        column.cx = width;
        column.iSubItem = static_cast<int>(i);
        SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
}

void CDialog::SetListColumnWidth(int id, int column, int width) {
    SendMessageW(GetDlgItem(id), LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column),
                 MAKELPARAM(width, 0));
}

// Leaves out the border and a visible scroll bar, so it is the room the columns can fill. An
// unknown id gives 0.
int CDialog::ListClientWidth(int id) const {
    RECT client{};
    GetClientRect(GetDlgItem(id), &client);
    return client.right - client.left;
}

// Only the pointer is kept: the source must stay alive until it is replaced or taken away with
// nullptr.
void CDialog::SetListSource(int id, const ListRowSource* source) {
    if (source == nullptr) {
        m_listSources.erase(id);
    } else {
        m_listSources[id] = source;
    }
    ListRowsReset(id);
}

// The source must already hold the new rows, as its RowCount() becomes the list's count. With
// first 2 and count 3, a selection of rows 1 and 4 with the focus on 4 becomes 1 and 7 with the
// focus on 7.
void CDialog::ListRowsInserted(int id, int first, int count) {
    const HWND list = GetDlgItem(id);
    const auto source = m_listSources.find(id);
    if (list == nullptr || source == m_listSources.end()) return;
    // An owner-data list keeps its selection and focus by position: rows inserted above them
    // would leave both on other devices, so they move down with their rows.
    std::vector<int> selected = ListSelectedRows(id);
    const int focused = static_cast<int>(
        SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    // Keeps the scroll position, which setting the count would otherwise change. The selection and
    // the focus were read before this.
    SendMessageW(list, LVM_SETITEMCOUNT, static_cast<WPARAM>(source->second->RowCount()),
                 LVSICF_NOSCROLL);
    // When all of them lie above the insertion point their positions still hold, and the list is
    // left alone.
    const bool moved = focused >= first || std::any_of(selected.begin(), selected.end(),
                                                       [first](int row) { return row >= first; });
    if (moved && count > 0) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        // Everything is cleared before the shifted rows are set; otherwise an old position that no
        // selected row moved to would stay selected.
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>(&state));
        state.stateMask = LVIS_SELECTED;
        state.state = LVIS_SELECTED;
        for (int row : selected) {
            SendMessageW(list, LVM_SETITEMSTATE,
                         static_cast<WPARAM>(row >= first ? row + count : row),
                         reinterpret_cast<LPARAM>(&state));
        }
        if (focused >= 0) {
            state.stateMask = LVIS_FOCUSED;
            state.state = LVIS_FOCUSED;
            SendMessageW(list, LVM_SETITEMSTATE,
                         static_cast<WPARAM>(focused >= first ? focused + count : focused),
                         reinterpret_cast<LPARAM>(&state));
        }
    }
    InvalidateRect(list, nullptr, FALSE);
}

void CDialog::ListRowsReset(int id) {
    const HWND list = GetDlgItem(id);
    if (list == nullptr) return;
    const auto source = m_listSources.find(id);
    const int count = source == m_listSources.end() ? 0 : source->second->RowCount();
    // The old positions mean nothing for the new rows, so the selection goes before the count
    // changes.
    SelectListRows(id, {});
    SendMessageW(list, LVM_SETITEMCOUNT, static_cast<WPARAM>(count), 0);
    InvalidateRect(list, nullptr, TRUE);
}

// The list stores no text of its own, so a repaint is enough: it asks the row source again for
// each cell it draws.
void CDialog::ListRowsUpdated(int id) { InvalidateRect(GetDlgItem(id), nullptr, FALSE); }

int CDialog::ListRowCount(int id) const {
    return static_cast<int>(SendMessageW(GetDlgItem(id), LVM_GETITEMCOUNT, 0, 0));
}

std::vector<int> CDialog::ListSelectedRows(int id) const {
    std::vector<int> rows;
    const HWND list = GetDlgItem(id);
    if (list == nullptr) return rows;
    // Starting at -1 includes row 0. Each search begins after the last hit, so the rows come out
    // in ascending order.
    for (int row = -1;;) {
        row = static_cast<int>(
            SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED));
        if (row < 0) break;
        rows.push_back(row);
    }
    return rows;
}

void CDialog::SelectListRows(int id, std::span<const int> rows) {
    const HWND list = GetDlgItem(id);
    if (list == nullptr) return;
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = 0;
    // An empty span ends here with nothing selected and nothing focused.
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The first row of the span takes the focus, whatever its position in the list, so the
        // order the caller gives matters.
        state.state = LVIS_SELECTED | (i == 0 ? LVIS_FOCUSED : 0);
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(rows[i]),
                     reinterpret_cast<LPARAM>(&state));
    }
}

void CDialog::SetListSortIndicator(int id, int column, bool descending) {
    const auto header = reinterpret_cast<HWND>(SendMessageW(GetDlgItem(id), LVM_GETHEADER, 0, 0));
    if (header == nullptr) return;
    const int count = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        // The arrow as the Linux window draws it: pointing down over rows that ascend.
        if (i == column) item.fmt |= descending ? HDF_SORTUP : HDF_SORTDOWN;
        SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
}

void CDialog::SetFindKeyTarget(int id) {
    // Before the window exists the id is only stored; PrepareControls packs it when the dialog is
    // created.
    m_findTarget = id;
    // The controls carry the target with them: the key reaches the focused control, not us.
    if (m_hWnd != nullptr) PrepareControlKeys();
}

// One pair per dialog: a second call replaces the first, and an edit id of 0 switches it off.
void CDialog::SetReturnKeyTarget(int editId, int listId) {
    m_returnEdit = editId;
    m_returnList = listId;
    if (m_hWnd != nullptr) PrepareControlKeys();
}

void CDialog::ResetProgressBar(int id) {
    // The range has to match the limits in SetProgressBarPos.
    SendMessageW(GetDlgItem(id), PBM_SETRANGE32, 0, 100);
    SetProgressBarPos(id, 0);
}

int CDialog::ProgressBarPos(int id) const {
    return static_cast<int>(SendMessageW(GetDlgItem(id), PBM_GETPOS, 0, 0));
}

void CDialog::SetProgressBarPos(int id, int position) {
    // Positions outside the range are pulled to its ends: 130 shows as 100 and -5 as 0.
    SendMessageW(GetDlgItem(id), PBM_SETPOS, static_cast<WPARAM>(std::clamp(position, 0, 100)), 0);
}

// ---- Data exchange ---------------------------------------------------------------------------

void DataExchange::Text(int id, std::string& value) {
    // Once a field has failed the remaining ones are skipped, so their variables keep their old
    // values.
    if (m_failed) return;
    const HWND control = m_dialog.GetDlgItem(id);
    // A missing control is not a failure: the value simply stays as it was.
    if (control == nullptr) return;
    if (m_bSaveAndValidate) {
        value = WindowText(control);
    } else {
        // An edit field reports this with EN_CHANGE, so OnEditChange also runs while the dialog is
        // being filled.
        SetWindowTextA(control, value.c_str());
    }
}

void DataExchange::UnsignedText(int id, unsigned& value) {
    if (m_failed) return;
    const HWND control = m_dialog.GetDlgItem(id);
    if (control == nullptr) return;
    if (!m_bSaveAndValidate) {
        SetWindowTextA(control, std::to_string(value).c_str());
        return;
    }
    std::string text = WindowText(control);
    // "  42 " becomes "42 " and then "42". For blank text the first erase takes everything; the
    // second finds nothing, and npos + 1 wraps to 0, which is fine on an empty string.
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t") + 1);
    // Checked before the conversion because strtoull would accept a sign and turn "-1" into a huge
    // number.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long long number = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
    // 4294967295 is the largest value accepted and 4294967296 fails by value. Eleven characters
    // fail by length, even for a small number with leading zeros. The variable is left unchanged.
    if (!digits || text.size() > 10 || number > 0xFFFFFFFFull) {
        Fail(id, "Please enter an unsigned integer.");
        return;
    }
    value = static_cast<unsigned>(number);
}

void DataExchange::IpAddress(int id, std::uint32_t& addressHost) {
    if (m_failed) return;
    const HWND control = m_dialog.GetDlgItem(id);
    if (control == nullptr) return;
    if (m_bSaveAndValidate) {
        DWORD address = 0;
        SendMessageW(control, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
        addressHost = address;
    } else {
        SendMessageW(control, IPM_SETADDRESS, 0, static_cast<LPARAM>(addressHost));
    }
}

void DataExchange::Check(int id, bool& value) {
    if (m_failed) return;
    const HWND control = m_dialog.GetDlgItem(id);
    if (control == nullptr) return;
    if (m_bSaveAndValidate) {
        value = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
    } else {
        // Setting the state this way sends no click, so OnCommand doesn't run while the dialog is
        // being filled.
        SendMessageW(control, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

}  // namespace vantrel
