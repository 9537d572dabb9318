// The console's firmware campaign: devices named, found by a first scan, then the engine's waves.
#include "ui/cli/console_campaign.h"

#include <arpa/inet.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "campaign/campaign_runner.h"
#include "commands/mac_text.h"
#include "net/address_text.h"
#include "platform/socket_library.h"
#include "ui/cli/console_scan.h"
#include "ui/cli/console_sites.h"
#include "ui/cli/console_store.h"
#include "ui/cli/console_upload.h"
#include "ui/common/csv_records.h"
#include "ui/common/device_rows.h"
#include "ui/common/job_notes.h"
#include "ui/common/list_comparison.h"
#include "ui/common/row_export.h"
#include "ui/common/scan_targets.h"
#include "ui/common/store_records.h"
#include "ui/common/text_file.h"
#include "upload/firmware_file.h"

namespace vantrel {
namespace {

// Exit code for a wrong command line, kept apart from the 1 that Run returns when a campaign ran,
// or was refused, without every device ending done.
constexpr int EXIT_USAGE = 2;
constexpr int CAMPAIGN_RETRIES = 3;

// Thrown by the helpers at any depth below Run and caught in three places: RunCatchingUsage, the
// callback of the queue command, and RunQueuedCampaign. It does not derive from std::exception, so
// a handler for that type would let it pass.
struct UsageError {
    std::string message;
};

// The option parser writes into these fields through references, so an Inputs must stay alive and
// in place until parsing is over. Run then completes it: the checked firmware path, the site, the
// default name and the TFTP setting are written back here before anything reads them.
struct Inputs {
    std::string firmware;
    std::vector<std::string> macs;
    std::string fromPath;
    std::string type;
    CampaignSettings settings;
    int scanSeconds = 5;
    bool dryRun = false;
    bool plainTftp = false;
    ConsoleUploadOptions upload;
    ConsoleOutput output;
};

/// A device as the campaign knows it, with what the first scan said of it.
struct NamedDevice {
    // When byMac is true the MAC identifies the device and its address is left for a scan to find.
    // When it is false, addressNet is the identity, in network byte order.
    CampaignDevice device;
    bool byMac = true;
};

// Six zero bytes stand for "no MAC" throughout this code. The parameter is really a pointer, so
// the caller must hand over at least six readable bytes.
bool HasMac(const std::uint8_t mac[6]) {
    return std::any_of(mac, mac + 6, [](std::uint8_t byte) { return byte != 0; });
}

// Adds the device only once its text has parsed, so a bad MAC leaves the list as it was. `where`
// names the source in the message: "--mac", or "--from: plan.csv:7" for a line of a sheet.
void AddMac(const std::string& text, const std::string& where, std::vector<NamedDevice>* devices) {
    NamedDevice named;
    const MacTextResult parsed = ParseMacText(text, named.device.mac);
    if (parsed != MacTextResult::Ok) throw UsageError{where + ": " + MacTextError(parsed)};
    devices->push_back(named);
}

/// --from: a device list as exported (CSV, JSON, JSON lines) or any CSV sheet with a mac column
/// (an address plan). A row of an exported list without MAC names its device by address.
std::vector<NamedDevice> ReadDeviceList(const std::string& path) {
    std::string text;
    const std::string unreadable = ReadCheckedTextFile(path, MAX_EARLIER_LIST_BYTES, &text);
    if (!unreadable.empty()) throw UsageError{"--from: can't read " + path + ": " + unreadable};
    std::vector<NamedDevice> devices;
    std::vector<EarlierDevice> listed;
    std::string error;
    // The exported forms are tried first and the plain sheet only when they fail. `error` keeps
    // the reason of this first attempt, and the messages further down show it when the sheet
    // reading finds no mac column either.
    if (ReadEarlierList(text, &listed, &error)) {
        for (const EarlierDevice& row : listed) {
            NamedDevice named;
            // An all-zero MAC parses but names nothing, so such a row falls through to its
            // address, as does a row whose MAC text is empty or malformed.
            if (ParseMacText(row.mac, named.device.mac) == MacTextResult::Ok &&
                HasMac(named.device.mac)) {
                devices.push_back(named);
                continue;
            }
            // Without a MAC the address is all there is to go by, so it must both parse and be a
            // possible target. One row that names nothing refuses the whole list, rather than
            // leaving a device out unnoticed.
            std::uint32_t addressNet = 0;
            if (!ParseDottedAddress(row.ip, &addressNet) ||
                !ImpossibleTargetReason(addressNet).empty()) {
                throw UsageError{"--from: " + path + ": a row names no device: " + row.mac + " " +
                                 row.ip};
            }
            named.byMac = false;
            named.device.addressNet = addressNet;
            devices.push_back(named);
        }
        return devices;
    }
    std::vector<CsvRecord> records;
    int errorLine = 0;
    std::string csvError;
    if (!ParseCsv(text, &records, &errorLine, &csvError) || records.empty()) {
        throw UsageError{"--from: " + path + ": " + error};
    }
    // The emptiness check above guarantees this first record.
    const auto& headings = records.front().fields;
    const auto column = std::find_if(headings.begin(), headings.end(), [](const std::string& h) {
        std::string lower = h;
        // The cast to unsigned char matters: std::tolower is undefined for negative values, which
        // bytes above 127 in a heading would be where char is signed. "MAC", "Mac" and "mac" all
        // match.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lower == "mac";
    });
    if (column == headings.end()) throw UsageError{"--from: " + path + ": " + error};
    const auto at = static_cast<std::size_t>(column - headings.begin());
    // Record 0 is the headings. A sheet with headings only gives an empty list without an error
    // here; Run then refuses it as no devices named, unless --mac or --type names some.
    for (std::size_t i = 1; i < records.size(); ++i) {
        // A row with fewer cells than the mac column needs gives an empty text instead of a read
        // past its end, and AddMac judges that text like any other. The record's own line number
        // goes into the message.
        const std::string cell = at < records[i].fields.size() ? records[i].fields[at] : "";
        AddMac(cell, "--from: " + path + ":" + std::to_string(records[i].line), &devices);
    }
    return devices;
}

// Compares only like with like: a device named once by MAC and once by address counts as two here,
// since nothing before the scan can tell that they are one.
bool SameDevice(const NamedDevice& a, const NamedDevice& b) {
    return a.byMac == b.byMac && (a.byMac ? std::memcmp(a.device.mac, b.device.mac, 6) == 0
                                          : a.device.addressNet == b.device.addressNet);
}

// Keeps the order and the length of its input. The callers size their found flags by the same
// list, so entry i of those flags belongs to device i.
std::vector<KnownDevice> Wanted(const std::vector<CampaignDevice>& devices) {
    std::vector<KnownDevice> wanted;
    for (const CampaignDevice& device : devices) {
        KnownDevice known;
        std::memcpy(known.mac, device.mac, sizeof(known.mac));
        // By MAC the device counts wherever it answers.
        known.addressNet = HasMac(device.mac) ? 0 : device.addressNet;
        wanted.push_back(known);
    }
    return wanted;
}

// Turns a scan's record into the campaign's form. The indexes follow the row texts' column order,
// 0 for the name and 1 for the type; the --type filter in FindDevices compares the same column 1.
CampaignDevice HeardDevice(const DeviceRecord& record) {
    CampaignDevice heard;
    std::memcpy(heard.mac, record.mac, sizeof(heard.mac));
    heard.addressNet = record.deviceAddress;
    const DeviceRowTexts texts = MakeDeviceRowTexts(record);
    heard.name = texts[0];
    heard.type = texts[1];
    return heard;
}

// What the campaign engine calls to reach the network: it decides when, this class uploads one
// wave or runs one scan. The upload options and the error stream are held by reference, so both
// must outlive the object; Run keeps them alive for the whole campaign.
class ConsoleCampaignActions : public CampaignActions {
  public:
    ConsoleCampaignActions(const ConsoleUploadOptions& upload, std::ostream& err)
        : m_upload(upload), m_err(err), m_status(err, false) {}

