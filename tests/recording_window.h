// One console window for the engine tests: it records what the workers post and send, and ends
// its loop at the message that ends their job.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "discovery/device_scanner.h"
#include "discovery/device_table.h"
#include "discovery/scan_messages.h"
#include "platform/console_window.h"

namespace vantrel::test {

struct Notification {
    std::uint32_t msg;
    std::uint32_t wParam;
    std::uint32_t lParam;
};

class RecordingWindow : public WindowProcedure {
  public:
    /// `endsJob`: the message a worker posts last (WM_SCAN_DONE, WM_SETADDR_DONE, ...).
    explicit RecordingWindow(std::uint32_t endsJob, std::shared_ptr<ConsoleMessageLoop> loop =
                                                        std::make_shared<ConsoleMessageLoop>())
        : m_endsJob(endsJob), m_loop(std::move(loop)) {
        m_window = std::make_unique<ConsoleWindow>(this, m_loop);
    }

    WindowHandle Handle() const { return m_window->Handle(); }

    /// Runs the loop until `workers` job-ending messages have come (none: returns at once);
    /// the last one's lParam, the job's result code.
    std::uint32_t Run(int workers = 1) {
        m_running = workers;
        if (workers > 0) m_loop->Run();
        return notifications.empty() ? 0 : notifications.back().lParam;
    }
    /// Starts a scan that reports here, and keeps the records it hands over as a scan window
    /// does; the scanner's own result (its worker count, or -1).
    int StartScan(DeviceScanner& scanner, int seconds) {
        m_scanner = &scanner;
        return scanner.StartScan(Handle(), seconds);
    }
    /// The window goes: posts and sends to it are refused from now on.
    void Close() { m_window.reset(); }
    /// Runs what is still queued: a queued post holds the loop, which holds the post.
    void Drain() {
        m_loop->Enqueue([loop = m_loop.get()] { loop->Quit(0); });
        m_loop->Run();
    }
    /// The lParam of every post of `msg`, in order.
    std::vector<std::uint32_t> Values(std::uint32_t msg) const {
        std::vector<std::uint32_t> values;
        for (const Notification& n : notifications) {
            if (n.msg == msg) values.push_back(n.lParam);
        }
        return values;
    }

    void OnWindowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override {
        if (msg == WM_SCAN_RECORDS) {
            ++recordPosts;
            TakeRecords();
            return;
        }
        notifications.push_back({msg, wParam, lParam});
        if (msg != m_endsJob) return;
        // The last records may come after the post that announced them, never after the end.
        TakeRecords();
        // Once: the handler may start the next job.
        const std::function<void()> ended = std::move(onJobEnd);
        onJobEnd = nullptr;
        if (ended) ended();
        if (--m_running <= 0) m_loop->Quit(0);
    }
    long OnCopyData(const CopyData& copyData) override {
        if (copyData.tag != WM_DEVICE_RECORD || copyData.size != sizeof(DeviceRecord)) return 0;
        DeviceRecord record;
        std::memcpy(&record, copyData.data, sizeof(record));
        records.push_back(record);
        return 1;
    }

    std::vector<Notification> notifications;
    std::vector<DeviceRecord> records;
    int recordPosts = 0;             // the scanner's WM_SCAN_RECORDS
    std::function<void()> onJobEnd;  // called at the next job-ending message

  protected:
    virtual void TakeRecords() {
        if (m_scanner == nullptr) return;
        for (const DeviceRecord& record : m_scanner->TakeRecords()) records.push_back(record);
    }

  private:
    DeviceScanner* m_scanner = nullptr;
    std::uint32_t m_endsJob;
    std::shared_ptr<ConsoleMessageLoop> m_loop;
    std::unique_ptr<ConsoleWindow> m_window;
    int m_running = 0;
};

}  // namespace vantrel::test
