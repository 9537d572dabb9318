// Console status line and progress bar.
#include "ui/cli/console_status.h"

#include <algorithm>

namespace vantrel {

// Writes status lines and a 40-cell bar to one stream: SetStatus erases the bar, prints its line
// and draws the bar again below it, with m_barShown telling ClearBar whether there is anything to
// erase.
void ConsoleStatus::SetStatus(const std::string& text) {
    if (text == m_strStatus) return;
    m_strStatus = text;
    ClearBar();
    m_err << m_strStatus << '\n' << std::flush;
    DrawBar();
}

void ConsoleStatus::SetProgress(std::int32_t percent) {
    m_progress = percent;
    DrawBar();
}

void ConsoleStatus::DrawBar() {
    if (!m_progressBar || m_progress < 0) return;
    constexpr int WIDTH = 40;
    const int shown = std::clamp(m_progress, 0, 100);
    // Multiplying before dividing keeps it in integers: 37 percent gives 1480 / 100 = 14 cells.
    const int filled = shown * WIDTH / 100;
    m_err << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
          << std::string(static_cast<std::size_t>(WIDTH - filled), ' ') << "] " << shown << "%"
          << std::flush;
    m_barShown = true;
}

void ConsoleStatus::ClearBar() {
    if (!m_barShown) return;
    m_err << "\r\033[K" << std::flush;
    m_barShown = false;
}

}  // namespace vantrel