    std::vector<int> UploadWave(const std::vector<std::uint32_t>& addressesNet,
                                const std::function<void(std::size_t, int)>& ended) override {
        std::vector<int> results;
        // A copy, because the result pointer set below leads to a local vector and must not stay
        // behind in the shared options.
        ConsoleUploadOptions options = m_upload;
        options.results = &results;
        options.deviceSaid = &m_deviceSaid;
        options.onEachEnd = ended;
        // Needs at least one address: front() of an empty vector is undefined.
        options.addressNet = addressesNet.front();
        // Each device's result is the campaign's report; the upload's own table is not shown.
        // Its jobs are the campaign's to record, each as its transfer ends.
        std::ostringstream table;
        // The return value is dropped on purpose: the codes in `results` say how each device
        // ended, which one overall code could not.
        RunConsoleMultiUpload(options, addressesNet, table, m_err);
        return results;
    }

    bool Scan(const std::vector<CampaignDevice>& wanted, int seconds,
              std::vector<CampaignDevice>* heard) override {
        // ScanForDevices wants one flag for each wanted device. The flags are not passed on,
        // because the caller gets the records themselves.
        std::vector<bool> found(wanted.size(), false);
        std::vector<DeviceRecord> records;
        if (!ScanForDevices(Wanted(wanted), seconds, {}, m_status, m_err, &found, &records)) {
            return false;
        }
        // Replaced only after a scan that worked; on false the caller's list is untouched.
        heard->clear();
        for (const DeviceRecord& record : records) heard->push_back(HeardDevice(record));
        return true;
    }

