// The platform's file-open dialog, behind a test hook.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace vantrel {

/// Lets the user pick one existing file, in a modal dialog owned by `parent`. `initialName` is
/// what the name field starts with; a wildcard pattern there ("*.bin") lists only the matching
/// files first. True with the chosen file's full path in `*path`; false when cancelled.
bool ShowFileOpenDialog(QWidget* parent, const std::string& initialName, std::string* path);

/// Test seam: the hook answers instead of a dialog on the screen; an empty hook restores it.
void SetFileOpenDialogHookForTesting(
    std::function<bool(const std::string& initialName, std::string* path)> hook);

}  // namespace vantrel
