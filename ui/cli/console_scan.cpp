// The console scan window: the same status texts, forward-only progress and rows as the GUI.
#include "ui/cli/console_scan.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "discovery/device_scanner.h"
#include "discovery/device_table.h"
#include "platform/console_window.h"
#include "platform/socket_library.h"
#include "ui/cli/console_status.h"
#include "ui/common/device_rows.h"
#include "ui/common/front_end.h"

namespace vantrel {
namespace {

class ConsoleScanWindow : public WindowProcedure {
  public:
    ConsoleScanWindow(ConsoleMessageLoop& loop, const ConsoleScanOptions& options,
                      std::ostream& err)
        : m_loop(loop), m_options(options), m_err(err), m_status(err, options.progressBar) {}

    void SetHandle(WindowHandle handle) { m_handle = handle; }
    void SetRunningScans(int count) { m_nRunningScans = count; }
    // The GUI sets it once per worker; the console prints it once.
    void SetStatus(const std::string& text) { m_status.SetStatus(text); }
    bool Succeeded() const { return m_bScanDone && !m_bScanError; }
    std::vector<DeviceRowTexts>& Rows() { return m_rows; }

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
            case WM_SCAN_DONE:
                // A worker that failed early makes the whole scan an error, as in the window.
                if (lParam != 0) m_bScanError = true;
                if (--m_nRunningScans != 0) break;
                m_bScanDone = true;
                if (m_options.timings) {
                    m_options.timings->lastScanDone = std::chrono::steady_clock::now();
                }
                m_status.SetProgress(100);
                SetStatus(m_bScanError ? STATUS_SCAN_ERROR : STATUS_SCAN_FINISHED);
                PostWindowMessage(m_handle, WM_FILL_DEVICE_LIST, 0, 0);
                break;
            case WM_FILL_DEVICE_LIST:
                for (const DeviceTableNode* node = DeviceTableFirst(); node != nullptr;) {
                    const DeviceTableNode* next = node->next;
                    m_rows.push_back(MakeDeviceRowTexts(*node->record));
                    node = next;
                }
                m_status.ClearBar();
                if (m_droppedReplies > 0) m_err << DroppedRepliesText(m_droppedReplies) << '\n';
                m_loop.Quit(0);
                break;
            default:
                break;
        }
    }

    long OnCopyData(const CopyData& copyData) override {
        return HandleDeviceRecordCopyData(&copyData) ? 1 : 0;
    }

  private:
    ConsoleMessageLoop& m_loop;
    const ConsoleScanOptions& m_options;
    std::ostream& m_err;
    ConsoleStatus m_status;
    WindowHandle m_handle = 0;
    int m_nRunningScans = 0;
    bool m_bScanDone = false;
    bool m_bScanError = false;  // any worker of the scan reported an error
    std::uint64_t m_droppedReplies = 0;
    std::vector<DeviceRowTexts> m_rows;
};

}  // namespace

void PrintDeviceRows(const std::vector<DeviceRowTexts>& rows, bool json, std::ostream& out) {
    static const char* const JSON_KEYS[5] = {"name", "type", "local_interface", "mac", "ip"};
    if (json) {
        nlohmann::json array = nlohmann::json::array();
        for (const DeviceRowTexts& row : rows) {
            nlohmann::json object = nlohmann::json::object();
            for (std::size_t i = 0; i < row.size(); ++i) object[JSON_KEYS[i]] = row[i];
            array.push_back(std::move(object));
        }
        // The row texts are UTF-8 already (device bytes that aren't are read as Latin-1); JSON
        // keeps their control characters, escaped.
        out << array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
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
    ConsoleScanWindow procedure(*loop, options, err);
    int exitCode = 1;
    {
        // The scanner goes after the window: its destruction waits for workers, which must find
        // the window gone rather than wait in a send to it.
        DeviceScanner scanner;
        ConsoleWindow window(&procedure, loop);
        procedure.SetHandle(window.Handle());
        const int workers = scanner.StartScan(window.Handle(), options.seconds);
        if (workers <= 0) {
            procedure.SetStatus(STATUS_SCAN_START_ERROR);
        } else {
            procedure.SetRunningScans(workers);
            loop->Run();
            exitCode = procedure.Succeeded() ? 0 : 1;
        }
    }
    if (exitCode == 0) {
        PrintDeviceRows(procedure.Rows(), options.json, out);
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

}  // namespace vantrel
