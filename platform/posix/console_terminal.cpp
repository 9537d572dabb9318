// The console's terminal on Linux: any terminal takes the bar's escape sequences.
#include "platform/console_terminal.h"

#include <unistd.h>

namespace vantrel {

bool StderrTakesProgressBar() { return isatty(STDERR_FILENO) == 1; }

}  // namespace vantrel
