// The desktop around the Qt dialogs: message boxes, file dialogs, the browser, the clipboard,
// the settings and the program's start.
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <cstdio>
#include <cstdlib>

#include "platform/desktop_hooks.h"
#include "platform/dialog.h"

namespace vantrel {
namespace {

// Offers desktop services as plain functions over std::string, converting to and from QString as
// UTF-8. The message boxes, file dialogs and browser call ask for a test hook first and leave the
// work to it when there is one; the clipboard and the settings have no hook. RunDesktopProgram
// comes before the rest in the program proper, since it creates the QApplication that widgets and
// the clipboard need and keeps it until `run` returns.
QSettings UserSettings() { return QSettings(QStringLiteral("Vantrel"), QStringLiteral("Vantrel")); }
}  // namespace

void ShowMessageBox(CDialog* owner, const std::string& text, const std::string& caption,
                    MessageBoxIcon icon) {
    if (MessageBoxHooked(text, caption, icon)) return;
    const QMessageBox::Icon qtIcon =
        ToolkitIcon(icon, QMessageBox::Critical, QMessageBox::Information, QMessageBox::Warning);
    QMessageBox box(qtIcon, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok, owner);
    // By default Qt guesses the format, and text that looks like HTML would be drawn as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

/// A question with two answers, `yes` and the other; Escape gives the other (Cancel or No).
static bool Ask(CDialog* owner, const std::string& text, const std::string& caption,
                QMessageBox::StandardButton yes, QMessageBox::StandardButton other,
                QMessageBox::StandardButton defaultButton) {
    QMessageBox box(QMessageBox::Question, QString::fromStdString(caption),
                    QString::fromStdString(text), yes | other, owner);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    box.setEscapeButton(other);
    return box.exec() == yes;
}

bool ShowConfirmBox(CDialog* owner, const std::string& text, const std::string& caption) {
    if (TestHooks().confirmBox) return TestHooks().confirmBox(text, caption);
    return Ask(owner, text, caption, QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::Ok);
}

bool ShowQuestionBox(CDialog* owner, const std::string& text, const std::string& caption) {
    if (TestHooks().questionBox) return TestHooks().questionBox(text, caption);
    return Ask(owner, text, caption, QMessageBox::Yes, QMessageBox::No, QMessageBox::No);
}

ResumeChoice ShowResumeBox(CDialog* owner, const std::string& text, const std::string& caption) {
    if (TestHooks().resumeBox) return TestHooks().resumeBox(text, caption);
    QMessageBox box(QMessageBox::Question, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::NoButton, owner);
    box.setTextFormat(Qt::PlainText);
    QPushButton* resume = box.addButton(QStringLiteral("&Resume"), QMessageBox::AcceptRole);
    QPushButton* over = box.addButton(QStringLiteral("&Start over"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(resume);
    // Escape and the close button: Cancel, which sends nothing.
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == resume) return ResumeChoice::Resume;
    if (box.clickedButton() == over) return ResumeChoice::StartOver;
    return ResumeChoice::Cancel;
}

bool ShowFileOpenDialog(CDialog* owner, const std::string& initialName, std::string* path) {
    if (TestHooks().fileOpen) return TestHooks().fileOpen(initialName, path);
    QFileDialog dialog(owner);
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
    // On this way out `path` keeps what the caller had in it.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    *path = dialog.selectedFiles().first().toStdString();
    return true;
}

bool ShowFileSaveDialog(CDialog* owner, const std::string& initialName,
                        const std::vector<std::string>& filters, std::string* path) {
    if (TestHooks().fileSave) return TestHooks().fileSave(initialName, path);
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QStringList nameFilters;
    for (const std::string& filter : filters) nameFilters << QString::fromStdString(filter);
    dialog.setNameFilters(nameFilters);
    // Qt adds the suffix before its own question about replacing a file: the question names the
    // file that will be written.
    const auto useExtensionOf = [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(QString::fromStdString(FilterExtension(filter.toStdString())));
    };
    useExtensionOf(nameFilters.value(0));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, useExtensionOf);
    dialog.selectFile(QString::fromStdString(initialName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    *path = dialog.selectedFiles().first().toStdString();
    return true;
}

bool OpenUrlInBrowser(const std::string& url) {
    if (TestHooks().openUrl) return TestHooks().openUrl(url);
    // True means that the desktop took the request, not that the page could be loaded.
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void CopyTextToClipboard(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

std::string ReadSetting(const std::string& key) {
    // A key that was never written gives an empty string, so the caller can't tell it from a
    // stored empty value.
    return UserSettings().value(QString::fromStdString(key)).toString().toStdString();
}

void WriteSetting(const std::string& key, const std::string& value) {
    // The QSettings object lives for this statement only, and its destructor writes the change
    // out.
    UserSettings().setValue(QString::fromStdString(key), QString::fromStdString(value));
}

int RunDesktopProgram(int argc, char** argv, const std::function<int()>& run) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // QApplication aborts the process when it can't open a display, so this is tested before it is
    // made. An empty variable counts as unset, and any QT_QPA_PLATFORM, such as offscreen, passes
    // the test without a display.
    if ((platform == nullptr || *platform == '\0') && (display == nullptr || *display == '\0') &&
        (wayland == nullptr || *wayland == '\0')) {
        std::fprintf(stderr,
                     "vantrel: no display (DISPLAY and WAYLAND_DISPLAY are unset); "
                     "vantrel-cli scan searches from a console\n");
        return 1;
    }
    // It keeps references to argc and argv, so both have to outlive it, as this function's
    // parameters do.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
    // The desktop entry's name: Wayland compositors find the window's icon and menu entry by it.
    QApplication::setDesktopFileName(QStringLiteral(VANTREL_APP_ID));
    // Icons need the application object, so this can't move above it.
    QApplication::setWindowIcon(LoadAppIcon());
    return run();
}

}  // namespace vantrel
