// The console scan window: the same status texts, forward-only progress and rows as the GUI.
#include "ui/cli/console_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>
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
#include "ui/common/address_confirmation.h"
#include "ui/common/device_notes.h"
#include "ui/common/device_rows.h"
#include "ui/common/front_end.h"
#include "ui/common/row_export.h"

namespace vantrel {
namespace {

/// The device's change since the earlier list; what changed joins its note, as in the window.
std::string ComparedNote(EarlierMatcher& earlier, const DeviceRecord& record, std::string* note) {
    std::string what;
    const DeviceChange change = earlier.Compare(record, &what);
    if (!what.empty()) *note = note->empty() ? what : what + "; " + *note;
    return DeviceChangeText(change);
}

/// A device of the earlier list that did not answer, with its old values.
DeviceRowTexts MissingRow(const EarlierDevice& device) {
    return {device.name, device.type, device.localIp, device.mac, device.ip, std::string()};
}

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

/// What a stream says of each device as it arrives: its note, and with a comparison its change.
struct StreamRows {
    std::ostream* out;
    ArrivalNotes notes;
    std::optional<EarlierMatcher> earlier;
};

class ConsoleScanWindow : public WindowProcedure {
  public:
    ConsoleScanWindow(ConsoleMessageLoop& loop, ConsoleStatus& status, std::ostream& err,
                      ConsoleScanTimings* timings)
        : m_loop(loop), m_err(err), m_status(status), m_timings(timings) {}

    void SetHandle(WindowHandle handle) { m_handle = handle; }
    void SetScanner(DeviceScanner* scanner) { m_scanner = scanner; }
    void SetRunningScans(int count) { m_nRunningScans = count; }
    /// New devices go to the stream's output as JSON lines the moment they arrive.
    void StreamTo(StreamRows* stream) { m_stream = stream; }
    /// The loop ends as soon as this device answers; the scan's own end says nothing then.
    void WaitFor(const WantedDevice& wanted) { m_wanted = wanted; }
    /// Marks in `heard` each of `devices` that a reply shows at its new address; the loop ends
    /// once all are heard. Every reply counts, not only a device's first.
    void Confirm(const std::vector<KnownDevice>* devices, std::vector<bool>* heard) {
        m_confirm = devices;
        m_heard = heard;
        m_heard->assign(devices->size(), false);
        m_unheard =
            static_cast<std::size_t>(std::count_if(devices->begin(), devices->end(), Confirmable));
    }
    // The GUI sets it once per worker; the console prints it once.
    void SetStatus(const std::string& text) { m_status.SetStatus(text); }
    bool Succeeded() const { return m_bScanDone && !m_bScanError; }
    bool Failed() const { return m_bScanDone && m_bScanError; }
    const DeviceTable& Devices() const { return m_devices; }
    const std::optional<DeviceRowTexts>& Found() const { return m_found; }

    void OnWindowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override {
        switch (msg) {
            case WM_SCAN_WAITING:
                SetStatus(SCAN_WAITING_TEXT);
                break;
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
                if (m_devices.Overflow() > 0)
                    m_err << TableFullText(m_devices.MaxDevices()) << '\n';
                m_loop.Quit(0);
                break;
            default:
                break;
        }
    }

    long OnCopyData(const CopyData& copyData) override {
        const DeviceRecord* record = CopyDataDeviceRecord(&copyData);
        if (record == nullptr) return 0;
        // The sender's buffer lives only while this runs: the table keeps a copy.
        OnDeviceRecords({record, 1});
        return 1;
    }

  private:
    /// What the scanner's inbox holds.
    void OnDeviceRecords() {
        if (m_scanner != nullptr) OnDeviceRecords(m_scanner->TakeRecords());
    }

    // Where the scan's records arrive, however they are handed over.
    void OnDeviceRecords(std::span<const DeviceRecord> records) {
        for (const DeviceRecord& record : records) {
            if (m_confirm != nullptr) NoteHeard(record);
            if (m_wanted && !m_found && m_wanted->Matches(record)) {
                m_found = MakeDeviceRowTexts(record);
                m_loop.Quit(0);
            }
            const DeviceRecord* held = m_devices.Add(record);
            if (held != nullptr && m_stream) StreamRow(*held);
        }
    }

