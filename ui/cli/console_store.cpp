// The console's memory: recording after each job, and the commands that read it back.
#include "ui/cli/console_store.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <future>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "net/address_text.h"
#include "ui/cli/address_plan.h"
#include "ui/cli/console_commands.h"
#include "ui/cli/console_scan.h"
#include "ui/cli/console_upload.h"
#include "ui/common/command_target.h"
#include "ui/common/device_rows.h"
#include "ui/common/file_digest.h"
#include "ui/common/front_end.h"
#include "ui/common/job_notes.h"
#include "ui/common/new_configuration.h"
#include "ui/common/row_export.h"
#include "ui/common/scan_targets.h"

namespace vantrel {
namespace {

constexpr const char* PROGRAM = "vantrel-cli";
constexpr const char* NOT_REMEMBERED = "Not remembered: ";

/// One store per run, opened at its first use; whatever went wrong is said once.
struct ConsoleStore {
    std::string path;
    bool off = false;
    bool opened = false;
    bool complained = false;
    std::unique_ptr<Store> store;
};

ConsoleStore& TheStore() {
    static ConsoleStore store;
    return store;
}

/// The store, or nullptr; `prefix` leads the one line that says why (or the notice). Switched
/// off, a store is not missed when recording, only when something is to be read from it.
Store* OpenConsoleStore(std::ostream& err, const char* prefix) {
    ConsoleStore& state = TheStore();
    if (state.off) {
        if (std::string_view(prefix) != NOT_REMEMBERED) {
            err << prefix
                << (StoreAvailable() ? "--no-store reads nothing"
                                     : "the store is not available in this build")
                << '\n';
        }
        return nullptr;
    }
    if (!state.opened) {
        state.opened = true;
        std::string problem;
        state.store = OpenStore(state.path, &problem);
        if (!problem.empty()) {
            // A junk file moved aside is no failure: the job is still remembered. A store that
            // is only read is said once, the records it refuses then go unsaid.
            const bool refuses = !state.store || state.store->ReadOnly();
            err << (refuses ? prefix : "") << DisplayCell(problem) << '\n';
            state.complained = refuses;
        }
    }
    return state.store.get();
}

void Complain(const std::string& problem, std::ostream& err) {
    ConsoleStore& state = TheStore();
    if (state.complained) return;
    state.complained = true;
    err << NOT_REMEMBERED << DisplayCell(problem) << '\n';
}

std::string LocalTimeText(std::int64_t ms, const char* format) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[64] = {};
    std::strftime(text, sizeof(text), format, &local);
    return text;
}

std::string TableTime(std::int64_t ms) { return LocalTimeText(ms, "%Y-%m-%d %H:%M:%S"); }

std::string TargetOf(const std::string& mac, const std::string& address) {
    return mac.empty() ? address : mac;
}

std::string JobResultText(const std::string& command, const std::string& result) {
    return command.empty() ? std::string() : command + " " + result;
}

/// Prints `cells` (headings first) as a table, CSV or nothing; every cell shown safe.
void PrintCells(std::vector<std::vector<std::string>> cells, OutputFormat format,
                std::ostream& out) {
    if (format == OutputFormat::Csv) {
        for (const auto& row : cells) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i > 0) line += ',';
                line += CsvCell(row[i]);
            }
            out << line << "\r\n";
        }
        return;
    }
    for (auto& row : cells) {
        for (std::string& cell : row) cell = DisplayCell(cell);
    }
    PrintTable(cells, out);
}

std::string Json(const nlohmann::json& value) {
    return EscapeJsonControls(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) +
           "\n";
}

std::string DurationText(std::int64_t ms) {
    std::ostringstream text;
    text << ms / 1000 << '.' << (ms % 1000) / 100 << " s";
    return text.str();
}

}  // namespace

void ChooseConsoleStore(const std::string& path, bool off) {
    ConsoleStore& state = TheStore();
    state = ConsoleStore{};
    state.path = path.empty() ? DefaultStorePath() : path;
    // A build without a store says so only when one is asked for by name.
    state.off = off || (path.empty() && !StoreAvailable());
}

