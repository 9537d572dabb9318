// The console scan window: the same status texts, forward-only progress and rows as the GUI.
#include "ui/cli/console_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>

#include "discovery/device_scanner.h"
#include "discovery/device_table.h"
#include "net/address_text.h"
#include "platform/console_window.h"
#include "platform/socket_library.h"
#include "platform/wall_clock.h"
#include "ui/cli/console_status.h"
#include "ui/common/device_rows.h"
#include "ui/common/front_end.h"
#include "ui/common/row_export.h"

namespace vantrel {
namespace {

/// The one device a wait looks for.
struct WantedDevice {
    bool byMac;
    std::uint8_t mac[6];
    std::uint32_t addressNet;

    bool Matches(const DeviceRecord& record) const {
        if (byMac) return std::memcmp(record.mac, mac, sizeof(mac)) == 0;
        const std::uint32_t deviceAddress = record.deviceAddress;  // the record is packed
        return deviceAddress == addressNet;
    }
};

class ConsoleScanWindow : public WindowProcedure {
  public:
    ConsoleScanWindow(ConsoleMessageLoop& loop, ConsoleStatus& status, std::ostream& err,
                      ConsoleScanTimings* timings)
        : m_loop(loop), m_err(err), m_status(status), m_timings(timings) {}

    void SetHandle(WindowHandle handle) { m_handle = handle; }
    void SetScanner(DeviceScanner* scanner) { m_scanner = scanner; }
    void SetRunningScans(int count) { m_nRunningScans = count; }
    /// New devices go to `out` as JSON lines the moment they arrive.
    void StreamTo(std::ostream* out) { m_streamOut = out; }
    /// The loop ends as soon as this device answers; the scan's own end says nothing then.
    void WaitFor(const WantedDevice& wanted) { m_wanted = wanted; }
    // The GUI sets it once per worker; the console prints it once.
    void SetStatus(const std::string& text) { m_status.SetStatus(text); }
    bool Succeeded() const { return m_bScanDone && !m_bScanError; }
    bool Failed() const { return m_bScanDone && m_bScanError; }
    std::vector<DeviceRowTexts>& Rows() { return m_rows; }
    const std::optional<DeviceRowTexts>& Found() const { return m_found; }

    void OnWindowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override {
        switch (msg) {
            case WM_SCAN_STARTED:
                SetStatus(STATUS_SCANNING);
                break;
            case WM_SCAN_PROGRESS:
                // Several workers report; the bar shows the furthest and never moves back.
                if (static_cast<std::int32_t>(wParam) > m_status.Progress()) {
                    m_status.SetProgress(static_cast<std::int32_t>(wParam));
                }
                break;
            case WM_SCAN_REPLIES_DROPPED:
                m_droppedReplies += lParam;
                break;
            case WM_SCAN_RECORDS:
                OnDeviceRecords();
                break;
            case WM_SCAN_DONE:
                // A worker that failed early makes the whole scan an error, as in the window.
                if (lParam != 0) m_bScanError = true;
                if (--m_nRunningScans != 0) break;
                // The last worker's records may have come after the post that announced them.
                OnDeviceRecords();
                m_bScanDone = true;
                if (m_timings) m_timings->lastScanDone = std::chrono::steady_clock::now();
                m_status.SetProgress(100);
                if (!m_wanted) SetStatus(m_bScanError ? STATUS_SCAN_ERROR : STATUS_SCAN_FINISHED);
                PostWindowMessage(m_handle, WM_FILL_DEVICE_LIST, 0, 0);
                break;
            case WM_FILL_DEVICE_LIST:
                m_status.ClearBar();
                if (m_droppedReplies > 0) m_err << DroppedRepliesText(m_droppedReplies) << '\n';
                m_loop.Quit(0);
                break;
            default:
                break;
        }
    }

    long OnCopyData(const CopyData&) override { return 0; }

  private:
    /// The records the scanner holds: each new device's row is made as it comes, so that the
    /// list is complete the moment the last worker ends.
    void OnDeviceRecords() {
        if (m_scanner == nullptr) return;
        for (const DeviceRecord& record : m_scanner->TakeRecords()) {
            if (m_wanted && !m_found && m_wanted->Matches(record)) {
                m_found = MakeDeviceRowTexts(record);
                m_loop.Quit(0);
            }
            if (DeviceTableAddCopy(record) == nullptr) continue;
            m_rows.push_back(MakeDeviceRowTexts(record));
            if (m_streamOut) {
                m_status.ClearBar();
                *m_streamOut << DeviceRowJsonLine(m_rows.back()) << '\n';
                m_streamOut->flush();
            }
        }
    }

