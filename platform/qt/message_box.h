// Message boxes with a caption and an icon.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace vantrel {

enum class MessageBoxIcon { Error, Information, Warning };

/// Shows a modal message box with an OK button.
void ShowMessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                    MessageBoxIcon icon);

/// Test seam: message boxes go to the hook instead of the screen; an empty hook restores them.
void SetMessageBoxHookForTesting(
    std::function<void(const std::string& text, const std::string& caption, MessageBoxIcon)> hook);

}  // namespace vantrel
