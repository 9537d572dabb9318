// Windows build: dialogs from templates over DialogBoxIndirectParam, with the common controls,
// the system menu, window timers, message boxes and the file-open dialog.
#include "platform/win32/dialog.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstdlib>
#include <cstring>

#include "platform/win32/win32_window.h"

namespace vantrel {
namespace {

constexpr const char* DIALOG_FONT = "MS Shell Dlg";
constexpr WORD DIALOG_FONT_POINTS = 8;
// The predefined classes of dialog items, by atom.
constexpr WORD BUTTON_ATOM = 0x0080;
constexpr WORD EDIT_ATOM = 0x0081;
constexpr WORD STATIC_ATOM = 0x0082;

std::function<void(CDialog&)> g_createdHook;  // GUI thread
std::function<void(const std::string&, const std::string&, MessageBoxIcon)> g_messageBoxHook;
std::function<bool(const std::string&, std::string*)> g_fileDialogHook;

class TemplateWriter {
  public:
    void Word(WORD w) { m_words.push_back(w); }
    void Dword(DWORD d) {
        Word(LOWORD(d));
        Word(HIWORD(d));
    }
    void Text(const char* text) {
        const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
        std::vector<wchar_t> wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
        if (length > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
        for (wchar_t c : wide) Word(static_cast<WORD>(c));
    }
    void Ordinal(WORD value) {
        Word(0xFFFF);
        Word(value);
    }
    /// Dialog items start on a DWORD boundary.
    void AlignDword() {
        if (m_words.size() % 2 != 0) Word(0);
    }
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
            return style | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
                   LVS_NOSORTHEADER;
        case ControlKind::StaticText:
            // Cut at the right like the Qt labels rather than wrapped out of sight.
            return style | SS_LEFTNOWORDWRAP | ((c.style & STYLE_NO_PREFIX) ? SS_NOPREFIX : 0);
        case ControlKind::StaticIcon:
            return style | SS_ICON;
        case ControlKind::ProgressBar:
            return style | WS_BORDER;
        case ControlKind::EditText:
            return style | WS_BORDER | ES_AUTOHSCROLL;
        case ControlKind::IpAddress:
            return style;
        case ControlKind::CheckBox:
            return style | BS_AUTOCHECKBOX;
    }
    return style;
}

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

}  // namespace

std::vector<WORD> BuildDialogTemplate(const DialogTemplate& dialogTemplate, DWORD style) {
    TemplateWriter out;
    out.Dword(DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | style);
    out.Dword(0);  // extended style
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
        out.AlignDword();
        out.Dword(ItemStyle(c));
        out.Dword(0);
        out.Word(static_cast<WORD>(c.x));
        out.Word(static_cast<WORD>(c.y));
        out.Word(static_cast<WORD>(c.width));
        out.Word(static_cast<WORD>(c.height));
        out.Word(static_cast<WORD>(c.id < 0 ? 0xFFFF : c.id));
        WriteItemClass(out, c.kind);
        if (c.kind == ControlKind::StaticIcon) {
            // The icon is the resource of the control's id.
            out.Ordinal(static_cast<WORD>(c.id));
        } else {
            out.Text(c.text != nullptr ? c.text : "");
        }
        out.Word(0);  // no creation data
    }
    return out.Take();
}

void InitDialogControls() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_INTERNET_CLASSES;
    InitCommonControlsEx(&controls);
}

CDialog::CDialog(const DialogTemplate& dialogTemplate, CDialog* parent)
    : m_template(dialogTemplate), m_parent(parent) {}

CDialog::~CDialog() {
    // A dialog object that goes while its window runs ends the window first.
    if (m_hWnd != nullptr) DestroyWindow(m_hWnd);
}

void CDialog::SetDialogCreatedHookForTesting(std::function<void(CDialog&)> hook) {
    g_createdHook = std::move(hook);
}

int CDialog::DoModal() {
    const std::vector<WORD> words = BuildDialogTemplate(m_template, m_extraStyle);
    const HWND owner = m_parent != nullptr ? m_parent->m_hWnd : nullptr;
    const INT_PTR result = DialogBoxIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(words.data()), owner,
        &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    // -1: the window could not be made.
    return result == -1 ? IDCANCEL : static_cast<int>(result);
}

void CDialog::EndDialog(int result) {
    if (m_hWnd != nullptr) ::EndDialog(m_hWnd, result);
}

bool CDialog::UpdateData(bool saveAndValidate) {
    DataExchange dx(*this, saveAndValidate);
    DoDataExchange(dx);
    return !dx.Failed();
}

HWND CDialog::GetDlgItem(int id) const {
    return m_hWnd != nullptr ? ::GetDlgItem(m_hWnd, id) : nullptr;
}

WindowHandle CDialog::Handle() const { return m_hWnd != nullptr ? FromHwnd(m_hWnd) : 0; }

void CDialog::SetTimer(unsigned id, int milliseconds) {
    if (m_hWnd != nullptr) ::SetTimer(m_hWnd, id, static_cast<UINT>(milliseconds), nullptr);
}

void CDialog::KillTimer(unsigned id) {
    if (m_hWnd != nullptr) ::KillTimer(m_hWnd, id);
}

