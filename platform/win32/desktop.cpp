// The desktop around the Win32 dialogs: message boxes, the common file dialogs, the browser, the
// clipboard, the settings in the registry and the program's start.
#include "platform/desktop_hooks.h"
#include "platform/dialog.h"
// After <windows.h>, which these need.
#include <commdlg.h>
#include <shellapi.h>

#include <cstring>

namespace vantrel {
namespace {

// Where QSettings keeps an organisation's application on Windows, so both builds read alike.
constexpr const char* SETTINGS_KEY = "Software\\Vantrel\\Vantrel";

// A null owner, or an owner whose window is not there, gives a box or dialog that blocks no
// window.
HWND OwnerWindow(CDialog* owner) { return owner != nullptr ? owner->GetSafeHwnd() : nullptr; }

/// "CSV (*.csv)" → the pair "CSV (*.csv)\0*.csv\0" of a common dialog's filter.
std::string FilterPair(const std::string& filter) {
    // For "CSV (*.csv)" the brackets stand at 4 and 10, so substr(5, 5) yields "*.csv". Searching
    // from the right skips brackets earlier in the description. A filter without brackets counts
    // as "*".
    const std::size_t open = filter.rfind('(');
    const std::size_t close = filter.rfind(')');
    std::string pattern = open != std::string::npos && close > open
                              ? filter.substr(open + 1, close - open - 1)
                              : std::string("*");
    // "*.*" is the Windows way to say every file, names without a dot included.
    if (pattern == "*") pattern = "*.*";
    // Each part ends in its own NUL, so pairs can simply be joined; the NUL that c_str() adds
    // after the last one ends the whole list.
    return filter + '\0' + pattern + '\0';
}

}  // namespace

void ShowMessageBox(CDialog* owner, const std::string& text, const std::string& caption,
                    MessageBoxIcon icon) {
    if (MessageBoxHooked(text, caption, icon)) return;
    const UINT type = ToolkitIcon<UINT>(icon, MB_ICONERROR, MB_ICONINFORMATION, MB_ICONWARNING);
    MessageBoxA(OwnerWindow(owner), text.c_str(), caption.c_str(), MB_OK | type);
}

bool ShowConfirmBox(CDialog* owner, const std::string& text, const std::string& caption) {
    if (TestHooks().confirmBox) return TestHooks().confirmBox(text, caption);
    // OK is the default button, so Return confirms. Cancel, Escape and a box that could not be
    // shown all come back as false.
    return MessageBoxA(OwnerWindow(owner), text.c_str(), caption.c_str(),
                       MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON1) == IDOK;
}

bool ShowQuestionBox(CDialog* owner, const std::string& text, const std::string& caption) {
    if (TestHooks().questionBox) return TestHooks().questionBox(text, caption);
    // A Yes/No box has no Escape of its own: the default No is what Return gives.
    return MessageBoxA(OwnerWindow(owner), text.c_str(), caption.c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

ResumeChoice ShowResumeBox(CDialog* owner, const std::string& text, const std::string& caption) {
    if (TestHooks().resumeBox) return TestHooks().resumeBox(text, caption);
    // The system's box names its buttons itself: the text says which is which.
    const std::string asked = text + "\n\nYes: resume.  No: start over.  Cancel: send nothing.";
    switch (MessageBoxA(OwnerWindow(owner), asked.c_str(), caption.c_str(),
                        MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON1)) {
        case IDYES:
            return ResumeChoice::Resume;
        case IDNO:
            return ResumeChoice::StartOver;
        default:
            return ResumeChoice::Cancel;
    }
}

bool ShowFileOpenDialog(CDialog* owner, const std::string& initialName, std::string* path) {
    if (TestHooks().fileOpen) return TestHooks().fileOpen(initialName, path);
    // The dialog reads this buffer as the starting name before it writes the choice into it, so it
    // must begin as a valid, empty string.
    char file[MAX_PATH] = {};
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = OwnerWindow(owner);
    dialog.lpstrFile = file;
    dialog.nMaxFile = sizeof(file);
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    // A pattern lists the matching files first, with every file one choice away, as the Qt
    // dialog does; a plain name starts the name field.
    std::string filter;
    if (initialName.find_first_of("*?") != std::string::npos) {
        filter = initialName + '\0' + initialName + '\0' + FilterPair("All files (*)");
        dialog.lpstrFilter = filter.c_str();
    } else {
        // Copying one byte less than the buffer holds keeps the last zero in place, so a longer
        // name is cut but still terminated.
        std::strncpy(file, initialName.c_str(), sizeof(file) - 1);
    }
    // Cancelling and failing look the same here, and both leave *path untouched.
    if (!GetOpenFileNameA(&dialog)) return false;
    *path = file;
    return true;
}

bool ShowFileSaveDialog(CDialog* owner, const std::string& initialName,
                        const std::vector<std::string>& filters, std::string* path) {
    if (TestHooks().fileSave) return TestHooks().fileSave(initialName, path);
    char file[MAX_PATH] = {};
    std::strncpy(file, initialName.c_str(), sizeof(file) - 1);
    std::string filter;
    for (const std::string& f : filters) filter += FilterPair(f);
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = OwnerWindow(owner);
    dialog.lpstrFile = file;
    dialog.nMaxFile = sizeof(file);
    dialog.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    // With a default extension set, the common dialog gives a name typed without one the chosen
    // filter's extension (this one for a filter of none) before it asks about replacing a file.
    const std::string extension = filters.empty() ? std::string() : FilterExtension(filters[0]);
    dialog.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    if (!GetSaveFileNameA(&dialog)) return false;
    *path = file;
    return true;
}

bool OpenUrlInBrowser(const std::string& url) {
    if (TestHooks().openUrl) return TestHooks().openUrl(url);
    // Above 32 is success; below, the reason it failed.
    return reinterpret_cast<INT_PTR>(
               ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

void CopyTextToClipboard(const std::string& text) {
    // The length is passed explicitly, so the count leaves out the terminator, which is why the
    // allocation adds one. The two UTF-8 bytes of "é" give length 1 and a block of two wchar_t.
    // Empty text gives 0 and a block with the terminator alone.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // The clipboard owns the memory once SetClipboardData took it.
    const HGLOBAL memory =
        GlobalAlloc(GMEM_MOVEABLE, (static_cast<std::size_t>(length) + 1) * sizeof(wchar_t));
    if (memory == nullptr) return;
    auto* wide = static_cast<wchar_t*>(GlobalLock(memory));
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide, length);
    wide[length] = L'\0';
    GlobalUnlock(memory);
    if (!OpenClipboard(nullptr)) {
        // Ownership has not passed to the clipboard yet, so the block is still ours to free.
        GlobalFree(memory);
        return;
    }
    EmptyClipboard();
    // Only a refused block is freed here; freeing an accepted one would pull the text from under
    // the clipboard.
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
    CloseClipboard();
}

std::string ReadSetting(const std::string& key) {
    char value[1024] = {};
    DWORD size = sizeof(value);
    // Only string values are accepted. A missing value, another type or a text too long for the
    // buffer all read as an empty string, so callers can't tell these from a stored empty one.
    if (RegGetValueA(HKEY_CURRENT_USER, SETTINGS_KEY, key.c_str(), RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS) {
        return {};
    }
    return value;
}

void WriteSetting(const std::string& key, const std::string& value) {
    HKEY settings = nullptr;
    // Creates the key on first use. When it can't be opened the setting is silently not saved.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, SETTINGS_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &settings, nullptr) != ERROR_SUCCESS) {
        return;
    }
    // The stored size counts the terminator, as REG_SZ wants: "abc" is written as 4 bytes.
    RegSetValueExA(settings, key.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(settings);
}

int RunDesktopProgram(int, char**, const std::function<int()>& run) {
    // Comes before run() because the dialogs' list, progress and address controls need their
    // window classes registered.
    InitDialogControls();
    return run();
}

}  // namespace vantrel