    ConsoleMessageLoop& m_loop;
    std::ostream& m_err;
    ConsoleStatus& m_status;
    ConsoleScanTimings* m_timings;
    std::ostream* m_streamOut = nullptr;
    std::optional<WantedDevice> m_wanted;
    std::optional<DeviceRowTexts> m_found;
    WindowHandle m_handle = 0;
    DeviceScanner* m_scanner = nullptr;
    int m_nRunningScans = 0;
    bool m_bScanDone = false;
    bool m_bScanError = false;  // any worker of the scan reported an error
    std::uint64_t m_droppedReplies = 0;
    std::vector<DeviceRowTexts> m_rows;
};

/// Runs one scan in `procedure` to its end (or to the wanted device); false when it can't start.
bool RunScan(ConsoleScanWindow& procedure, const std::shared_ptr<ConsoleMessageLoop>& loop,
             int seconds, const std::vector<std::uint32_t>& targetsNet) {
    // The scanner goes after the window: the window's handlers take from it until they can run
    // no more.
    DeviceScanner scanner;
    ConsoleWindow window(&procedure, loop);
    procedure.SetHandle(window.Handle());
    procedure.SetScanner(&scanner);
    const int workers = scanner.StartScan(window.Handle(), seconds, targetsNet);
    if (workers <= 0) return false;
    procedure.SetRunningScans(workers);
    loop->Run();
    return true;
}

}  // namespace

void PrintDeviceRows(const std::vector<DeviceRowTexts>& rows, bool json, std::ostream& out) {
    if (json) {
        out << DeviceRowsJson(rows);
        return;
    }
    std::vector<DeviceRowTexts> cells;
    DeviceRowTexts headings;
    for (std::size_t i = 0; i < headings.size(); ++i) headings[i] = DEVICE_LIST_HEADINGS[i];
    cells.push_back(headings);
    for (const DeviceRowTexts& row : rows) {
        DeviceRowTexts printable;
        // Device texts are the devices' own: control characters must not steer the terminal.
        for (std::size_t i = 0; i < row.size(); ++i) printable[i] = DisplayCell(row[i]);
        cells.push_back(std::move(printable));
    }
    std::size_t widths[5] = {};
    for (const DeviceRowTexts& row : cells) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], DisplayWidth(row[i]));
        }
    }
    for (const DeviceRowTexts& row : cells) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - DisplayWidth(row[i]) + 2, ' ');
        }
        out << line << '\n';
    }
}

int RunConsoleScan(const ConsoleScanOptions& options, std::ostream& out, std::ostream& err) {
    if (StartSocketLibrary() != 0) {
        err << SOCKET_LIBRARY_ERROR << '\n';
        return 1;
    }
    DeviceTableInit();
    DeviceTableClear();
    auto loop = std::make_shared<ConsoleMessageLoop>();
    ConsoleStatus status(err, options.progressBar);
    ConsoleScanWindow procedure(*loop, status, err, options.timings);
    if (options.stream) procedure.StreamTo(&out);
    int exitCode = 1;
    if (!RunScan(procedure, loop, options.seconds, options.targetsNet)) {
        procedure.SetStatus(STATUS_SCAN_START_ERROR);
    } else {
        exitCode = procedure.Succeeded() ? 0 : 1;
    }
    if (exitCode == 0 && !options.stream) {
        if (options.csv) {
            out << DeviceRowsCsv(procedure.Rows());
        } else {
            PrintDeviceRows(procedure.Rows(), options.json, out);
        }
        out.flush();
        if (options.timings) {
            options.timings->lastRowPrinted = std::chrono::steady_clock::now();
            options.timings->rows = procedure.Rows().size();
        }
    }
    DeviceTableClear();
    CleanupSocketLibrary();
    return exitCode;
}

int RunConsoleWait(const ConsoleWaitOptions& options, std::ostream& out, std::ostream& err) {
    if (StartSocketLibrary() != 0) {
        err << SOCKET_LIBRARY_ERROR << '\n';
        return 1;
    }
    DeviceTableInit();
    WantedDevice wanted{options.byMac, {}, options.addressNet};
    std::memcpy(wanted.mac, options.mac, sizeof(wanted.mac));
    const std::string name =
        options.byMac ? MacText(options.mac) : DottedAddress(options.addressNet);
    err << "Waiting for " << name << " ..." << '\n';
    // Only whole scans: the device is back when a scan hears it, however long it stayed away.
    ConsoleStatus status(err, false);
    const std::int64_t deadline = WallClockSeconds() + options.timeoutSeconds;
    int exitCode = 1;
    for (;;) {
        const std::int64_t remaining = deadline - WallClockSeconds();
        if (remaining <= 0) {
            err << name << " did not answer within " << options.timeoutSeconds << " seconds."
                << '\n';
            break;
        }
        DeviceTableClear();
        auto loop = std::make_shared<ConsoleMessageLoop>();
        ConsoleScanWindow procedure(*loop, status, err, nullptr);
        procedure.WaitFor(wanted);
        const int seconds = static_cast<int>(std::min<std::int64_t>(remaining, SCAN_SECONDS));
        if (!RunScan(procedure, loop, seconds, options.targetsNet)) {
            status.SetStatus(STATUS_SCAN_START_ERROR);
            break;
        }
        if (const auto& row = procedure.Found()) {
            if (options.json) {
                out << DeviceRowJsonLine(*row) << '\n';
            } else {
                PrintDeviceRows({*row}, false, out);
            }
            out.flush();
            exitCode = 0;
            break;
        }
        // Another scan would fail the same way (the port held by another program, say), and
        // at once: it must not spin until the time-out.
        if (procedure.Failed()) {
            status.SetStatus(STATUS_SCAN_ERROR);
            break;
        }
    }
    DeviceTableClear();
    CleanupSocketLibrary();
    return exitCode;
}

}  // namespace vantrel