void CDialog::AppendSystemMenuEntry(unsigned id, const std::string& text) {
    const HMENU menu = GetSystemMenu(m_hWnd, FALSE);
    if (menu == nullptr) return;
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, id, text.c_str());
    m_systemMenuIds.push_back(id);
}

void CDialog::SetDialogIcon(int iconId) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto load = [&](int metricX, int metricY) {
        return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(iconId), IMAGE_ICON,
                                             GetSystemMetrics(metricX), GetSystemMetrics(metricY),
                                             LR_DEFAULTCOLOR | LR_SHARED));
    };
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG,
                 reinterpret_cast<LPARAM>(load(SM_CXICON, SM_CYICON)));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(load(SM_CXSMICON, SM_CYSMICON)));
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

void CDialog::PrepareControls() {
    for (const DialogControl& c : m_template.controls) {
        if (c.kind == ControlKind::ListView) {
            // A click anywhere on a row selects the row.
            SendMessageW(GetDlgItem(c.id), LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT,
                         LVS_EX_FULLROWSELECT);
        }
    }
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CDialog*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        dialog->m_hWnd = hwnd;
        dialog->PrepareControls();
        const bool focusFirst = dialog->OnInitDialog();
        if (g_createdHook && dialog->m_hWnd != nullptr) g_createdHook(*dialog);
        return focusFirst ? TRUE : FALSE;
    }
    auto* dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (dialog == nullptr) return FALSE;
    switch (msg) {
        case WM_COMMAND: {
            const int code = HIWORD(wParam);
            const int id = LOWORD(wParam);
            if (code != BN_CLICKED) return FALSE;
            if (id == IDOK) dialog->OnOK();
            if (id == IDCANCEL) dialog->OnCancel();
            dialog->OnCommand(id);
            return TRUE;
        }
        case WM_TIMER:
            dialog->OnTimer(static_cast<unsigned>(wParam));
            return TRUE;
        case WM_SYSCOMMAND:
            for (unsigned id : dialog->m_systemMenuIds) {
                if ((wParam & 0xFFF0) == (id & 0xFFF0)) {
                    dialog->OnSysCommand(static_cast<unsigned>(wParam));
                    return TRUE;
                }
            }
            return FALSE;
        case WM_DESTROY:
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

// ---- Data exchange ---------------------------------------------------------------------------

std::string WindowText(HWND window) {
    const int length = GetWindowTextLengthA(window);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = GetWindowTextA(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return text;
}

void DataExchange::Fail(int id, const std::string& message) {
    ShowMessageBox(m_dialog.GetSafeHwnd(), message, "Error", MessageBoxIcon::Information);
    if (HWND control = m_dialog.GetDlgItem(id)) SetFocus(control);
    m_failed = true;
}

void DataExchange::Control(int id, HWND& member) {
    if (m_failed) return;
    member = m_dialog.GetDlgItem(id);
}

void DataExchange::Text(int id, std::string& value) {
    if (m_failed) return;
    const HWND control = m_dialog.GetDlgItem(id);
    if (control == nullptr) return;
    if (m_bSaveAndValidate) {
        value = WindowText(control);
    } else {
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
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t") + 1);
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long long number = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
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
        SendMessageW(control, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

// ---- Message boxes and the file-open dialog ---------------------------------------------------

void ShowMessageBox(HWND parent, const std::string& text, const std::string& caption,
                    MessageBoxIcon icon) {
    if (g_messageBoxHook) {
        g_messageBoxHook(text, caption, icon);
        return;
    }
    const UINT type = icon == MessageBoxIcon::Error         ? MB_ICONERROR
                      : icon == MessageBoxIcon::Information ? MB_ICONINFORMATION
                                                            : MB_ICONWARNING;
    MessageBoxA(parent, text.c_str(), caption.c_str(), MB_OK | type);
}

void SetMessageBoxHookForTesting(
    std::function<void(const std::string&, const std::string&, MessageBoxIcon)> hook) {
    g_messageBoxHook = std::move(hook);
}

bool ShowFileOpenDialog(HWND parent, const std::string& initialName, std::string* path) {
    if (g_fileDialogHook) return g_fileDialogHook(initialName, path);
    char file[MAX_PATH] = {};
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = parent;
    dialog.lpstrFile = file;
    dialog.nMaxFile = sizeof(file);
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    // A pattern lists the matching files first, with every file one choice away, as the Qt
    // dialog does; a plain name starts the name field.
    std::string filter;
    if (initialName.find_first_of("*?") != std::string::npos) {
        filter = initialName + '\0' + initialName + '\0' + "All files (*.*)" + '\0' + "*.*" + '\0';
        dialog.lpstrFilter = filter.c_str();
    } else {
        std::strncpy(file, initialName.c_str(), sizeof(file) - 1);
    }
    if (!GetOpenFileNameA(&dialog)) return false;
    *path = file;
    return true;
}

void SetFileOpenDialogHookForTesting(std::function<bool(const std::string&, std::string*)> hook) {
    g_fileDialogHook = std::move(hook);
}

}  // namespace vantrel