std::string ConsoleStorePath() { return TheStore().off ? std::string() : TheStore().path; }

std::vector<SeenDevice> SeenDevices(const DeviceTable& devices) {
    std::vector<SeenDevice> seen;
    seen.reserve(devices.Size());
    for (std::size_t i = 0; i < devices.Size(); ++i) {
        const DeviceRecord& record = devices.At(i);
        const DeviceRowTexts row = MakeDeviceRowTexts(record);
        const bool hasMac = RecordHasMac(record);
        seen.push_back({hasMac ? row[3] : row[4], hasMac ? row[3] : std::string(), row[4], row[0],
                        row[1], row[2]});
    }
    return seen;
}

std::vector<std::string> ScanInterfaceTexts() {
    std::vector<std::string> texts;
    for (const LocalNetwork& network : ReadLocalNetworks()) {
        texts.push_back(DottedAddress(network.addressNet) + "/" + DottedAddress(network.maskNet));
    }
    return texts;
}

std::vector<std::string> ScanTargetTexts(const std::vector<std::uint32_t>& targetsNet) {
    std::vector<std::string> texts;
    for (const std::uint32_t target : targetsNet) texts.push_back(DottedAddress(target));
    return texts;
}

void RecordConsoleScan(std::int64_t startedMs, int seconds,
                       const std::vector<std::uint32_t>& targetsNet, const DeviceTable& devices,
                       std::ostream& err) {
    Store* store = OpenConsoleStore(err, NOT_REMEMBERED);
    if (store == nullptr) return;
    ScanRecord scan;
    scan.startedMs = startedMs;
    scan.endedMs = NowMs();
    scan.program = PROGRAM;
    scan.user = CurrentUserName();
    scan.host = CurrentHostName();
    scan.interfaces = ScanInterfaceTexts();
    scan.targets = ScanTargetTexts(targetsNet);
    scan.seconds = seconds;
    std::string problem;
    if (!store->RecordScan(scan, SeenDevices(devices), &problem)) Complain(problem, err);
}

void RecordConsoleJob(JobRecord job, std::ostream& err) {
    Store* store = OpenConsoleStore(err, NOT_REMEMBERED);
    if (store == nullptr) return;
    job.program = PROGRAM;
    job.user = CurrentUserName();
    job.host = CurrentHostName();
    std::string problem;
    if (!store->RecordJob(job, &problem)) Complain(problem, err);
}

std::vector<EarlierDevice> LastScanDevices(const std::vector<std::uint32_t>& targetsNet,
                                           std::ostream& err) {
    Store* store = OpenConsoleStore(err, "Not compared: ");
    if (store == nullptr) return {};
    std::string problem;
    const std::vector<std::string> interfaces = ScanInterfaceTexts();
    const std::vector<std::string> targets = ScanTargetTexts(targetsNet);
    const auto last = store->LastScan(interfaces, targets, &problem);
    if (!last) {
        err << (problem.empty() ? "No earlier scan of these networks is remembered."
                                : "Not compared: " + DisplayCell(problem))
            << '\n';
        return {};
    }
    std::vector<EarlierDevice> earlier;
    for (const SeenDevice& device : *last) {
        earlier.push_back({device.name, device.type, device.localIp,
                           device.mac.empty() ? "00:00:00:00:00:00" : device.mac, device.address});
    }
    return earlier;
}

namespace {

/// Passes everything to stderr's own buffer and keeps the last line, after the last carriage
/// return (a progress bar's).
class LastLineBuffer : public std::streambuf {
  public:
    explicit LastLineBuffer(std::streambuf* through) : m_through(through) {}
    std::string LastLine() const { return m_line.empty() ? m_last : m_line; }

  protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char ch = static_cast<char>(c);
        if (ch == '\n') {
            if (!m_line.empty()) m_last = m_line;
            m_line.clear();
        } else if (ch == '\r') {
            m_line.clear();
        } else {
            m_line += ch;
        }
        return m_through->sputc(ch);
    }
    int sync() override { return m_through->pubsync(); }

