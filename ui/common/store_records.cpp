// What a scan and a job leave in the store, and a device's timeline read back.
#include "ui/common/store_records.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <unordered_map>

#include "net/address_text.h"
#include "net/usable_interfaces.h"
#include "store/scan_scope.h"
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
    std::vector<DeviceRecord> records;
    records.reserve(devices.Size());
    for (std::size_t i = 0; i < devices.Size(); ++i) records.push_back(devices.At(i));
    return SeenDevices(records, devices.OtherSightings());
}

std::vector<SeenDevice> SeenDevices(const std::vector<DeviceRecord>& records,
                                    std::span<const OtherSighting> others) {
    std::vector<SeenDevice> seen;
    seen.reserve(records.size() + others.size());
    std::unordered_map<std::uint64_t, std::size_t> byKey;
    for (const DeviceRecord& record : records) {
        byKey.emplace(DeviceKey(record), seen.size());
        seen.push_back(SeenDeviceOf(record));
    }
    // A twin (or one device heard two ways) is remembered as it answered: which of them
    // answered first in a scan is no change of either.
    for (const OtherSighting& other : others) {
        const auto held = byKey.find(other.key);
        if (held == byKey.end()) continue;
        DeviceRecord record = records[held->second];
        record.deviceAddress = other.deviceAddress;
        record.localAddress = other.localAddress;
        if (!other.name.empty()) {
            std::memset(record.name, 0, sizeof(record.name));
            std::memcpy(record.name, other.name.data(),
                        std::min(other.name.size(), sizeof(record.name) - 1));
        }
        if (!other.type.empty()) {
            std::memset(record.type, 0, sizeof(record.type));
            std::memcpy(record.type, other.type.data(),
                        std::min(other.type.size(), sizeof(record.type) - 1));
        }
        SeenDevice device = SeenDeviceOf(record);
        device.key = seen[held->second].key;
        seen.push_back(std::move(device));
    }
    return seen;
}

std::vector<std::string> ScanInterfaceTexts() {
    // The networks the scan's workers searched: a worker per usable address, never loopback.
    std::vector<LocalAddressRow> rows;
    std::vector<std::string> texts;
    if (ReadLocalAddressTable(&rows) != 0) return texts;
    for (const LocalAddressRow& row : rows) {
        const auto* first = reinterpret_cast<const unsigned char*>(&row.addressNet);
        if (!IsUsableLocalAddress(row) || first[0] == 127) continue;
        texts.push_back(InterfaceNetworkText(row.addressNet, row.maskNet));
    }
    return texts;
}

std::vector<std::string> ScanTargetTexts(const std::vector<std::uint32_t>& targetsNet) {
    return TargetNetworkTexts(targetsNet);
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

std::string ComparedWithText(const PastScan& scan, bool withId) {
    std::string text = "Compared with the scan";
    if (withId) text += " " + std::to_string(scan.id);
    text += " of " + LocalTimeText(scan.startedMs, "%Y-%m-%d %H:%M") + " by " +
            DisplayCell(scan.user + "@" + scan.host) + ": " +
            std::to_string(DeviceCount(scan.devices)) +
            (DeviceCount(scan.devices) == 1 ? " device." : " devices.");
    return text;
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
    // One timeline per device, devices by their first event: two devices that swapped addresses
    // are two lives, not one changing back and forth.
    struct Life {
        std::string mac;
        std::int64_t firstMs = 0;
        std::vector<const DeviceSpan*> spans;
        std::vector<const JobRecord*> jobs;
    };
    std::vector<std::string> order;
    std::unordered_map<std::string, Life> lives;
    const auto lifeOf = [&](const std::string& key, std::int64_t timeMs) -> Life& {
        auto [at, added] = lives.try_emplace(key);
        if (added) {
            order.push_back(key);
            at->second.firstMs = timeMs;
        }
        at->second.firstMs = std::min(at->second.firstMs, timeMs);
        return at->second;
    };
    for (const DeviceSpan& span : history.spans) {
        Life& life = lifeOf(span.key, span.firstSeenMs);
        life.spans.push_back(&span);
        if (life.mac.empty()) life.mac = span.mac;
    }
    for (const JobRecord& job : history.jobs) {
        // A job no device is known to have reached stands alone, under its own target.
        Life& life =
            lifeOf(job.device.empty() ? "\n" + job.mac + job.address : job.device, job.timeMs);
        life.jobs.push_back(&job);
        if (life.mac.empty()) life.mac = job.mac;
    }
    std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        return lives[a].firstMs < lives[b].firstMs;
    });
    std::vector<HistoryEvent> events;
    for (const std::string& key : order) {
        const Life& life = lives[key];
        std::vector<HistoryEvent> own;
        for (std::size_t i = 0; i < life.spans.size(); ++i) {
            const DeviceSpan& span = *life.spans[i];
            std::string event = "first seen", detail = SpanText(span);
            // Against the stretch that ended last before this one began, one at the same address
            // first; without one, a stretch still going is a twin (or the same device heard
            // another way) answering alongside: no change.
            const DeviceSpan* before = nullptr;
            bool alongside = false;
            for (std::size_t j = 0; j < i; ++j) {
                const DeviceSpan& other = *life.spans[j];
                if (other.lastSeenMs >= span.firstSeenMs) {
                    alongside = true;
                    continue;
                }
                const bool here = other.address == span.address;
                if (before == nullptr || (here && before->address != span.address) ||
                    (here == (before->address == span.address) &&
                     other.lastSeenMs > before->lastSeenMs)) {
                    before = &other;
                }
            }
            if (before != nullptr) {
                const std::string change = SpanChange(*before, span);
                event = change.empty() ? "seen again" : "changed";
                if (!change.empty()) detail = change;
            } else if (alongside) {
                event = "also answered";
                detail = "as " + detail;
            }
            own.push_back({span.firstSeenMs, event, detail, "", &span, nullptr, life.mac});
        }
        for (const JobRecord* job : life.jobs) {
            own.push_back({job->timeMs, "job", JobText(*job), job->result, nullptr, job, life.mac});
        }
        std::stable_sort(own.begin(), own.end(), [](const HistoryEvent& a, const HistoryEvent& b) {
            return a.timeMs < b.timeMs;
        });
        if (!life.spans.empty()) {
            const DeviceSpan& last = **std::max_element(
                life.spans.begin(), life.spans.end(), [](const DeviceSpan* a, const DeviceSpan* b) {
                    return a->lastSeenMs < b->lastSeenMs;
                });
            own.push_back(
                {last.lastSeenMs, "last seen", SpanText(last), "", &last, nullptr, life.mac});
        }
        events.insert(events.end(), own.begin(), own.end());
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
