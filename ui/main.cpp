// vantrel: the desktop application; it runs the main window until it closes.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "ui/kevrin_dlg.h"

int main(int argc, char** argv) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((platform == nullptr || *platform == '\0') && (display == nullptr || *display == '\0') &&
        (wayland == nullptr || *wayland == '\0')) {
        std::fprintf(stderr,
                     "vantrel: no display (DISPLAY and WAYLAND_DISPLAY are unset); "
                     "vantrel-cli scan searches from a console\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
    int result;
    {
        vantrel::CKevrinDlg dialog;
        result = dialog.DoModal();
    }
    (void)result;  // nobody uses the dialog's result
    return 0;
}
