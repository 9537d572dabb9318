// vantrel: the desktop application; it runs the main window until it closes.
#include <cstdio>
#include <string>

#include "platform/dialog.h"
#include "ui/kevrin_dlg.h"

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
    return vantrel::RunDesktopProgram(argc, argv, [] {
        vantrel::CKevrinDlg dialog;
        dialog.DoModal();  // nobody uses the dialog's result
        return 0;
    });
}