  private:
    std::streambuf* m_through;
    std::string m_line, m_last;
};

}  // namespace

std::string RunShowingStatus(const std::function<void()>& job) {
    LastLineBuffer watched(std::cerr.rdbuf());
    std::streambuf* const own = std::cerr.rdbuf(&watched);
    try {
        job();
    } catch (...) {
        std::cerr.rdbuf(own);
        throw;
    }
    std::cerr.rdbuf(own);
    return watched.LastLine();
}

namespace {

/// A job on `target` started now, its time taken when it ends.
struct JobClock {
    std::int64_t startedMs = NowMs();
    JobRecord Job(const char* command, const CommandTarget& target) const {
        JobRecord job;
        job.timeMs = startedMs;
        job.command = command;
        if (target.byMac) {
            job.mac = MacText(target.mac);
        } else {
            job.address = DottedAddress(target.addressNet);
        }
        job.durationMs = NowMs() - startedMs;
        return job;
    }
};

void SetConfiguration(const NewConfiguration& configuration, JobRecord* job) {
    job->dhcp = configuration.dhcp;
    if (configuration.dhcp) return;
    job->newAddress = DottedAddress(configuration.addressNet);
    job->mask = DottedAddress(configuration.maskNet);
    if (configuration.gatewayNet != 0) job->gateway = DottedAddress(configuration.gatewayNet);
}

struct FirmwareDigest {
    std::string sha256;
    std::int64_t size = -1;  // as the record's: unknown
};

// The digest is read while the upload runs, once for every device: read after it, a large
// firmware's held each upload's end back (about a tenth of a second for 32 MiB, per device).
// The upload itself refuses a file that changes on the way.
std::future<FirmwareDigest> DigestDuringUpload(const std::string& path) {
    return std::async([path] {
        FirmwareDigest digest;
        digest.sha256 = FileSha256Hex(path, &digest.size);
        return digest;
    });
}

void SetFirmware(const ConsoleUploadOptions& options, const FirmwareDigest& digest,
                 JobRecord* job) {
    const std::size_t slash = options.filePath.find_last_of("/\\");
    job->firmwareName =
        slash == std::string::npos ? options.filePath : options.filePath.substr(slash + 1);
    job->firmwareSha256 = digest.sha256;
    job->firmwareSize = digest.size;
}

CommandTarget ByAddress(std::uint32_t addressNet) {
    CommandTarget target;
    target.byMac = false;
    target.addressNet = addressNet;
    return target;
}

}  // namespace

int RecordedReboot(const CommandTarget& target, std::ostream& err) {
    const JobClock clock;
    int exitCode = 1;
    const std::string shown = RunShowingStatus([&] { exitCode = RunConsoleReboot(target, err); });
    JobRecord job = clock.Job("reboot", target);
    job.result = exitCode == 0 ? "ok" : "error";
    job.message = shown;
    RecordConsoleJob(std::move(job), err);
    return exitCode;
}

namespace {

/// A set-address's result as the store keeps it: a change the closing scan did not see is a
/// failure, as the console's exit code says.
void SetAddressResult(AddressResult result, const NewConfiguration& configuration, JobRecord* job) {
    job->result = AddressResultSucceeded(result)      ? "ok"
                  : result == AddressResult::NoAnswer ? "no answer"
                                                      : "error";
    job->message = AddressResultDetail(result, configuration);
}

}  // namespace

int RecordedSetAddress(const CommandTarget& target, const NewConfiguration& configuration,
                       const AddressRunOptions& options, std::ostream& err) {
    const JobClock clock;
    AddressResult result = AddressResult::SendError;
    const int exitCode = RunConsoleSetAddress(target, configuration, options, err, &result);
    JobRecord job = clock.Job("set-ip", target);
    SetConfiguration(configuration, &job);
    SetAddressResult(result, configuration, &job);
    RecordConsoleJob(std::move(job), err);
    return exitCode;
}