  private:
    const ConsoleUploadOptions& m_upload;
    std::ostream& m_err;
    ConsoleStatus m_status;
};

/// The devices named, with their addresses and names from a first scan; a device named by MAC
/// that doesn't answer is a failure before anything is sent. False after a line on `err`.
bool FindDevices(const Inputs& in, const std::vector<NamedDevice>& named,
                 std::vector<CampaignDevice>* devices, std::ostream& err) {
    // With nothing named there is nothing to scan for. Run has already refused that case, so this
    // only keeps the function sound on its own.
    if (named.empty() && in.type.empty()) return true;
    std::vector<CampaignDevice> wanted;
    for (const NamedDevice& each : named) wanted.push_back(each.device);
    ConsoleStatus status(err, false);
    // Sized by the named devices, to run parallel with the list that Wanted makes. With --type no
    // device is named, so both are empty.
    std::vector<bool> heard(wanted.size(), false);
    std::vector<DeviceRecord> records;
    // With --type every device must have its chance to answer: no early end.
    const std::vector<KnownDevice> early =
        in.type.empty() ? Wanted(wanted) : std::vector<KnownDevice>{};
    if (!ScanForDevices(early, in.scanSeconds, {}, status, err, &heard, &records)) return false;
    if (!in.type.empty()) {
        for (const DeviceRecord& record : records) {
            // The type must match exactly, letter case included, as the device list shows it.
            if (MakeDeviceRowTexts(record)[1] == in.type) devices->push_back(HeardDevice(record));
        }
        if (devices->empty() && !in.settings.resume) {
            err << "campaign: no device of type " << DisplayCell(in.type) << " answered\n";
        }
        // A resume adds the devices of its record, heard or not.
        return !devices->empty() || in.settings.resume;
    }
    std::vector<std::string> missing;
    for (const NamedDevice& each : named) {
        // Finds the scan's record for one named device. For a device named by MAC the flag plays
        // no part; for one named by address it chooses between records with a MAC and records
        // without.
        const auto heardAs = [&](bool withMac) {
            return std::find_if(records.begin(), records.end(), [&](const DeviceRecord& r) {
                return each.byMac
                           ? std::memcmp(r.mac, each.device.mac, 6) == 0
                           : r.deviceAddress == each.device.addressNet && HasMac(r.mac) == withMac;
            });
        };
        // A record without MAC is tried first. If two devices answered at one address, the one
        // listed without MAC is then matched to its like, and the refusal below applies only when
        // a device with a MAC is all that answered there.
        auto it = heardAs(false);
        if (!each.byMac && it == records.end()) it = heardAs(true);
        if (it != records.end() && !each.byMac && HasMac(it->mac)) {
            // Another device answers at the address of the one listed without MAC: it would be
            // sent a firmware meant for another.
            err << "campaign: " << DottedAddress(each.device.addressNet)
                << ": listed without MAC, but " << MacText(it->mac)
                << " answers there; nothing was sent\n";
            return false;
        }
        // The scan's record replaces the named entry, so the campaign goes on with the address the
        // device has now, along with its name and type.
        if (it != records.end()) {
            devices->push_back(HeardDevice(*it));
        } else if (!each.byMac) {
            // A device without MAC is sent to where the list says it is.
            devices->push_back(each.device);
        } else if (in.settings.resume) {
            // Still rebooting from the cut run, or in its boot loader: the campaign looks for
            // it until its wait ends.
            devices->push_back(each.device);
        } else {
            // Collected instead of refused at once, so that a single message can list every absent
            // device. By then `devices` may already hold those found, and the caller must not use
            // it after false.
            missing.push_back(MacText(each.device.mac));
        }
    }
    if (!missing.empty()) {
        std::string text;
        for (const std::string& mac : missing) text += (text.empty() ? "" : ", ") + mac;
        err << "campaign: not found by a " << in.scanSeconds << "-second scan: " << text
            << "; nothing was sent\n";
        return false;
    }
    return true;
}

// A device skipped by a resume shows "done before", whatever note its outcome carries.
std::string NoteText(const CampaignOutcome& outcome) {
    if (outcome.doneBefore) return "done before";
    return outcome.note;
}

// A negative time means none was measured and gives an empty cell. Otherwise one decimal is shown:
// 12.34 becomes "12.3".
std::string SecondsText(double seconds) {
    if (seconds < 0) return "";
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(1);
    text << seconds;
    return text.str();
}

/// Where the device was sent its file: found by the first scan, or later by the campaign.
std::string AddressText(const CampaignDevice& device, const CampaignOutcome& outcome) {
    // Zero stands for an unknown address. It occurs when a resume goes on with a device named by
    // MAC that the first scan did not hear; the address where it was heard later is then used, if
    // there is one.
    if (device.addressNet != 0) return DottedAddress(device.addressNet);
    return outcome.backAddressNet != 0 ? DottedAddress(outcome.backAddressNet) : "";
}

// `devices` and `outcomes` run parallel: entry i of both is the same device, and there must be an
// outcome for every device. JSON is written straight from them, while CSV and the table share one
// grid of cells.
void PrintReport(const std::vector<CampaignDevice>& devices,
                 const std::vector<CampaignOutcome>& outcomes, OutputFormat format,
                 std::ostream& out) {
    if (format == OutputFormat::Json) {
        nlohmann::json rows = nlohmann::json::array();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const CampaignOutcome& o = outcomes[i];
            // A time not measured becomes null here, so that a reader can't mistake it for a
            // number; the other two formats leave the cell empty. Measured times keep their full
            // precision.
            nlohmann::json row = {
                {"mac", HasMac(devices[i].mac) ? MacText(devices[i].mac) : ""},
                {"ip", AddressText(devices[i], o)},
                {"name", devices[i].name},
                {"result", CampaignResultText(o)},
                {"note", NoteText(o)},
                {"upload_seconds",
                 o.uploadSeconds < 0 ? nlohmann::json() : nlohmann::json(o.uploadSeconds)},
                {"back_seconds",
                 o.backSeconds < 0 ? nlohmann::json() : nlohmann::json(o.backSeconds)}};
            rows.push_back(row);
        }
        // Names come from the devices and may hold bytes that are not UTF-8. By default dump()
        // throws on those; the replace handler writes the replacement character instead, so one
        // odd name can't cost the whole report.
        out << EscapeJsonControls(
                   rows.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))
            << '\n';
        return;
    }
    // The order here must match the cells pushed in the loop below, as nothing else ties a heading
    // to its column.
    const std::vector<std::string> headings = {"MAC",      "IP",     "NAME", "RESULT",
                                               "UPLOAD S", "BACK S", "NOTE"};
    std::vector<std::vector<std::string>> cells = {headings};
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const CampaignOutcome& o = outcomes[i];
        cells.push_back({HasMac(devices[i].mac) ? MacText(devices[i].mac) : "",
                         AddressText(devices[i], o), devices[i].name, CampaignResultText(o),
                         SecondsText(o.uploadSeconds), SecondsText(o.backSeconds), NoteText(o)});
    }
    if (format == OutputFormat::Csv) {
        // Rows end in CR LF, as RFC 4180 has it. This comes before the DisplayCell pass, so CSV
        // carries the values themselves, quoted by CsvCell, and not their form for a terminal.
        for (const auto& row : cells) {
            for (std::size_t c = 0; c < row.size(); ++c) {
                out << (c == 0 ? "" : ",") << CsvCell(row[c]);
            }
            out << "\r\n";
        }
        return;
    }
    for (auto& row : cells) {
        for (std::string& cell : row) cell = DisplayCell(cell);
    }
    PrintTable(cells, out);
}

