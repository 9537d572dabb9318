// The platform's file-open and file-save dialogs and the desktop's browser, behind test hooks.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace vantrel {

/// Lets the user pick one existing file, in a modal dialog owned by `parent`. `initialName` is
/// what the name field starts with; a wildcard pattern there ("*.bin") lists only the matching
/// files first. True with the chosen file's full path in `*path`; false when cancelled.
bool ShowFileOpenDialog(QWidget* parent, const std::string& initialName, std::string* path);

/// Test seam: the hook answers instead of a dialog on the screen; an empty hook restores it.
void SetFileOpenDialogHookForTesting(
    std::function<bool(const std::string& initialName, std::string* path)> hook);

/// Lets the user name a file to write, in a modal dialog owned by `parent`, offering the name
/// filters given ("CSV (*.csv)"); asks before replacing a file. True with the full path in
/// `*path`; false when cancelled.
bool ShowFileSaveDialog(QWidget* parent, const std::string& initialName,
                        const std::vector<std::string>& filters, std::string* path);

/// Test seam: the hook answers instead of a save dialog; an empty hook restores it.
void SetFileSaveDialogHookForTesting(
    std::function<bool(const std::string& initialName, std::string* path)> hook);

/// Opens the address in the desktop's browser; false when none could be started.
bool OpenUrlInBrowser(const std::string& url);

/// Test seam: the hook gets the address instead of a browser; an empty hook restores it.
void SetOpenUrlHookForTesting(std::function<bool(const std::string& url)> hook);

}  // namespace vantrel
