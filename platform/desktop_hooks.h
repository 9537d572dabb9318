// The test seams of the dialog contract: the hooks both toolkits ask before they show anything.
#pragma once

#include <functional>
#include <string>

#include "platform/dialog.h"

namespace vantrel {

struct DesktopHooks {
    std::function<void(const std::string&, const std::string&, MessageBoxIcon)> messageBox;
    std::function<bool(const std::string&, const std::string&)> confirmBox;
    std::function<bool(const std::string&, const std::string&)> questionBox;
    std::function<ResumeChoice(const std::string&, const std::string&)> resumeBox;
    std::function<bool(const std::string&, std::string*)> fileOpen;
    std::function<bool(const std::string&, std::string*)> fileSave;
    std::function<bool(const std::string&)> openUrl;
};

/// Set and read on the GUI thread only.
DesktopHooks& TestHooks();

/// "CSV (*.csv)" → "csv": the extension a save dialog gives a name typed without one while that
/// filter is chosen; empty for a filter of no single extension ("All files (*)").
std::string FilterExtension(const std::string& filter);

/// True when a test's hook took the message box, so nothing is shown.
bool MessageBoxHooked(const std::string& text, const std::string& caption, MessageBoxIcon icon);

/// The toolkit's own value for a message box's icon.
template <class T>
T ToolkitIcon(MessageBoxIcon icon, T error, T information, T warning) {
    return icon == MessageBoxIcon::Error         ? error
           : icon == MessageBoxIcon::Information ? information
                                                 : warning;
}

}  // namespace vantrel