int RecordedAddressPlan(const std::vector<PlanRow>& rows, const AddressRunOptions& options,
                        std::ostream& out, std::ostream& err) {
    const JobClock clock;
    std::vector<AddressResult> results;
    const int exitCode = RunConsoleAddressPlan(rows, options, out, err, &results);
    for (std::size_t i = 0; i < rows.size() && i < results.size(); ++i) {
        JobRecord job = clock.Job("set-ip", rows[i].target);
        SetConfiguration(rows[i].configuration, &job);
        SetAddressResult(results[i], rows[i].configuration, &job);
        RecordConsoleJob(std::move(job), err);
    }
    return exitCode;
}

int RecordedUpload(const ConsoleUploadOptions& options, std::ostream& err) {
    const JobClock clock;
    std::future<FirmwareDigest> digest = DigestDuringUpload(options.filePath);
    int exitCode = 1;
    const std::string shown = RunShowingStatus([&] { exitCode = RunConsoleUpload(options, err); });
    JobRecord job = clock.Job("upload", ByAddress(options.addressNet));
    SetFirmware(options, digest.get(), &job);
    job.result = exitCode == 0 ? "ok" : "error";
    job.message = shown;
    RecordConsoleJob(std::move(job), err);
    return exitCode;
}

int RecordedMultiUpload(const ConsoleUploadOptions& options,
                        const std::vector<std::uint32_t>& addressesNet, std::ostream& out,
                        std::ostream& err) {
    const JobClock clock;
    std::future<FirmwareDigest> reading = DigestDuringUpload(options.filePath);
    std::vector<int> results;
    ConsoleUploadOptions watched = options;
    watched.results = &results;
    const int exitCode = RunConsoleMultiUpload(watched, addressesNet, out, err);
    const FirmwareDigest digest = reading.get();
    for (std::size_t i = 0; i < addressesNet.size() && i < results.size(); ++i) {
        JobRecord job = clock.Job("upload", ByAddress(addressesNet[i]));
        SetFirmware(options, digest, &job);
        job.result = results[i] == UPLOAD_OK        ? "ok"
                     : results[i] == UPLOAD_TIMEOUT ? "no answer"
                                                    : "error";
        job.message = results[i] < 0 ? "not started" : UploadResultText(results[i]);
        RecordConsoleJob(std::move(job), err);
    }
    return exitCode;
}

int RunConsoleJournal(std::int64_t sinceMs, OutputFormat format, std::ostream& out,
                      std::ostream& err) {
    Store* store = OpenConsoleStore(err, "No store: ");
    if (store == nullptr) return 1;
    std::string problem;
    const std::vector<JournalEntry> entries = store->Journal(sinceMs, &problem);
    if (!problem.empty()) {
        err << "No store: " << DisplayCell(problem) << '\n';
        return 1;
    }
    if (format == OutputFormat::Json) {
        nlohmann::json lines = nlohmann::json::array();
        for (const JournalEntry& entry : entries) {
            nlohmann::json line = {{"time", IsoLocalTime(entry.timeMs)},
                                   {"program", entry.program},
                                   {"user", entry.user},
                                   {"host", entry.host},
                                   {"command", entry.command},
                                   {"mac", entry.mac},
                                   {"ip", entry.address},
                                   {"result", entry.result},
                                   {"message", entry.message}};
            if (entry.devices) line["devices"] = *entry.devices;
            lines.push_back(std::move(line));
        }
        out << Json(lines);
        return 0;
    }
    std::vector<std::vector<std::string>> cells = {
        {"Time", "Program", "User", "Command", "Target", "Result"}};
    for (const JournalEntry& entry : entries) {
        const std::string target = entry.devices ? std::to_string(*entry.devices) + " devices"
                                                 : TargetOf(entry.mac, entry.address);
        cells.push_back({TableTime(entry.timeMs), entry.program, entry.user, entry.command, target,
                         entry.result});
    }
    if (format == OutputFormat::Csv) {
        cells.front().insert(cells.front().end(), {"Host", "Message"});
        for (std::size_t i = 0; i < entries.size(); ++i) {
            cells[i + 1][0] = IsoLocalTime(entries[i].timeMs);
            cells[i + 1].insert(cells[i + 1].end(), {entries[i].host, entries[i].message});
        }
    }
    PrintCells(std::move(cells), format, out);
    return 0;
}

