// The console's memory: recording after each job, and the commands that read it back.
#include "ui/cli/console_store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "net/address_text.h"
#include "ui/cli/address_plan.h"
#include "ui/cli/console_commands.h"
#include "ui/cli/console_scan.h"
#include "ui/cli/console_upload.h"
#include "ui/cli/job_texts.h"
#include "ui/common/command_target.h"
#include "ui/common/device_rows.h"
#include "ui/common/front_end.h"
#include "ui/common/job_notes.h"
#include "ui/common/new_configuration.h"
#include "ui/common/row_export.h"
#include "ui/common/scan_targets.h"

namespace vantrel {
namespace {

// Holds the one store of a console run, records jobs and scans in it and prints what it remembers.
// ChooseConsoleStore sets up the state behind TheStore, SetConsoleRecorder and ChooseConsoleSite
// refine it afterwards, and OpenConsoleStore opens the store at its first use. The Recorded
// functions run a job, build a JobRecord from its outcome and pass it to RecordConsoleJob; a
// record that can't be kept costs a line on `err`, not the job's exit code. The readers fetch
// records, drop other sites' and print JSON or hand cells to PrintCells.
constexpr const char* PROGRAM = "vantrel-cli";
// Also the mark of a recording call: OpenConsoleStore compares its prefix with this text to decide
// whether a switched-off store is worth a message.
constexpr const char* NOT_REMEMBERED = STORE_REFUSED_PREFIX;

/// One store per run, opened at its first use; whatever went wrong is said once.
struct ConsoleStore {
    std::string path;
    // Filters what is read, while `recordingSite` below is stamped on what is written. The two are
    // set by different functions and may differ.
    std::string site;                              // the readers' --site: only this site's records
    std::string program = PROGRAM, recordingSite;  // who records, and for which site
    // Set by --no-store, or when the build has no store and none was named. Recording then does
    // nothing and reading fails with a message.
    bool off = false;
    // Says that opening was tried, not that it worked; `store` tells that.
    bool opened = false;
    // Once set, Complain stays quiet, so a run over many devices doesn't repeat the same trouble
    // for each.
    bool complained = false;
    std::unique_ptr<Store> store;
};

// Built at the first call and kept until the program ends, so the functions here share one state
// without passing it around.
ConsoleStore& TheStore() {
    static ConsoleStore store;
    return store;
}

/// The store, or nullptr; `prefix` leads the one line that says why (or the notice). Switched
/// off, a store is not missed when recording, only when something is to be read from it.
Store* OpenConsoleStore(std::ostream& err, const char* prefix) {
    ConsoleStore& state = TheStore();
    if (state.off) {
        // Compared as text, since comparing two char pointers would depend on where the literals
        // lie.
        if (std::string_view(prefix) != NOT_REMEMBERED) {
            err << prefix
                << (StoreAvailable() ? "--no-store reads nothing"
                                     : "the store is not available in this build")
                << '\n';
        }
        return nullptr;
    }
    if (!state.opened) {
        // Set before the attempt, so a store that failed to open isn't tried again for each job.
        // Later calls then get nullptr without another message.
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
    // The state keeps ownership. The pointer holds until ChooseConsoleStore replaces the state, so
    // callers use it at once and don't delete it.
    return state.store.get();
}

/// A shared store's readers name each record's site; a file's outputs stay as they always were.
bool ShowsSites() { return IsSharedStorePlace(TheStore().path); }

// With no site chosen every record passes, including those that carry an empty site.
bool OfChosenSite(const std::string& site) {
    return TheStore().site.empty() || site == TheStore().site;
}

/// The Site column, second, on a shared store: `sites` holds each row's site below the headings.
void AddSiteColumn(std::vector<std::vector<std::string>>* cells,
                   const std::vector<std::string>& sites) {
    // For a file store the cells stay untouched. Otherwise `sites` needs one entry per row below
    // the headings, in the same order: row 3 of `cells` takes sites[2]. Callers therefore fill it
    // from the list they built the rows from, after filtering.
    if (!ShowsSites()) return;
    for (std::size_t row = 0; row < cells->size(); ++row) {
        (*cells)[row].insert((*cells)[row].begin() + 1, row == 0 ? "Site" : sites[row - 1]);
    }
}

// For a record the store refused after it had opened. The first refusal of a run is printed and
// later ones are dropped; each record is still attempted.
void Complain(const std::string& problem, std::ostream& err) {
    ConsoleStore& state = TheStore();
    if (state.complained) return;
    state.complained = true;
    err << NOT_REMEMBERED << DisplayCell(problem) << '\n';
}

std::string TargetOf(const std::string& mac, const std::string& address) {
    return mac.empty() ? address : mac;
}

// Gives for example "upload ok", and an empty cell instead of a lone space for a device without a
// job.
std::string JobResultText(const std::string& command, const std::string& result) {
    return command.empty() ? std::string() : command + " " + result;
}

/// Prints `cells` (headings first) as a table, CSV or nothing; every cell shown safe.
void PrintCells(std::vector<std::vector<std::string>> cells, OutputFormat format,
                std::ostream& out) {
    // CSV gets the raw cells, quoted by CsvCell, with the CRLF line ends of RFC 4180. Formats
    // other than CSV fall through to the table, so the callers print JSON before they come here.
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

// Invalid UTF-8 in a stored name or message is replaced, where dump would throw by default and a
// single bad record would stop the whole output.
std::string Json(const nlohmann::json& value) {
    return EscapeJsonControls(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) +
           "\n";
}

}  // namespace

void ChooseConsoleStore(const std::string& path, bool off) {
    ConsoleStore& state = TheStore();
    // Starts from a fresh state: an open store is closed, and site, program and recording site
    // return to their defaults. SetConsoleRecorder and ChooseConsoleSite must therefore be called
    // after this function, or their settings are lost.
    state = ConsoleStore{};
    state.path = path.empty() ? DefaultStorePath() : path;
    // A build without a store says so only when one is asked for by name.
    state.off = off || (path.empty() && !StoreAvailable());
}

// Empty when the store is off, so a caller that opens a store of its own doesn't get round
// --no-store.
std::string ConsoleStorePath() { return TheStore().off ? std::string() : TheStore().path; }

// The end time is taken here, so the call belongs right after the scan. A failure is reported on
// `err` and not returned, as the scan itself has succeeded.
void RecordConsoleScan(std::int64_t startedMs, int seconds,
                       const std::vector<std::uint32_t>& targetsNet, const DeviceTable& devices,
                       std::ostream& err) {
    Store* store = OpenConsoleStore(err, NOT_REMEMBERED);
    if (store == nullptr) return;
    ScanRecord scan;
    scan.startedMs = startedMs;
    scan.endedMs = NowMs();
    scan.program = TheStore().program;
    scan.site = TheStore().recordingSite;
    scan.user = CurrentUserName();
    scan.host = CurrentHostName();
    // Interfaces and targets are kept in the same text form that LastScanDevices later searches
    // with. If one side changed its form, earlier scans would no longer be found for comparison.
    scan.interfaces = ScanInterfaceTexts();
    scan.targets = ScanTargetTexts(targetsNet);
    scan.seconds = seconds;
    std::string problem;
    if (!store->RecordScan(scan, SeenDevices(devices), &problem)) Complain(problem, err);
}

Store* ConsoleRecordingStore(std::ostream& err) { return OpenConsoleStore(err, NOT_REMEMBERED); }

std::string ConsoleRecordingSite() { return TheStore().recordingSite; }

void RecordConsoleJob(JobRecord job, std::ostream& err) {
    Store* store = OpenConsoleStore(err, NOT_REMEMBERED);
    if (store == nullptr) return;
    // These four fields are overwritten whatever the caller put there, so each job recorded
    // through this function names the same program and site.
    job.program = TheStore().program;
    job.site = TheStore().recordingSite;
    job.user = CurrentUserName();
    job.host = CurrentHostName();
    std::string problem;
    if (!store->RecordJob(job, &problem)) Complain(problem, err);
}

std::vector<EarlierDevice> LastScanDevices(const std::vector<std::uint32_t>& targetsNet,
                                           std::int64_t scanId, std::ostream& err) {
    Store* store = OpenConsoleStore(err, NOT_COMPARED_PREFIX);
    if (store == nullptr) return {};
    std::string problem;
    const std::vector<std::string> interfaces = ScanInterfaceTexts();
    const std::vector<std::string> targets = ScanTargetTexts(targetsNet);
    // The scans this console records, and so compares with, are its recording site's.
    const auto last =
        store->LastScan(interfaces, targets, TheStore().recordingSite, scanId, &problem);
    // Without a scan there are two cases: an empty `problem` means that none matches yet, a filled
    // one that the store failed. Both return an empty list, so the caller can't tell them apart
    // except by the text on `err`.
    if (!last) {
        err << (problem.empty() ? NO_EARLIER_SCAN_TEXT : NOT_COMPARED_PREFIX + DisplayCell(problem))
            << '\n';
        return {};
    }
    err << ComparedWithText(*last) << '\n';
    return EarlierDevicesOf(last->devices);
}

namespace {

/// A job on `target` started now, its time taken when it ends.
struct JobClock {
    // Taken when the object is built, so a JobClock has to be created before the job runs; built
    // afterwards, it would record the end as the start.
    std::int64_t startedMs = NowMs();
    JobRecord Job(const char* command, const CommandTarget& target) const {
        return JobOn(command, target, startedMs);
    }
};

/// The options of an upload whose record keeps the digest of the bytes sent, when a store keeps
/// anything: under --no-store none is made.
ConsoleUploadOptions KeepingDigest(const ConsoleUploadOptions& options, SentFirmware* sent) {
    // Works on a copy, as the caller's options are const. `sent` must outlive the run that fills
    // it, which is why the callers keep it as a local beside the copy.
    ConsoleUploadOptions kept = options;
    if (!TheStore().off) kept.sent = sent;
    return kept;
}

}  // namespace

JobOutcome RecordedReboot(const CommandTarget& target, std::ostream& err) {
    const JobClock clock;
    JobOutcome outcome = RunConsoleReboot(target, err);
    JobRecord job = clock.Job("reboot", target);
    // Devices don't acknowledge a reboot: sent is all that is known.
    job.result = outcome.exitCode == 0 ? "sent" : "error";
    job.message = outcome.message;
    RecordConsoleJob(std::move(job), err);
    return outcome;
}

JobOutcome RecordedSetAddress(const CommandTarget& target, const NewConfiguration& configuration,
                              const AddressRunOptions& options, std::ostream& err) {
    const JobClock clock;
    // Starts as an error, so a run that returns without setting it isn't recorded as a success.
    AddressResult result = AddressResult::SendError;
    const int exitCode = RunConsoleSetAddress(target, configuration, options, err, &result);
    JobRecord job = clock.Job("set-ip", target);
    SetJobConfiguration(configuration, &job);
    SetAddressJobResult(result, configuration, &job);
    // The message is written into the job by SetAddressJobResult and copied here before the job is
    // moved away in the next line.
    JobOutcome outcome{exitCode, job.message};
    RecordConsoleJob(std::move(job), err);
    return outcome;
}

int RecordedAddressPlan(const std::vector<PlanRow>& rows, const AddressRunOptions& options,
                        std::ostream& out, std::ostream& err) {
    const JobClock clock;
    std::vector<AddressResult> results;
    const int exitCode = RunConsoleAddressPlan(rows, options, out, err, &results);
    // Results match rows by position. If a run stopped after 3 of 5 rows and returned 3 results,
    // three jobs are recorded and the other two rows leave no trace. All of them carry the plan's
    // start time.
    for (std::size_t i = 0; i < rows.size() && i < results.size(); ++i) {
        JobRecord job = clock.Job("set-ip", rows[i].target);
        SetJobConfiguration(rows[i].configuration, &job);
        SetAddressJobResult(results[i], rows[i].configuration, &job);
        RecordConsoleJob(std::move(job), err);
    }
    return exitCode;
}

JobOutcome RecordedUpload(const ConsoleUploadOptions& options, std::ostream& err) {
    const JobClock clock;
    SentFirmware sent;
    const ConsoleUploadOptions kept = KeepingDigest(options, &sent);
    JobOutcome outcome = RunConsoleUpload(kept, err);
    JobRecord job = clock.Job("upload", AddressTarget(options.addressNet));
    // Comes after the upload, because `sent` is filled while it runs. With the store off it stays
    // at its defaults, which doesn't matter as RecordConsoleJob then drops the job.
    SetJobFirmware(options.filePath, sent.sha256, sent.size, &job);
    job.result = outcome.exitCode == 0 ? "ok" : "error";
    job.message = outcome.message;
    RecordConsoleJob(std::move(job), err);
    return outcome;
}

int RecordedMultiUpload(const ConsoleUploadOptions& options,
                        const std::vector<std::uint32_t>& addressesNet, std::ostream& out,
                        std::ostream& err) {
    const JobClock clock;
    SentFirmware sent;
    std::vector<int> results;
    std::vector<std::string> said;
    ConsoleUploadOptions watched = KeepingDigest(options, &sent);
    // The copy points at local lists, because the records need them even when the caller asked for
    // none. What the caller did ask for is copied back at the end.
    watched.results = &results;
    watched.deviceSaid = &said;
    // The digest of the bytes sent is known only once the upload is over: the jobs wait for it.
    // A campaign records its own, each as it ends, with the digest of the file it holds open.
    const int exitCode = RunConsoleMultiUpload(watched, addressesNet, out, err);
    for (std::size_t i = 0; i < addressesNet.size() && i < results.size(); ++i) {
        JobRecord job = clock.Job("upload", AddressTarget(addressesNet[i]));
        SetJobFirmware(options.filePath, sent.sha256, sent.size, &job);
        // A device may have no text of its own: `said` can be shorter than `results`, and an empty
        // string then takes its place.
        SetUploadJobResult(results[i], &job, i < said.size() ? said[i] : std::string());
        RecordConsoleJob(std::move(job), err);
    }
    if (options.results != nullptr) *options.results = results;
    if (options.deviceSaid != nullptr) *options.deviceSaid = said;
    return exitCode;
}

int RunConsoleJournal(std::int64_t sinceMs, OutputFormat format, std::ostream& out,
                      std::ostream& err) {
    Store* store = OpenConsoleStore(err, "No store: ");
    if (store == nullptr) return 1;
    std::string problem;
    std::vector<JournalEntry> entries = store->Journal(sinceMs, &problem);
    if (!problem.empty()) {
        err << "No store: " << DisplayCell(problem) << '\n';
        return 1;
    }
    // The store returns what the caller may read, and the --site choice is applied here. It has to
    // come before any row is built, since the Site column is filled from the same list.
    std::erase_if(entries, [](const JournalEntry& entry) { return !OfChosenSite(entry.site); });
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
            // `devices` is set for scans and empty for jobs. Scan lines alone get "devices" and
            // "scan", so a reader can tell the two by the presence of these keys.
            if (entry.devices) {
                line["devices"] = *entry.devices;
                line["scan"] = entry.scanId;
            }
            if (ShowsSites()) line["site"] = entry.site;
            lines.push_back(std::move(line));
        }
        out << Json(lines);
        return 0;
    }
    // A scan's number is what `scan --compare scan:ID` takes.
    std::vector<std::vector<std::string>> cells = {
        {"Time", "Program", "User", "Command", "Target", "Result", "Scan"}};
    for (const JournalEntry& entry : entries) {
        const std::string target = entry.devices ? std::to_string(*entry.devices) + " devices"
                                                 : TargetOf(entry.mac, entry.address);
        cells.push_back({TableTime(entry.timeMs), entry.program, entry.user, entry.command, target,
                         entry.result, entry.devices ? std::to_string(entry.scanId) : ""});
    }
    if (format == OutputFormat::Csv) {
        // CSV has room for two more columns and carries full ISO times, which ParseSinceDate can
        // read back. Row i + 1 belongs to entry i because row 0 holds the headings.
        cells.front().insert(cells.front().end(), {"Host", "Message"});
        for (std::size_t i = 0; i < entries.size(); ++i) {
            cells[i + 1][0] = IsoLocalTime(entries[i].timeMs);
            cells[i + 1].insert(cells[i + 1].end(), {entries[i].host, entries[i].message});
        }
    }
    std::vector<std::string> sites;
    for (const JournalEntry& entry : entries) sites.push_back(entry.site);
    // Runs after the CSV changes, which address the time as column 0 and append at the end; the
    // Site column then goes in second for both formats.
    AddSiteColumn(&cells, sites);
    PrintCells(std::move(cells), format, out);
    return 0;
}

int RunConsoleInventory(OutputFormat format, std::ostream& out, std::ostream& err) {
    Store* store = OpenConsoleStore(err, "No store: ");
    if (store == nullptr) return 1;
    std::string problem;
    std::vector<InventoryEntry> entries = store->Inventory(&problem);
    if (!problem.empty()) {
        err << "No store: " << DisplayCell(problem) << '\n';
        return 1;
    }
    std::erase_if(entries, [](const InventoryEntry& entry) { return !OfChosenSite(entry.site); });
    if (format == OutputFormat::Json) {
        nlohmann::json devices = nlohmann::json::array();
        for (const InventoryEntry& entry : entries) {
            nlohmann::json device = {{"key", entry.key},
                                     {"mac", entry.mac},
                                     {"name", entry.name},
                                     {"type", entry.type},
                                     {"ip", entry.address},
                                     {"local_interface", entry.localIp},
                                     {"first_seen", IsoLocalTime(entry.firstSeenMs)},
                                     {"last_seen", IsoLocalTime(entry.lastSeenMs)},
                                     {"last_job", entry.lastJob},
                                     {"last_result", entry.lastResult}};
            if (ShowsSites()) device["site"] = entry.site;
            devices.push_back(std::move(device));
        }
        out << Json(devices);
        return 0;
    }
    const bool csv = format == OutputFormat::Csv;
    std::vector<std::vector<std::string>> cells = {{"Device", "Name", "Type", "IP address",
                                                    "Local interface", "First seen", "Last seen",
                                                    "Last job"}};
    for (const InventoryEntry& entry : entries) {
        // The first cell is the key the store files the device under. The JSON gives the MAC in a
        // field of its own besides.
        cells.push_back({entry.key, entry.name, entry.type, entry.address, entry.localIp,
                         csv ? IsoLocalTime(entry.firstSeenMs) : TableTime(entry.firstSeenMs),
                         csv ? IsoLocalTime(entry.lastSeenMs) : TableTime(entry.lastSeenMs),
                         JobResultText(entry.lastJob, entry.lastResult)});
    }
    std::vector<std::string> sites;
    for (const InventoryEntry& entry : entries) sites.push_back(entry.site);
    AddSiteColumn(&cells, sites);
    PrintCells(std::move(cells), format, out);
    return 0;
}

// `byMac` tells the store how to read `macOrAddress`. An address can bring up several devices that
// held it in turn, which is why the rows name a MAC.
int RunConsoleHistory(const std::string& macOrAddress, bool byMac, OutputFormat format,
                      std::ostream& out, std::ostream& err) {
    Store* store = OpenConsoleStore(err, "No store: ");
    if (store == nullptr) return 1;
    std::string problem;
    DeviceHistory history = store->History(macOrAddress, byMac, &problem);
    if (!problem.empty()) {
        err << "No store: " << DisplayCell(problem) << '\n';
        return 1;
    }
    // Both lists are filtered before the timeline is built from them. A device known at another
    // site alone therefore ends as "Nothing is remembered" with exit code 1.
    std::erase_if(history.spans, [](const DeviceSpan& span) { return !OfChosenSite(span.site); });
    std::erase_if(history.jobs, [](const JobRecord& job) { return !OfChosenSite(job.site); });
    if (history.spans.empty() && history.jobs.empty()) {
        err << "Nothing is remembered of " << DisplayCell(macOrAddress) << ".\n";
        return 1;
    }
    const std::vector<HistoryEvent> events = HistoryTimeline(history);
    if (format == OutputFormat::Json) {
        nlohmann::json lines = nlohmann::json::array();
        for (const HistoryEvent& event : events) {
            // Every line names its device: an address may have been two devices' in turn.
            nlohmann::json line = {
                {"time", IsoLocalTime(event.timeMs)}, {"event", event.event}, {"mac", event.mac}};
            // An event comes from a span or from a job. The job is dereferenced without a test
            // when there is no span, so HistoryTimeline must set one of the two.
            if (ShowsSites()) line["site"] = event.span ? event.span->site : event.job->site;
            if (event.span != nullptr) {
                line.update({{"ip", event.span->address},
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
                             {"ip", job.address},
                             {"result", job.result},
                             {"message", job.message},
                             {"duration_ms", job.durationMs}});
                AddJobParameters(job, &line);
            }
            lines.push_back(std::move(line));
        }
        out << Json(lines);
        return 0;
    }
    std::vector<std::vector<std::string>> cells = HistoryCells(events);
    // Relies on HistoryCells giving one heading row and then one row per event in order. The MAC
    // goes in second here, and AddSiteColumn below pushes it to third on a shared store.
    for (std::size_t row = 0; row < cells.size(); ++row) {
        cells[row].insert(cells[row].begin() + 1, row == 0 ? "MAC" : events[row - 1].mac);
    }
    std::vector<std::string> sites;
    for (const HistoryEvent& event : events)
        sites.push_back(event.span ? event.span->site : event.job->site);
    AddSiteColumn(&cells, sites);
    PrintCells(std::move(cells), format, out);
    return 0;
}

int RunConsoleStorePrune(std::int64_t beforeMs, std::ostream& err) {
    Store* store = OpenConsoleStore(err, "store prune: ");
    if (store == nullptr) return 1;
    std::string done, problem;
    if (!store->Prune(beforeMs, &done, &problem)) {
        err << "store prune: " << DisplayCell(problem) << '\n';
        return 1;
    }
    err << DisplayCell(done) << '\n';
    return 0;
}

// Opens PrintCells, which is local to this file, to the other console commands, so their tables
// and CSV follow the same rules.
void PrintRecordCells(std::vector<std::vector<std::string>> cells, OutputFormat format,
                      std::ostream& out) {
    PrintCells(std::move(cells), format, out);
}

std::string RecordTime(std::int64_t ms, OutputFormat format) {
    return format == OutputFormat::Csv ? IsoLocalTime(ms) : TableTime(ms);
}

// Affects records made from now on. It doesn't open the store or check the site's name.
void SetConsoleRecorder(const std::string& program, const std::string& site) {
    TheStore().program = program;
    TheStore().recordingSite = site;
}

std::string ChooseConsoleSite(const std::string& site) {
    if (site.empty()) return {};
    // Depends on the path that ChooseConsoleStore set, so that must have run. The returned text is
    // the reason for a refusal, and an empty one means that the site was accepted; a refused site
    // leaves the earlier choice in place.
    if (!ShowsSites()) return "--site reads a shared store only (--store postgresql://...)";
    if (std::string why = SiteNameProblem(site); !why.empty()) return "--site: " + why;
    TheStore().site = site;
    return {};
}

namespace {

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month indexes the table, so it must be 1 to 12. ParseSinceDate tests the month first in
    // its chain of conditions and so doesn't get here with another value.
    return month == 2 && LeapYear(year) ? 29 : DAYS[month - 1];
}

/// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysSinceEpoch(int year, int month, int day) {
    // Counts years from March, which puts the leap day at a year's end: January and February
    // belong to the year before. 1970-01-01 gives y = 1969, era 4, yearOfEra 369, dayOfYear 306
    // and dayOfEra 135080.
    const int y = year - (month <= 2 ? 1 : 0);
    // Division truncates toward zero, so a negative year is shifted by 399 first to land in the
    // era below.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    // Turns March-based months into days before them: March gives 0, April 31, May 61, June 92.
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. For that date 4 *
    // 146097 + 135080 = 719468, so the result is 0.
    return static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
}

}  // namespace

