// Message boxes over QMessageBox.
#include "platform/qt/message_box.h"

#include <QMessageBox>

namespace vantrel {
namespace {
// Empty by default, so boxes reach the screen. No lock guards it, so it has to be set and read on
// one thread.
std::function<void(const std::string&, const std::string&, MessageBoxIcon)> g_hook;  // GUI thread
}

void ShowMessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                    MessageBoxIcon icon) {
    // The hook replaces the box entirely: the parent is dropped and the call returns without
    // blocking.
    if (g_hook) {
        g_hook(text, caption, icon);
        return;
    }
    const QMessageBox::Icon qtIcon = icon == MessageBoxIcon::Error ? QMessageBox::Critical
                                     : icon == MessageBoxIcon::Information
                                         ? QMessageBox::Information
                                         : QMessageBox::Warning;
    QMessageBox box(qtIcon, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok, parent);
    // Without this Qt guesses the format, and a text holding something like <b> would lose it as
    // markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void SetMessageBoxHookForTesting(
    std::function<void(const std::string&, const std::string&, MessageBoxIcon)> hook) {
    g_hook = std::move(hook);
}

}  // namespace vantrel