int RunConsoleInventory(OutputFormat format, std::ostream& out, std::ostream& err) {
    Store* store = OpenConsoleStore(err, "No store: ");
    if (store == nullptr) return 1;
    std::string problem;
    const std::vector<InventoryEntry> entries = store->Inventory(&problem);
    if (!problem.empty()) {
        err << "No store: " << DisplayCell(problem) << '\n';
        return 1;
    }
    if (format == OutputFormat::Json) {
        nlohmann::json devices = nlohmann::json::array();
        for (const InventoryEntry& entry : entries) {
            devices.push_back({{"key", entry.key},
                               {"mac", entry.mac},
                               {"name", entry.name},
                               {"type", entry.type},
                               {"ip", entry.address},
                               {"local_interface", entry.localIp},
                               {"first_seen", IsoLocalTime(entry.firstSeenMs)},
                               {"last_seen", IsoLocalTime(entry.lastSeenMs)},
                               {"last_job", entry.lastJob},
                               {"last_result", entry.lastResult}});
        }
        out << Json(devices);
        return 0;
    }
    const bool csv = format == OutputFormat::Csv;
    std::vector<std::vector<std::string>> cells = {{"Device", "Name", "Type", "IP address",
                                                    "Local interface", "First seen", "Last seen",
                                                    "Last job"}};
    for (const InventoryEntry& entry : entries) {
        cells.push_back({entry.key, entry.name, entry.type, entry.address, entry.localIp,
                         csv ? IsoLocalTime(entry.firstSeenMs) : TableTime(entry.firstSeenMs),
                         csv ? IsoLocalTime(entry.lastSeenMs) : TableTime(entry.lastSeenMs),
                         JobResultText(entry.lastJob, entry.lastResult)});
    }
    PrintCells(std::move(cells), format, out);
    return 0;
}

namespace {

/// What changed from one stretch of a device's life to the next, "" when nothing shown does.
std::string SpanChange(const DeviceSpan& before, const DeviceSpan& after) {
    std::string what;
    const auto add = [&what](const char* field, const std::string& a, const std::string& b) {
        if (a == b) return;
        if (!what.empty()) what += "; ";
        what.append(field).append(" ").append(a).append(" -> ").append(b);
    };
    add("address", before.address, after.address);
    add("name", before.name, after.name);
    add("type", before.type, after.type);
    add("interface", before.localIp, after.localIp);
    return what;
}

std::string JobText(const JobRecord& job) {
    std::string text = job.command;
    if (job.command == "set-ip") {
        text += job.dhcp ? " dhcp"
                         : " " + job.newAddress + " mask " + job.mask +
                               (job.gateway.empty() ? "" : " gateway " + job.gateway);
    } else if (job.command == "upload" && !job.firmwareName.empty()) {
        text += " " + job.firmwareName;
    }
    return text + " by " + job.user + "@" + job.host + " (" + job.program + ")";
}

}  // namespace