// Reads a date, optionally a time with or without seconds, and after a time optionally an offset.
// `text` is consumed from the left and whatever can't be read makes it false; `*ms` is written on
// success alone.
bool ParseSinceDate(const std::string& text, std::int64_t* ms) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    // The count from %n enforces the full width: "2024-3-01" also yields three numbers but ends
    // after 9 characters and is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3 || used != 10) {
        return false;
    }
    std::string rest = text.substr(10);
    if (!rest.empty()) {
        // A date must be followed by a time before an offset can come, so "2024-03-01Z" is
        // refused.
        if (rest[0] != 'T' && rest[0] != ' ') return false;
        int length = 0;
        if (std::sscanf(rest.c_str() + 1, "%2d:%2d%n", &hour, &minute, &length) != 2 ||
            length != 5) {
            return false;
        }
        // Drops the separator and "HH:MM". From "T12:30:15+02:00" this leaves ":15+02:00", and the
        // seconds step then leaves "+02:00".
        rest.erase(0, 6);
        if (rest.size() >= 3 && rest[0] == ':') {
            if (std::sscanf(rest.c_str() + 1, "%2d%n", &second, &length) != 1 || length != 2) {
                return false;
            }
            rest.erase(0, 3);
        }
    }
    // The offset the journal's own times carry (ISO 8601: Z, +HH:MM, -HHMM); without one, the
    // computer's local time.
    std::optional<int> offsetMinutes;
    if (rest == "Z") {
        offsetMinutes = 0;
    } else if (!rest.empty()) {
        int hours = 0, minutes = 0, length = 0;
        const bool colon = rest.size() == 6 && rest[3] == ':';
        // The length picks the form: 6 characters with a colon in the middle, or 5 without.
        // Comparing `length` with the rest refuses trailing text, and anything left over from a
        // malformed time, such as ":5", fails at the sign.
        if ((rest[0] != '+' && rest[0] != '-') || (rest.size() != 5 && !colon) ||
            std::sscanf(rest.c_str() + 1, colon ? "%2d:%2d%n" : "%2d%2d%n", &hours, &minutes,
                        &length) != 2 ||
            length != static_cast<int>(rest.size()) - 1 || hours > 23 || minutes > 59) {
            return false;
        }
        offsetMinutes = (rest[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
    }
    // Every field as the calendar has it: mktime would read 2027-02-31 as 3 March.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    if (offsetMinutes) {
        // The offset is subtracted to reach UTC. 2024-03-01T12:30:15+02:00 is day 19783, so 19783
        // * 86400 + 45015 - 7200 = 1709289015 seconds. mktime isn't used here, as it would apply
        // the computer's own zone.
        const std::int64_t seconds = DaysSinceEpoch(year, month, day) * 86400 + hour * 3600 +
                                     minute * 60 + second - std::int64_t{*offsetMinutes} * 60;
        *ms = seconds * 1000;
        return true;
    }
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime find out whether summer time applied on that date. A 0 would read summer dates
    // as standard time and shift them.
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1)) return false;
    *ms = static_cast<std::int64_t>(seconds) * 1000;
    return true;
}

}  // namespace vantrel
