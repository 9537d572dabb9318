// The file-open dialog over QFileDialog.
#include "platform/qt/file_dialog.h"

#include <QFileDialog>

namespace vantrel {
namespace {
std::function<bool(const std::string&, std::string*)> g_hook;  // GUI thread
}

bool ShowFileOpenDialog(QWidget* parent, const std::string& initialName, std::string* path) {
    if (g_hook) return g_hook(initialName, path);
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Path and file must exist; there is no read-only choice to hide in Qt's dialog.
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QString name = QString::fromStdString(initialName);
    if (name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'))) {
        // Qt's name field takes no starting pattern: the pattern becomes the first filter, with
        // every file one choice away, as typing "*" in the name field would give.
        dialog.setNameFilters({name, QStringLiteral("*")});
    } else if (!name.isEmpty()) {
        dialog.selectFile(name);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    *path = dialog.selectedFiles().first().toStdString();
    return true;
}

void SetFileOpenDialogHookForTesting(std::function<bool(const std::string&, std::string*)> hook) {
    g_hook = std::move(hook);
}

}  // namespace vantrel