    void NoteHeard(const DeviceRecord& record) {
        for (std::size_t i = 0; i < m_confirm->size(); ++i) {
            if ((*m_heard)[i] || !HeardAsWanted((*m_confirm)[i], record)) continue;
            (*m_heard)[i] = true;
            if (--m_unheard == 0) {
                m_status.ClearBar();
                m_loop.Quit(0);
            }
        }
    }

    void StreamRow(const DeviceRecord& record) {
        DeviceRowTexts row = MakeDeviceRowTexts(record);
        row.back() = m_stream->notes.NoteFor(record);
        std::optional<std::string> change;
        if (m_stream->earlier) change = ComparedNote(*m_stream->earlier, record, &row.back());
        m_status.ClearBar();
        *m_stream->out << DeviceRowJsonLine(row, change ? &*change : nullptr) << '\n';
        m_stream->out->flush();
    }

    ConsoleMessageLoop& m_loop;
    std::ostream& m_err;
    ConsoleStatus& m_status;
    ConsoleScanTimings* m_timings;
    StreamRows* m_stream = nullptr;
    std::optional<WantedDevice> m_wanted;
    std::optional<DeviceRowTexts> m_found;
    const std::vector<KnownDevice>* m_confirm = nullptr;
    std::vector<bool>* m_heard = nullptr;
    std::size_t m_unheard = 0;
    WindowHandle m_handle = 0;
    DeviceScanner* m_scanner = nullptr;
    int m_nRunningScans = 0;
    bool m_bScanDone = false;
    bool m_bScanError = false;  // any worker of the scan reported an error
    std::uint64_t m_droppedReplies = 0;
    DeviceTable m_devices;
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

void PrintDeviceRows(const std::vector<DeviceRowTexts>& rows, bool json, std::ostream& out,
                     std::span<const std::string> changes) {
    if (json) {
        out << DeviceRowsJson(rows, changes);
        return;
    }
    std::vector<std::vector<std::string>> cells;
    const bool compared = !changes.empty();
    std::vector<std::string> headings;
    if (compared) headings.push_back(CHANGE_HEADING);
    headings.insert(headings.end(), DEVICE_LIST_HEADINGS.begin(), DEVICE_LIST_HEADINGS.end());
    cells.push_back(std::move(headings));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<std::string> printable;
        if (compared) {
            const std::string& change = changes[r];
            printable.push_back(change == DeviceChangeText(DeviceChange::Same) ? "" : change);
        }
        // Device texts are the devices' own: control characters must not steer the terminal.
        for (const std::string& text : rows[r]) printable.push_back(DisplayCell(text));
        cells.push_back(std::move(printable));
    }
    PrintTable(cells, out);
}

void PrintTable(const std::vector<std::vector<std::string>>& cells, std::ostream& out) {
    // Each cell is measured once, not again for its padding: measuring UTF-8 was most of the
    // table's cost with 20,000 rows.
    std::vector<std::size_t> widths(cells.front().size());
    std::vector<std::size_t> cellWidths;  // row after row
    for (const auto& row : cells) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            cellWidths.push_back(DisplayWidth(row[i]));
            widths[i] = std::max(widths[i], cellWidths.back());
        }
    }
    std::string line;
    std::size_t cell = 0;
    for (const auto& row : cells) {
        line.clear();
        for (std::size_t i = 0; i < row.size(); ++i, ++cell) {
            line += row[i];
            if (i + 1 < row.size()) line.append(widths[i] - cellWidths[cell] + 2, ' ');
        }
        // The last columns are often empty: no padding after the last text.
        line.erase(line.find_last_not_of(' ') + 1);
        line += '\n';
        out << line;
    }
}