// Shows the devices in list order, cut into groups of `wave`, which must be at least 1; the
// option's range check sees to that.
void PrintWaves(const std::vector<CampaignDevice>& devices, std::size_t wave, std::ostream& out) {
    const std::size_t waves = CampaignWaveCount(devices.size(), wave);
    for (std::size_t w = 0; w < waves; ++w) {
        out << "wave " << w + 1 << " of " << waves << ":";
        // The bound is cut to the list's length for the last wave. With 7 devices and waves of 3,
        // the third starts at index 6 and ends at min(7, 9) = 7, so it holds one device.
        for (std::size_t i = w * wave; i < std::min(devices.size(), (w + 1) * wave); ++i) {
            out << ' ' << CampaignDeviceKey(devices[i]);
            if (HasMac(devices[i].mac) && devices[i].addressNet != 0) {
                out << " (" << DottedAddress(devices[i].addressNet) << ')';
            }
        }
        out << '\n';
    }
}

/// "Campaign NAME: 2 of 3 done, 1 not back": the agent's message for a queued campaign.
std::string SummaryText(const std::string& name, const std::vector<CampaignOutcome>& outcomes) {
    // Every outcome adds to exactly one of these, so together they come to the number of outcomes.
    std::size_t done = 0, failed = 0, notBack = 0, notStarted = 0, notFound = 0;
    for (const CampaignOutcome& o : outcomes) {
        // The chain of conditions picks the counter itself, not its value, which is why it can be
        // incremented. Any result not named here counts as failed, so a new kind of result lands
        // there unless it gets its own branch.
        ++(o.result == CampaignResult::Done         ? done
           : o.result == CampaignResult::NotBack    ? notBack
           : o.result == CampaignResult::NotStarted ? notStarted
           : o.result == CampaignResult::NotFound   ? notFound
                                                    : failed);
    }
    std::string text = "Campaign " + name + ": " + std::to_string(done) + " of " +
                       std::to_string(outcomes.size()) + " done";
    // The pairs copy the counters, so this has to follow the counting. The first entry spells out
    // std::pair to give the list its element type. Counts of zero are left out: 2 done of 2 gives
    // just "2 of 2 done".
    for (const auto& [count, what] : {std::pair{failed, "failed"},
                                      {notBack, "not back"},
                                      {notStarted, "not started"},
                                      {notFound, "not found"}}) {
        if (count != 0) text += ", " + std::to_string(count) + " " + what;
    }
    return text;
}

/// The devices named by --mac.
std::vector<NamedDevice> NamedByMac(const Inputs& in) {
    std::vector<NamedDevice> named;
    for (const std::string& mac : in.macs) AddMac(mac, "--mac", &named);
    return named;
}

// Compares each device with those before it, so the second naming is the one reported. Run calls
// it on --mac and --from together, which also catches a device that stands in both.
void RefuseRepeated(const std::vector<NamedDevice>& named) {
    for (auto each = named.begin(); each != named.end(); ++each) {
        if (std::any_of(named.begin(), each, [&](const auto& o) { return SameDevice(o, *each); })) {
            throw UsageError{"campaign: " + CampaignDeviceKey(each->device) +
                             " is named twice; nothing was sent"};
        }
    }
}

/// The firmware path as typed, checked as `upload` checks it, and a regular file: a folder or
/// a FIFO would only fail every device later.
std::string FirmwarePath(const std::string& typed) {
    // An empty path is how the check says no.
    const std::string path = CheckedFirmwarePath(typed);
    if (path.empty()) throw UsageError{"campaign: Please enter correct file name."};
    // Opened only to prove that it can be; the file object lives no longer than this statement.
    if (FirmwareFile file; !file.Open(path)) {
        throw UsageError{"campaign: " + path + ": not a regular file that can be read"};
    }
    return path;
}

/// A resumed campaign's steps as recorded; nothing without a store or a record.
std::vector<CampaignStep> RecordedSteps(const Inputs& in, Store* store, std::ostream& err) {
    if (!in.settings.resume || store == nullptr) return {};
    std::string problem;
    std::vector<CampaignStep> steps = store->CampaignState(in.settings.name, &problem);
    if (!problem.empty()) err << "Not remembered: " << DisplayCell(problem) << '\n';
    return steps;
}

