// The file dialogs over QFileDialog, and the browser over QDesktopServices.
#include "platform/qt/file_dialog.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace vantrel {
namespace {
std::function<bool(const std::string&, std::string*)> g_hook;      // GUI thread
std::function<bool(const std::string&, std::string*)> g_saveHook;  // GUI thread
std::function<bool(const std::string&)> g_urlHook;                 // GUI thread
}  // namespace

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

bool ShowFileSaveDialog(QWidget* parent, const std::string& initialName,
                        const std::vector<std::string>& filters, std::string* path) {
    if (g_saveHook) return g_saveHook(initialName, path);
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QStringList nameFilters;
    for (const std::string& filter : filters) nameFilters << QString::fromStdString(filter);
    dialog.setNameFilters(nameFilters);
    dialog.selectFile(QString::fromStdString(initialName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    *path = dialog.selectedFiles().first().toStdString();
    return true;
}

void SetFileSaveDialogHookForTesting(std::function<bool(const std::string&, std::string*)> hook) {
    g_saveHook = std::move(hook);
}

bool OpenUrlInBrowser(const std::string& url) {
    if (g_urlHook) return g_urlHook(url);
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void SetOpenUrlHookForTesting(std::function<bool(const std::string&)> hook) {
    g_urlHook = std::move(hook);
}

}  // namespace vantrel
