// The console's window for one worker job (an acknowledgement wait, an upload): its started,
// progress and done notifications onto the status line, and the exit status from its result.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/console_window.h"
#include "ui/cli/console_status.h"

namespace vantrel {

/// Which notifications a job posts and what the status line says for them.
struct ConsoleJob {
    std::uint32_t startedMessage, progressMessage, doneMessage;
    std::uint32_t okResult;
    const char* startedText;
    const char* okText;
    const char* errorText;
};

class ConsoleJobWindow : public WindowProcedure {
  public:
    /// `onDone` runs first when the done message arrives (the window's own clean-up of the job),
    /// `onOk` after the ok text (a settle time the device needs, say).
    ConsoleJobWindow(ConsoleMessageLoop& loop, ConsoleStatus& status, const ConsoleJob& job,
                     std::function<void()> onDone = {}, std::function<void()> onOk = {})
        : m_loop(loop),
          m_status(status),
          m_job(job),
          m_onDone(std::move(onDone)),
          m_onOk(std::move(onOk)) {}

    /// Messages beside the job's own go to `onOther` (msg, wParam, lParam).
    void SetOtherMessages(
        std::function<void(std::uint32_t, std::uint32_t, std::uint32_t)> onOther) {
        m_onOther = std::move(onOther);
    }

    void OnWindowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override {
        if (m_onOther && msg != m_job.startedMessage && msg != m_job.progressMessage &&
            msg != m_job.doneMessage) {
            m_onOther(msg, wParam, lParam);
            return;
        }
        if (msg == m_job.startedMessage) {
            m_status.SetStatus(m_job.startedText);
        } else if (msg == m_job.progressMessage) {
            m_status.SetProgress(static_cast<std::int32_t>(lParam));
        } else if (msg == m_job.doneMessage) {
            if (m_onDone) m_onDone();
            m_status.SetProgress(100);
            m_status.ClearBar();
            const bool ok = lParam == m_job.okResult;
            m_status.SetStatus(ok ? m_job.okText : m_job.errorText);
            if (ok && m_onOk) m_onOk();
            m_loop.Quit(ok ? 0 : 1);
        }
    }
    long OnCopyData(const CopyData&) override { return 0; }

  private:
    ConsoleMessageLoop& m_loop;
    ConsoleStatus& m_status;
    ConsoleJob m_job;
    std::function<void()> m_onDone;
    std::function<void()> m_onOk;
    std::function<void(std::uint32_t, std::uint32_t, std::uint32_t)> m_onOther;
};

}  // namespace vantrel