/// The devices the campaign started with, as its record keeps them, beside those named now: a
/// resume goes on with every one, found by the first scan or not.
void AddRecordedDevices(const std::vector<CampaignStep>& steps, std::vector<NamedDevice>* named) {
    for (const CampaignStep& step : steps) {
        NamedDevice each;
        // The MAC decides when the step has one, and the address counts only when it has none. A
        // step whose identity can't be read is skipped, and the rest still go on.
        if (!step.mac.empty()) {
            if (ParseMacText(step.mac, each.device.mac) != MacTextResult::Ok) continue;
        } else if (!ParseDottedAddress(step.address, &each.device.addressNet)) {
            continue;
        } else {
            each.byMac = false;
        }
        // Devices already in the list keep their place and recorded ones are added behind them, so
        // this brings in no repeats although RefuseRepeated has run before.
        if (std::none_of(named->begin(), named->end(),
                         [&](const NamedDevice& o) { return SameDevice(o, each); })) {
            named->push_back(each);
        }
    }
}

/// The stored devices a --type scan did not hear, added to what it found.
void AddUnheard(const std::vector<NamedDevice>& recorded, std::vector<CampaignDevice>* devices) {
    for (const NamedDevice& each : recorded) {
        // Compared by key, since what the scan found no longer carries the byMac flag. The devices
        // added have only the MAC or the address of their record, without name or type.
        const std::string key = CampaignDeviceKey(each.device);
        if (std::none_of(devices->begin(), devices->end(),
                         [&](const CampaignDevice& d) { return CampaignDeviceKey(d) == key; })) {
            devices->push_back(each.device);
        }
    }
}

/// --dry-run: the waves of the devices that would be sent the file; with --resume, neither
/// those done nor those only looked for.
void PrintDryRun(const Inputs& in, std::vector<CampaignDevice> devices,
                 const std::vector<CampaignStep>& steps, std::ostream& out, std::ostream& err) {
    std::size_t done = 0, lookFor = 0;
    // `devices` is this function's own copy, so the removal doesn't reach the caller's list. The
    // predicate is applied once to each device, which lets it count as it goes.
    std::erase_if(devices, [&](const CampaignDevice& device) {
        const std::string key = CampaignDeviceKey(device);
        const auto last = std::find_if(steps.begin(), steps.end(),
                                       [&](const CampaignStep& step) { return step.key == key; });
        // A device with no recorded step is passed as a null pointer. The same plan function rules
        // here for each device; only those to be sent the file stay in the list.
        switch (PlanForStep(last == steps.end() ? nullptr : &*last)) {
            case CampaignPlan::Done:
                ++done;
                return true;
            case CampaignPlan::LookFor:
                ++lookFor;
                return true;
            case CampaignPlan::Send:
                break;
        }
        return false;
    });
    // The waves are cut after the removal, so the numbers printed count only devices still to be
    // sent. With 10 devices of which 4 are done, waves of 3 are made from the other 6.
    PrintWaves(devices, in.settings.wave, out);
    if (in.settings.resume) {
        err << "resume: " << devices.size() << " to send, " << lookFor
            << " uploaded before and only looked for, " << done << " done before\n";
    }
}