int RunConsoleHistory(const std::string& macOrAddress, bool byMac, OutputFormat format,
                      std::ostream& out, std::ostream& err) {
    Store* store = OpenConsoleStore(err, "No store: ");
    if (store == nullptr) return 1;
    std::string problem;
    const DeviceHistory history = store->History(macOrAddress, byMac, &problem);
    if (!problem.empty()) {
        err << "No store: " << DisplayCell(problem) << '\n';
        return 1;
    }
    if (history.spans.empty() && history.jobs.empty()) {
        err << "Nothing is remembered of " << DisplayCell(macOrAddress) << ".\n";
        return 1;
    }
    // One timeline: each stretch as it began, each job, the last sighting.
    struct Event {
        std::int64_t timeMs;
        std::string event, detail, result;
        const DeviceSpan* span;
        const JobRecord* job;
    };
    std::vector<Event> events;
    std::int64_t lastSeenMs = 0;
    for (std::size_t i = 0; i < history.spans.size(); ++i) {
        const DeviceSpan& span = history.spans[i];
        lastSeenMs = std::max(lastSeenMs, span.lastSeenMs);
        std::string detail =
            span.address + " " + span.name + " (" + span.type + ") on " + span.localIp;
        std::string event = "first seen";
        if (i > 0) {
            const std::string change = SpanChange(history.spans[i - 1], span);
            event = change.empty() ? "seen again" : "changed";
            if (!change.empty()) detail = change;
        }
        events.push_back({span.firstSeenMs, event, detail, "", &span, nullptr});
    }
    for (const JobRecord& job : history.jobs) {
        events.push_back({job.timeMs, "job", JobText(job), job.result, nullptr, &job});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.timeMs < b.timeMs; });
    if (!history.spans.empty()) {
        const DeviceSpan& last = *std::max_element(
            history.spans.begin(), history.spans.end(),
            [](const DeviceSpan& a, const DeviceSpan& b) { return a.lastSeenMs < b.lastSeenMs; });
        events.push_back(
            {lastSeenMs, "last seen",
             last.address + " " + last.name + " (" + last.type + ") on " + last.localIp, "", &last,
             nullptr});
    }
    if (format == OutputFormat::Json) {
        nlohmann::json lines = nlohmann::json::array();
        for (const Event& event : events) {
            nlohmann::json line = {{"time", IsoLocalTime(event.timeMs)}, {"event", event.event}};
            if (event.span != nullptr) {
                line.update({{"mac", event.span->mac},
                             {"ip", event.span->address},
                             {"name", event.span->name},
                             {"type", event.span->type},
                             {"local_interface", event.span->localIp}});
                if (event.event == "changed") line["change"] = event.detail;
            }
            if (event.job != nullptr) {
                const JobRecord& job = *event.job;
                line.update({{"command", job.command},
                             {"program", job.program},
                             {"user", job.user},
                             {"host", job.host},
                             {"mac", job.mac},
                             {"ip", job.address},
                             {"result", job.result},
                             {"message", job.message},
                             {"duration_ms", job.durationMs}});
                if (job.command == "set-ip") {
                    line.update({{"dhcp", job.dhcp},
                                 {"new_ip", job.newAddress},
                                 {"mask", job.mask},
                                 {"gateway", job.gateway}});
                }
                if (job.command == "upload") {
                    line.update({{"firmware", job.firmwareName},
                                 {"firmware_size", job.firmwareSize},
                                 {"firmware_sha256", job.firmwareSha256}});
                }
            }
            lines.push_back(std::move(line));
        }
        out << Json(lines);
        return 0;
    }
    std::vector<std::vector<std::string>> cells = {{"Time", "Event", "Detail", "Result"}};
    for (const Event& event : events) {
        std::string result = event.result;
        if (event.job != nullptr && !event.job->message.empty()) {
            result += ": " + event.job->message + " (" + DurationText(event.job->durationMs) + ")";
        }
        cells.push_back({TableTime(event.timeMs), event.event, event.detail, result});
    }
    PrintCells(std::move(cells), format, out);
    return 0;
}

std::string IsoLocalTime(std::int64_t ms) {
    std::string text = LocalTimeText(ms, "%Y-%m-%dT%H:%M:%S%z");
    // strftime writes +0100; ISO 8601's extended form, as the rest of the text, is +01:00.
    if (text.size() >= 5) text.insert(text.size() - 2, ":");
    return text;
}

bool ParseSinceDate(const std::string& text, std::int64_t* ms) {
    std::tm local{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0, tail = 0;
    const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &year, &month, &day,
                                   &separator, &hour, &minute, &second, &tail);
    const bool dateOnly = fields == 3;
    const bool withTime = (fields == 6 || fields == 7) && (separator == 'T' || separator == ' ');
    if (!dateOnly && !withTime) return false;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return false;
    }
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1)) return false;
    *ms = static_cast<std::int64_t>(seconds) * 1000;
    return true;
}

}  // namespace vantrel
