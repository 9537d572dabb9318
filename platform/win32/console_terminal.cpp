// The console's terminal on Windows: a console takes the bar's escape sequences only when asked.
#include "platform/console_terminal.h"

#include <unistd.h>
#include <windows.h>

namespace vantrel {

bool StderrTakesProgressBar() {
    if (isatty(STDERR_FILENO) != 1) return false;
    DWORD mode = 0;
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    return GetConsoleMode(console, &mode) &&
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace vantrel