// The one path for a typed campaign and a queued one. What can be refused without the network is
// refused first, then come the scan, the dry run's exit and the campaign itself. Returns 0 when
// every device is done, or after a dry run, and 1 otherwise; usage errors leave as exceptions.
int Run(Inputs& in, std::ostream& out, std::ostream& err) {
    std::vector<NamedDevice> named = NamedByMac(in);
    if (!in.fromPath.empty()) {
        for (NamedDevice& each : ReadDeviceList(in.fromPath)) named.push_back(each);
    }
    // --mac and --from add to the same list and count as one source, so both may be given
    // together. --type is the other source and stands alone.
    const int sources = (named.empty() ? 0 : 1) + (in.type.empty() ? 0 : 1);
    if (sources == 0) throw UsageError{"campaign: name the devices with --mac, --from or --type"};
    if (!in.type.empty() && !named.empty()) {
        throw UsageError{"campaign: --type picks the devices; don't name others with it"};
    }
    // Has to come before the recorded devices are added: a resume that names its devices again
    // would otherwise be refused.
    RefuseRepeated(named);
    in.upload.filePath = FirmwarePath(in.firmware);
    in.upload.tftp.ask = !in.plainTftp;
    in.settings.firmwarePath = in.upload.filePath;
    in.settings.site = ConsoleRecordingSite();
    // Settled before the record is looked up, as the lookup goes by this name. A resume without
    // --name therefore finds its campaign only through the same default.
    if (in.settings.name.empty()) in.settings.name = DefaultCampaignName(in.upload.filePath);
    // A dry run records nothing and so needs no store, unless it resumes: then it has to read
    // which devices are done.
    Store* store = in.settings.resume || !in.dryRun ? ConsoleRecordingStore(err) : nullptr;
    if (store == nullptr && in.settings.resume) {
        err << "Not resumed: no store to read the campaign from; every device is sent the file\n";
    }
    const std::vector<CampaignStep> steps = RecordedSteps(in, store, err);
    if (!steps.empty()) {
        // Refused before any scan: a resume with another file would flash every device anew.
        const std::string refusal = CampaignFileRefusal(
            in.settings.name, steps, CampaignFileDigest(in.upload.filePath).sha256);
        if (!refusal.empty()) {
            err << "campaign: " << DisplayCell(refusal) << "; nothing was sent\n";
            return 1;
        }
    }
    // Devices named by MAC or list are joined with the recorded ones before the scan, so that it
    // looks for all of them. With --type the named list must stay empty, so the recorded ones wait
    // here and are added after the scan.
    std::vector<NamedDevice> recorded;
    AddRecordedDevices(steps, &recorded);
    if (in.type.empty()) AddRecordedDevices(steps, &named);
    // Every way out below this point has to pass CleanupSocketLibrary; a failed start needs none.
    if (StartSocketLibrary() != 0) {
        err << SOCKET_LIBRARY_ERROR << '\n';
        return 1;
    }
    std::vector<CampaignDevice> devices;
    if (!FindDevices(in, named, &devices, err)) {
        CleanupSocketLibrary();
        return 1;
    }
    if (!in.type.empty()) AddUnheard(recorded, &devices);
    // Reached only by --type with --resume, when neither the scan nor the record gave a device:
    // FindDevices lets that case through because the record might still have filled the list.
    if (devices.empty()) {
        err << "campaign: no device of type " << DisplayCell(in.type) << " answered\n";
        CleanupSocketLibrary();
        return 1;
    }
    // Placed after the scan, which the printed addresses come from, and before the object that can
    // upload is made.
    if (in.dryRun) {
        PrintDryRun(in, devices, steps, out, err);
        CleanupSocketLibrary();
        return 0;
    }
    ConsoleCampaignActions actions(in.upload, err);
    // Two different outcomes: `problem` means that steps could not be recorded and the report is
    // still printed, while `refused` means that the engine declined and there is no report.
    std::string problem, refused;
    // Progress goes to `err` alone, so `out` holds nothing but the report and can be piped as JSON
    // or CSV.
    const auto onEvent = [&](const CampaignEvent& event) {
        switch (event.kind) {
            case CampaignEvent::Kind::WaveStarted:
                err << "wave " << event.wave << " of " << event.waves << ": " << event.devices
                    << (event.devices == 1 ? " device" : " devices") << '\n';
                break;
            case CampaignEvent::Kind::WaitingBack:
                err << "waiting up to " << in.settings.waitBackSeconds << " s for " << event.devices
                    << (event.devices == 1 ? " device" : " devices") << " to answer again\n";
                break;
            case CampaignEvent::Kind::LookingFor:
                err << "looking for " << event.devices
                    << (event.devices == 1 ? " device" : " devices") << " for up to "
                    << in.settings.waitBackSeconds << " s: the first scan did not hear "
                    << (event.devices == 1 ? "it" : "them") << '\n';
                break;
            case CampaignEvent::Kind::Stopped:
                err << CampaignStoppedText(event.failed, in.settings.maxFailures) << "; "
                    << event.devices << " not started\n";
                break;
            case CampaignEvent::Kind::FileChanged:
                err << "stopped: the firmware file changed; " << event.devices
                    << " ended with the file error\n";
                break;
            case CampaignEvent::Kind::Refused:
                // Only kept here; the message is printed after the engine has returned and the
                // socket library is closed.
                refused = event.state;
                break;
            case CampaignEvent::Kind::UploadEnded: {
                // Recorded at once: a run cut off later still tells which device got which file.
                JobRecord job = JobOn("upload", AddressTarget(event.addressNet), event.startedMs);
                SetJobFirmware(in.upload.filePath, event.firmware.sha256, event.firmware.size,
                               &job);
                SetUploadJobResult(event.code, &job, event.deviceSaid);
                RecordConsoleJob(std::move(job), err);
                break;
            }
            case CampaignEvent::Kind::DeviceChanged:
                // Only these four states get a line; a device's other states pass silently.
                if (event.state == "done" || event.state == "failed" || event.state == "not back" ||
                    event.state == "not found") {
                    // The event gives an index into the very list passed to RunCampaign, so that
                    // list must not be reordered or changed while the campaign runs.
                    err << CampaignDeviceKey(devices[event.device]) << ": " << event.state << '\n';
                }
                break;
        }
    };
    // The outcomes come back in the order of `devices`, which PrintReport depends on. `store` may
    // be null.
    const std::vector<CampaignOutcome> outcomes =
        RunCampaign(in.settings, devices, actions, store, onEvent, &problem);
    CleanupSocketLibrary();
    if (!problem.empty()) err << "Not remembered: " << DisplayCell(problem) << '\n';
    if (!refused.empty()) {
        err << "campaign: " << DisplayCell(refused) << "; nothing was sent\n";
        return 1;
    }
    PrintReport(devices, outcomes, in.output.format, out);
    err << DisplayCell(SummaryText(in.settings.name, outcomes)) << '\n';
    // One device that is not done is enough for 1: two done and one not back still fail the run.
    // An empty list would count as success, but that was refused above.
    return std::all_of(outcomes.begin(), outcomes.end(),
                       [](const CampaignOutcome& o) { return o.result == CampaignResult::Done; })
               ? 0
               : 1;
}

