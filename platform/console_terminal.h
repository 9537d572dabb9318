// What the console front end asks of the terminal it writes to.
#pragma once

namespace vantrel {

/// Whether standard error is a terminal that draws a progress bar in place; on Windows the
/// console is also asked to take the bar's escape sequences.
bool StderrTakesProgressBar();

}  // namespace vantrel
