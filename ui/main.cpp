// vantrel: the desktop application; it runs the main window until it closes.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/kevrin_dlg.h"
#include "ui/resources.h"

namespace {

constexpr const char* HELP_TEXT =
    "Vantrel: finds the maker's network devices on the local IPv4 networks, reboots them,\n"
    "gives them a new IP address and uploads firmware into them. The desktop application.\n"
    "\n"
    "Usage: vantrel [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --version                   Display program version information and exit\n"
    "\n"
    "Qt's own options apply too, e.g. -platform NAME, -style NAME, -geometry WxH+X+Y.\n";

}  // namespace

int main(int argc, char** argv) {
    // Answered before anything needs a display: the manual page is made from this help.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            std::fputs(HELP_TEXT, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::printf("vantrel %s\n", VANTREL_VERSION);
            return 0;
        }
    }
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
    // The desktop entry's name: Wayland compositors find the window's icon and menu entry by it.
    QApplication::setDesktopFileName(QStringLiteral(VANTREL_APP_ID));
    QApplication::setWindowIcon(vantrel::LoadAppIcon());
    int result;
    {
        vantrel::CKevrinDlg dialog;
        result = dialog.DoModal();
    }
    (void)result;  // nobody uses the dialog's result
    return 0;
}