// The format is captured by value, the output by reference, so `output` must still exist when the
// parser runs the callback. TakeLast accepts a flag given twice. The option is returned so that
// the caller can tie it to another one.
CLI::Option* AddFormat(CLI::App* command, const std::string& name, OutputFormat format,
                       ConsoleOutput& output, const std::string& help) {
    return command
        ->add_flag_callback(
            name, [&output, format] { output.format = format; }, help)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

/// The options a campaign has at the laptop and queued for a site's agent alike.
void AddCampaignOptions(CLI::App* campaign, Inputs* in) {
    campaign->add_option("FIRMWARE", in->firmware, "The firmware file")->required();
    campaign->add_option("--mac", in->macs,
                         "A device's MAC address (AA:BB:CC:DD:EE:FF); may be given several times");
    campaign
        ->add_option("--seconds", in->scanSeconds,
                     "The first scan, that finds the devices' addresses, lasts at most this")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    campaign->add_option("--wave", in->settings.wave, "Devices uploaded at once")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    campaign
        ->add_option("--max-failures", in->settings.maxFailures,
                     "The failures allowed: once more devices than this failed, no new device "
                     "starts (0 stops at the first; the running ones finish, the rest are `not "
                     "started`)")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    campaign->add_flag("--reboot-first", in->upload.rebootFirst,
                       "Send each wave's devices the reboot command first, then pause 300 ms");
    // A fleet meets the odd lost packet: unlike a single upload, a campaign resends by default.
    in->upload.retries = CAMPAIGN_RETRIES;
    campaign
        ->add_option("--retries", in->upload.retries,
                     "As upload's: resends of one late packet in a row; 0 waits 10 s and sends "
                     "each packet once")
        ->check(CLI::Range(0, 1000))
        ->capture_default_str();
    campaign->add_flag("--plain", in->plainTftp, "As upload's: the plain request without options");
    campaign
        ->add_option("--wait-back", in->settings.waitBackSeconds,
                     "After its upload a device counts done once a scan hears it again within "
                     "this many seconds (by MAC anywhere, else at its address); else `not back`")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str();
    // Left empty when not given, so that the caller can choose the default: the file's name for a
    // typed campaign, the name handed in by the agent's side for a queued one.
    campaign->add_option("--name", in->settings.name,
                         "The campaign's name in the store (default: the file's name)");
    campaign->add_flag("--resume", in->settings.resume,
                       "Go on with every device the campaign started with: those recorded done "
                       "are skipped, those uploaded are only looked for, the rest are sent; "
                       "refused when the campaign was recorded with another file (SHA-256)");
}

/// A queued campaign's parameters: the devices and every option, as `queue campaign` stores
/// them and the agent reads them back through the same options.
nlohmann::json QueuedParameters(const std::vector<NamedDevice>& named, const Inputs& in) {
    // Only MACs are stored, because the queue command offers no other way to name a device. They
    // are written in MacText's form, not as they were typed.
    nlohmann::json macs = nlohmann::json::array();
    for (const NamedDevice& each : named) macs.push_back(MacText(each.device.mac));
    // The keys are a contract with ReadQueuedParameters, which makes option names of them:
    // "max_failures" becomes "--max-failures". A key renamed on one side only would be skipped
    // there without an error, and the option would keep its default.
    return {{"macs", macs},
            {"wave", in.settings.wave},
            {"max_failures", in.settings.maxFailures},
            {"wait_back", in.settings.waitBackSeconds},
            {"name", in.settings.name},
            {"resume", in.settings.resume},
            {"retries", in.upload.retries},
            {"reboot_first", in.upload.rebootFirst},
            {"plain", in.plainTftp},
            {"seconds", in.scanSeconds}};
}

/// The parameters as the command line they stand for, parsed by the same options: a queued
/// campaign obeys the same checks as one typed at the laptop.
void ReadQueuedParameters(const std::string& text, const std::string& firmwarePath, Inputs* in) {
    // With exceptions turned off, a text that is not JSON gives a discarded value; that is no
    // object, so the check below catches it too.
    const nlohmann::json p = nlohmann::json::parse(text, nullptr, false);
    if (!p.is_object() || !p.contains("macs") || !p["macs"].is_array()) {
        throw UsageError{"the queued campaign's parameters are none"};
    }
    // The firmware path is the one positional argument. It comes from the caller, not from the
    // stored parameters.
    std::vector<std::string> args = {firmwarePath};
    try {
        for (const auto& mac : p["macs"])
            args.insert(args.end(), {"--mac", mac.get<std::string>()});
        // The options that take a number. A missing key adds nothing and leaves the default; a
        // value of the wrong JSON type throws and is reported below. Ranges are not checked here
        // but by the parser.
        for (const char* key : {"wave", "max_failures", "wait_back", "retries", "seconds"}) {
            std::string option = std::string("--") + key;
            std::replace(option.begin(), option.end(), '_', '-');
            if (p.contains(key))
                args.insert(args.end(), {option, std::to_string(p[key].get<long long>())});
        }
        if (!p.value("name", std::string()).empty()) {
            args.insert(args.end(), {"--name", p["name"].get<std::string>()});
        }
        // Flags take no value, so they are added only when true; false and absent mean the same.
        for (const char* key : {"resume", "reboot_first", "plain"}) {
            std::string option = std::string("--") + key;
            std::replace(option.begin(), option.end(), '_', '-');
            if (p.value(key, false)) args.push_back(option);
        }
    } catch (const nlohmann::json::exception&) {
        throw UsageError{"the queued campaign's parameters are none"};
    }
    CLI::App app{"", "campaign"};
    AddCampaignOptions(&app, in);
    std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
    try {
        // Writes into `in` through the references that AddCampaignOptions bound. The parser itself
        // is local and is gone after this, while the values stay.
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        throw UsageError{std::string("the queued campaign: ") + e.what()};
    }
}

// Ends a command typed at a console: the reason, then the hint at --help. RunQueuedCampaign prints
// the reason alone instead.
int UsageExit(const UsageError& e, std::ostream& err) {
    err << "vantrel-cli: " << DisplayCell(e.message) << '\n'
        << "Run with --help for more information.\n";
    return EXIT_USAGE;
}

int RunCatchingUsage(Inputs& in, std::ostream& out, std::ostream& err) {
    try {
        return Run(in, out, err);
    } catch (const UsageError& e) {
        return UsageExit(e, err);
    }
}

}  // namespace

