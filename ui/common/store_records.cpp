// What a scan and a job leave in the store, and a device's timeline read back.
#include "ui/common/store_records.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "net/address_text.h"
#include "ui/common/device_rows.h"
#include "ui/common/file_digest.h"
#include "ui/common/job_notes.h"
#include "ui/common/scan_targets.h"

namespace vantrel {
namespace {

SeenDevice SeenDeviceOf(const DeviceRecord& record) {
    const DeviceRowTexts row = MakeDeviceRowTexts(record);
    const bool hasMac = RecordHasMac(record);
    return {
        hasMac ? row[3] : row[4], hasMac ? row[3] : std::string(), row[4], row[0], row[1], row[2]};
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

std::string SpanText(const DeviceSpan& span) {
    return span.address + " " + span.name + " (" + span.type + ") on " + span.localIp;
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

std::string DurationText(std::int64_t ms) {
    std::ostringstream text;
    text << ms / 1000 << '.' << (ms % 1000) / 100 << " s";
    return text.str();
}

}  // namespace

std::vector<SeenDevice> SeenDevices(const DeviceTable& devices) {
    std::vector<SeenDevice> seen;
    seen.reserve(devices.Size());
    for (std::size_t i = 0; i < devices.Size(); ++i) seen.push_back(SeenDeviceOf(devices.At(i)));
    return seen;
}

std::vector<SeenDevice> SeenDevices(const std::vector<DeviceRecord>& records) {
    std::vector<SeenDevice> seen;
    seen.reserve(records.size());
    for (const DeviceRecord& record : records) seen.push_back(SeenDeviceOf(record));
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

std::vector<EarlierDevice> EarlierDevicesOf(const std::vector<SeenDevice>& seen) {
    std::vector<EarlierDevice> earlier;
    earlier.reserve(seen.size());
    for (const SeenDevice& device : seen) {
        earlier.push_back({device.name, device.type, device.localIp,
                           device.mac.empty() ? "00:00:00:00:00:00" : device.mac, device.address});
    }
    return earlier;
}

JobRecord JobOn(const char* command, const CommandTarget& target, std::int64_t startedMs) {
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

CommandTarget AddressTarget(std::uint32_t addressNet) {
    CommandTarget target;
    target.byMac = false;
    target.addressNet = addressNet;
    return target;
}

void SetJobConfiguration(const NewConfiguration& configuration, JobRecord* job) {
    job->dhcp = configuration.dhcp;
    if (configuration.dhcp) return;
    job->newAddress = DottedAddress(configuration.addressNet);
    job->mask = DottedAddress(configuration.maskNet);
    if (configuration.gatewayNet != 0) job->gateway = DottedAddress(configuration.gatewayNet);
}

void SetJobFirmware(const std::string& path, JobRecord* job) {
    std::int64_t size = -1;
    const std::string sha256 = FileSha256Hex(path, &size);
    SetJobFirmware(path, sha256, size, job);
}

void SetJobFirmware(const std::string& path, const std::string& sha256, std::int64_t size,
                    JobRecord* job) {
    const std::size_t slash = path.find_last_of("/\\");
    job->firmwareName = slash == std::string::npos ? path : path.substr(slash + 1);
    job->firmwareSha256 = sha256;
    job->firmwareSize = size;
}

void SetAddressJobResult(AddressResult result, const NewConfiguration& configuration,
                         JobRecord* job) {
    job->result = AddressResultSucceeded(result)      ? "ok"
                  : result == AddressResult::NoAnswer ? "no answer"
                                                      : "error";
    job->message = AddressResultDetail(result, configuration);
}

void SetUploadJobResult(int code, JobRecord* job, const std::string& deviceSaid) {
    job->result = code == UPLOAD_OK ? "ok" : code == UPLOAD_TIMEOUT ? "no answer" : "error";
    job->message = code < 0 ? "not started" : UploadResultText(code, deviceSaid);
}

std::string TableTime(std::int64_t ms) { return LocalTimeText(ms, "%Y-%m-%d %H:%M:%S"); }

std::string IsoLocalTime(std::int64_t ms) {
    // The offset from the local and the universal reading of the same second, not strftime's
    // %z: Windows' C run-time writes the zone's name there.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{}, utc{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
    gmtime_s(&utc, &seconds);
#else
    localtime_r(&seconds, &local);
    gmtime_r(&seconds, &utc);
#endif
    const int days = local.tm_year != utc.tm_year ? (local.tm_year < utc.tm_year ? -1 : 1)
                                                  : local.tm_yday - utc.tm_yday;
    const int minutes = (days * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min;
    char text[64] = {};
    const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(text + length, sizeof(text) - length, "%c%02d:%02d", minutes < 0 ? '-' : '+',
                  std::abs(minutes) / 60, std::abs(minutes) % 60);
    return text;
}

std::vector<HistoryEvent> HistoryTimeline(const DeviceHistory& history) {
    std::vector<HistoryEvent> events;
    std::int64_t lastSeenMs = 0;
    for (std::size_t i = 0; i < history.spans.size(); ++i) {
        const DeviceSpan& span = history.spans[i];
        lastSeenMs = std::max(lastSeenMs, span.lastSeenMs);
        std::string detail = SpanText(span);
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
    std::stable_sort(
        events.begin(), events.end(),
        [](const HistoryEvent& a, const HistoryEvent& b) { return a.timeMs < b.timeMs; });
    if (!history.spans.empty()) {
        const DeviceSpan& last = *std::max_element(
            history.spans.begin(), history.spans.end(),
            [](const DeviceSpan& a, const DeviceSpan& b) { return a.lastSeenMs < b.lastSeenMs; });
        events.push_back({lastSeenMs, "last seen", SpanText(last), "", &last, nullptr});
    }
    return events;
}

std::vector<std::vector<std::string>> HistoryCells(const std::vector<HistoryEvent>& events) {
    std::vector<std::vector<std::string>> cells = {
        {HISTORY_HEADINGS.begin(), HISTORY_HEADINGS.end()}};
    for (const HistoryEvent& event : events) {
        std::string result = event.result;
        if (event.job != nullptr && !event.job->message.empty()) {
            result += ": " + event.job->message + " (" + DurationText(event.job->durationMs) + ")";
        }
        cells.push_back({TableTime(event.timeMs), event.event, event.detail, result});
    }
    return cells;
}

}  // namespace vantrel
