// The console's status line and progress bar: texts on stderr, a bar only on a terminal.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace vantrel {

/// How a command's results reach stdout.
enum class OutputFormat {
    Table,
    Json,
    Csv,
    /// One JSON object per line, each the moment it is known.
    JsonLines,
};

/// What a job did, as its caller records it: the exit code (0 success, 1 failure) and the
/// message the user was shown, returned rather than read back from where it was printed.
struct JobOutcome {
    int exitCode = 1;
    std::string message;
};

/// The output choices of one command.
struct ConsoleOutput {
    OutputFormat format = OutputFormat::Table;
    /// On a terminal only: a bar redrawn in place would garble a file or a pipe.
    bool progressBar = false;
};

class ConsoleStatus {
  public:
    ConsoleStatus(std::ostream& err, bool progressBar) : m_err(err), m_progressBar(progressBar) {}

    /// Prints a status text when it differs from the last one.
    void SetStatus(const std::string& text);
    const std::string& Status() const { return m_strStatus; }

    /// Moves the bar; values outside 0..100 show as its nearest end.
    void SetProgress(std::int32_t percent);
    /// -1 until the first progress.
    std::int32_t Progress() const { return m_progress; }

    /// Takes the bar off the line before other output.
    void ClearBar();

  private:
    void DrawBar();

    std::ostream& m_err;
    bool m_progressBar;
    bool m_barShown = false;
    std::int32_t m_progress = -1;
    std::string m_strStatus;
};

}  // namespace vantrel