std::pair<CLI::App*, std::function<int(bool)>> AddCampaignCommand(CLI::App& app) {
    // Shared, because the options point into it and the callback runs long after this function has
    // returned. The returned callback holds the only lasting reference, so the caller must keep it
    // until parsing and the run are over.
    auto in = std::make_shared<Inputs>();
    CLI::App* campaign = app.add_subcommand(
        "campaign",
        "Write a firmware file to many devices in waves: at most N at once, the next wave once "
        "the last has ended; stop starting devices once more than K failed; each device counts "
        "done only when a scan hears it again after its upload. Every step is remembered, so "
        "--resume after any interruption sends nothing to a device already done with this file.");
    AddCampaignOptions(campaign, in.get());
    campaign->add_option("--from", in->fromPath,
                         "A device list as exported (--csv, --json, --stream, or the window's "
                         "Export), or a CSV sheet with a mac column (an address plan)");
    campaign->add_option("--type", in->type,
                         "Every device of this type (as the list shows it) that the first scan "
                         "finds");
    campaign->add_flag("--dry-run", in->dryRun,
                       "Find the devices and print the waves of those that would be sent the "
                       "file (with --resume, only those); send nothing");
    // The two formats exclude each other, so giving both is a parse error. With neither, the
    // output keeps its default format.
    AddFormat(campaign, "--json", OutputFormat::Json, in->output,
              "Print the report as one JSON array (mac, ip, name, result, note, upload_seconds, "
              "back_seconds)")
        ->excludes(AddFormat(campaign, "--csv", OutputFormat::Csv, in->output,
                             "Print the report as CSV (RFC 4180, UTF-8, headings first)"));
    // One line per event: a progress bar would be torn by the waves' lines.
    return {campaign, [in](bool) { return RunCatchingUsage(*in, std::cout, std::cerr); }};
}

std::pair<CLI::App*, std::function<int(bool)>> AddQueuedCampaignCommand(CLI::App& queue) {
    // The campaign's inputs beside the two options that belong to queueing. It is shared with the
    // callback for the same reason as in AddCampaignCommand.
    struct Queued {
        Inputs in;
        std::string site;
        bool wait = false;
    };
    auto queued = std::make_shared<Queued>();
    CLI::App* campaign = queue.add_subcommand(
        "campaign",
        "Queue a firmware campaign for a site's agent (the file, at most 64 MiB, goes along): "
        "the agent runs it as `campaign` would, its steps recorded with the site. Its name is "
        "job-ID unless --name says otherwise: queue it again with that name and --resume.");
    campaign->add_option("--site", queued->site, "The site whose agent runs the job")->required();
    campaign->add_flag("--wait", queued->wait,
                       "Wait for the job's end; exit 0 when every device is done, 1 otherwise");
    AddCampaignOptions(campaign, &queued->in);
    return {campaign, [queued](bool) {
                try {
                    // Checked here, before anything is queued, so that a mistyped MAC, a repeated
                    // device or an unreadable file shows at once and not as a failed job at the
                    // site.
                    const std::vector<NamedDevice> named = NamedByMac(queued->in);
                    if (named.empty()) {
                        throw UsageError{"queue campaign: name the devices with --mac"};
                    }
                    RefuseRepeated(named);
                    const std::string path = FirmwarePath(queued->in.firmware);
                    QueuedJob job;
                    job.site = queued->site;
                    job.command = "campaign";
                    // Stored as text; RunQueuedCampaign gets it back and parses it there.
                    job.parameters = QueuedParameters(named, queued->in).dump();
                    return RunConsoleQueue(job, path, queued->wait, std::cout, std::cerr);
                } catch (const UsageError& e) {
                    return UsageExit(e, std::cerr);
                }
            }};
}

// Runs a queued job's campaign from its stored parameters. They set no output format, so the
// report comes in the default one. Returns Run's 0 or 1, or the usage code when the parameters or
// the devices in them are refused.
int RunQueuedCampaign(const std::string& parameters, const std::string& firmwarePath,
                      const std::string& defaultName, std::ostream& out, std::ostream& err) {
    Inputs in;
    try {
        ReadQueuedParameters(parameters, firmwarePath, &in);
        // A name in the parameters wins. The default has to be filled in before Run, which would
        // otherwise name the campaign after the file.
        if (in.settings.name.empty()) in.settings.name = defaultName;
        return Run(in, out, err);
    } catch (const UsageError& e) {
        // The job's message: one line, the reason.
        err << DisplayCell(e.message) << '\n';
        return EXIT_USAGE;
    }
}

// Reads just the MAC texts, as they were stored and without checking their form. Unlike
// ReadQueuedParameters it never refuses: unreadable parameters give an empty list, and entries
// that are not strings are passed over.
std::vector<std::string> QueuedCampaignMacs(const std::string& parameters) {
    std::vector<std::string> macs;
    const nlohmann::json p = nlohmann::json::parse(parameters, nullptr, false);
    if (!p.is_object() || !p.contains("macs") || !p["macs"].is_array()) return macs;
    for (const auto& mac : p["macs"]) {
        if (mac.is_string()) macs.push_back(mac.get<std::string>());
    }
    return macs;
}

}  // namespace vantrel
