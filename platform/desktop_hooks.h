// The test seams of the dialog contract: the hooks both toolkits ask before they show anything.
#pragma once

#include <functional>
#include <string>

#include "platform/dialog.h"

namespace vantrel {

struct DesktopHooks {
    std::function<void(const std::string&, const std::string&, MessageBoxIcon)> messageBox;
    std::function<bool(const std::string&, const std::string&)> confirmBox;
    std::function<bool(const std::string&, std::string*)> fileOpen;
    std::function<bool(const std::string&, std::string*)> fileSave;
    std::function<bool(const std::string&)> openUrl;
};

/// Set and read on the GUI thread only.
DesktopHooks& TestHooks();

}  // namespace vantrel