int RunConsoleScan(const ConsoleScanOptions& options, std::ostream& out, std::ostream& err) {
    if (StartSocketLibrary() != 0) {
        err << SOCKET_LIBRARY_ERROR << '\n';
        return 1;
    }
    const std::vector<InterfaceSubnet> subnets = LocalInterfaceSubnets();
    auto loop = std::make_shared<ConsoleMessageLoop>();
    ConsoleStatus status(err, options.output.progressBar);
    ConsoleScanWindow procedure(*loop, status, err, options.timings);
    std::optional<StreamRows> stream;
    if (options.output.format == OutputFormat::JsonLines) {
        stream.emplace(StreamRows{&out, ArrivalNotes(subnets, options.targetsNet), std::nullopt});
        if (options.compareWith) stream->earlier.emplace(*options.compareWith);
        procedure.StreamTo(&*stream);
    }
    int exitCode = 1;
    if (!RunScan(procedure, loop, options.seconds, options.targetsNet)) {
        procedure.SetStatus(STATUS_SCAN_START_ERROR);
    } else {
        exitCode = procedure.Succeeded() ? 0 : 1;
    }
    if (exitCode == 0) {
        const DeviceTable& devices = procedure.Devices();
        std::vector<DeviceRowTexts> rows;
        std::vector<std::string> changes;
        // A stream compared each device as it arrived; what is left of its earlier list is missing.
        std::optional<EarlierMatcher> ownMatcher;
        EarlierMatcher* earlier = nullptr;
        if (stream && stream->earlier) {
            earlier = &*stream->earlier;
        } else if (options.compareWith) {
            earlier = &ownMatcher.emplace(*options.compareWith);
        }
        const OutputFormat format = options.output.format;
        if (format != OutputFormat::JsonLines) {
            const std::vector<std::string> notes = ScanNotes(devices, subnets, options.targetsNet);
            for (std::size_t i = 0; i < devices.Size(); ++i) {
                rows.push_back(MakeDeviceRowTexts(devices.At(i)));
                rows.back().back() = notes[i];
                if (earlier)
                    changes.push_back(ComparedNote(*earlier, devices.At(i), &rows.back().back()));
            }
        }
        if (earlier) {
            // The devices of the earlier list that did not answer, at the end.
            for (const EarlierDevice& device : earlier->Missing()) {
                rows.push_back(MissingRow(device));
                changes.push_back(DeviceChangeText(DeviceChange::Missing));
            }
        }
        if (format == OutputFormat::JsonLines) {
            for (std::size_t r = 0; r < rows.size(); ++r)
                out << DeviceRowJsonLine(rows[r], &changes[r]) << '\n';
        } else if (format == OutputFormat::Csv) {
            out << DeviceRowsCsv(rows, changes);
        } else {
            PrintDeviceRows(rows, format == OutputFormat::Json, out, changes);
        }
        out.flush();
        // After the rows are out: the store's time is not the user's.
        if (options.onScanned) options.onScanned(devices);
        if (options.timings) {
            options.timings->lastRowPrinted = std::chrono::steady_clock::now();
            options.timings->rows = devices.Size();
        }
    }
    CleanupSocketLibrary();
    return exitCode;
}

bool ScanForDevices(const std::vector<KnownDevice>& wanted, int seconds,
                    const std::vector<std::uint32_t>& targetsNet, ConsoleStatus& status,
                    std::ostream& err, std::vector<bool>* heard,
                    std::vector<DeviceRecord>* devices) {
    auto loop = std::make_shared<ConsoleMessageLoop>();
    ConsoleScanWindow procedure(*loop, status, err, nullptr);
    procedure.Confirm(&wanted, heard);
    if (!RunScan(procedure, loop, seconds, targetsNet)) {
        status.SetStatus(STATUS_SCAN_START_ERROR);
        return false;
    }
    if (procedure.Failed()) return false;
    if (devices != nullptr) {
        const DeviceTable& table = procedure.Devices();
        devices->clear();
        for (std::size_t i = 0; i < table.Size(); ++i) devices->push_back(table.At(i));
    }
    return true;
}

int RunConsoleWait(const ConsoleWaitOptions& options, std::ostream& out, std::ostream& err) {
    if (StartSocketLibrary() != 0) {
        err << SOCKET_LIBRARY_ERROR << '\n';
        return 1;
    }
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
        auto loop = std::make_shared<ConsoleMessageLoop>();
        ConsoleScanWindow procedure(*loop, status, err, nullptr);
        procedure.WaitFor(wanted);
        const int seconds = static_cast<int>(std::min<std::int64_t>(remaining, SCAN_SECONDS));
        if (!RunScan(procedure, loop, seconds, options.targetsNet)) {
            status.SetStatus(STATUS_SCAN_START_ERROR);
            break;
        }
        if (const auto& row = procedure.Found()) {
            if (options.output.format == OutputFormat::Json) {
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
    CleanupSocketLibrary();
    return exitCode;
}

}  // namespace vantrel
