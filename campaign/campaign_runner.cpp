// The campaign's rules: waves, the failure threshold, the wait for each device, the record.
#include "campaign/campaign_runner.h"

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "net/address_text.h"
#include "store/store.h"
#include "upload/firmware_file.h"
#include "upload/firmware_uploader.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

/// A scan longer than this is cut into several: each broadcasts anew, and a device that comes
/// back from its reboot late is heard by the next one.
constexpr int MAX_SCAN_SECONDS = 10;

bool HasMac(const std::uint8_t mac[6]) {
    return std::any_of(mac, mac + 6, [](std::uint8_t byte) { return byte != 0; });
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::int64_t Milliseconds(double seconds) {
    return seconds < 0 ? -1 : static_cast<std::int64_t>(seconds * 1000.0 + 0.5);
}

/// Whether a device a scan heard is the campaign's device: by MAC wherever it answers; a device
/// without MAC only at its address and still without one (another MAC there is another device).
/// The digest of the opened file, read through it: the path may name another file by now, and a
/// sum read from the path would name that one. Empty when the path no longer names it unchanged.
SentFirmware DigestOfOpened(FirmwareFile& file) {
    file.KeepDigest();
    SentFirmware digest = file.Digest();
    if (digest.sha256.empty() || !file.Unchanged(static_cast<std::uint64_t>(digest.size))) {
        return {};
    }
    return digest;
}

bool IsTheDevice(const CampaignDevice& wanted, const CampaignDevice& heard) {
    if (HasMac(wanted.mac)) return std::memcmp(wanted.mac, heard.mac, sizeof(wanted.mac)) == 0;
    return !HasMac(heard.mac) && heard.addressNet == wanted.addressNet;
}

class Campaign {
  public:
    Campaign(const CampaignSettings& settings, const std::vector<CampaignDevice>& devices,
             CampaignActions& actions, Store* store,
             const std::function<void(const CampaignEvent&)>& onEvent, std::string* problem)
        : m_settings(settings),
          m_devices(devices),
          m_actions(actions),
          m_store(settings.name.empty() ? nullptr : store),
          m_onEvent(onEvent),
          m_problem(problem),
          m_outcomes(devices.size()),
          m_uploadEnded(devices.size()) {}

    std::vector<CampaignOutcome> Run() {
        FirmwareFile file;
        if (file.Open(m_settings.firmwarePath) && file.Settle()) m_firmware = DigestOfOpened(file);
        if (m_firmware.sha256.empty()) {
            EndWithFileError(AllIndices());
            return m_outcomes;
        }
        m_sha256 = m_firmware.sha256;
        // Taken before the record is read: a second run at once would act on the same steps.
        if (m_store != nullptr && !m_lock.Take(m_store->Where(), m_settings.name)) {
            Refuse("campaign " + m_settings.name + " is running already (another run of it on " +
                   "this computer holds it)");
            return m_outcomes;
        }
        std::vector<std::size_t> lookFor;
        std::vector<std::size_t> pending;
        if (!Plan(&pending, &lookFor)) return m_outcomes;
        for (const std::size_t index : pending) Record(index, "waiting", "");
        const std::size_t wave = std::max<std::size_t>(m_settings.wave, 1);
        // Their upload was acknowledged before the cut: what is left is to see them again. The
        // devices to send whose address no scan gave yet are looked for in the same wait.
        std::vector<std::size_t> unknown;
        std::erase_if(pending, [&](std::size_t index) {
            if (m_devices[index].addressNet != 0) return false;
            unknown.push_back(index);
            return true;
        });
        if (!unknown.empty()) {
            Emit({CampaignEvent::Kind::LookingFor, 0, 0, unknown.size(), 0, "", 0});
        }
        std::size_t failures = Await(lookFor, &unknown, &pending);
        for (const std::size_t index : unknown) {
            m_outcomes[index].result = CampaignResult::NotFound;
            Record(index, "not found", "");
        }
        const std::size_t waves = CampaignWaveCount(pending.size(), wave);
        for (std::size_t w = 0; w < waves; ++w) {
            const auto first = pending.begin() + static_cast<std::ptrdiff_t>(w * wave);
            const std::vector<std::size_t> members(
                first,
                first + static_cast<std::ptrdiff_t>(std::min(wave, pending.size() - w * wave)));
            const std::vector<std::size_t> rest(first, pending.end());
            const bool tooMany = failures > static_cast<std::size_t>(m_settings.maxFailures);
            if (tooMany || m_actions.Stopping()) {
                for (const std::size_t index : rest) Record(index, "not started", "");
                if (tooMany) {
                    Emit({CampaignEvent::Kind::Stopped, w, waves, rest.size(), 0, "", failures});
                }
                break;
            }
            if (!file.Unchanged(file.Size())) {
                EndWithFileError(rest);
                Emit({CampaignEvent::Kind::FileChanged, w, waves, rest.size(), 0, "", 0});
                break;
            }
            Emit({CampaignEvent::Kind::WaveStarted, w + 1, waves, members.size(), 0, "", 0});
            failures += RunWave(members, file);
        }
        return m_outcomes;
    }

  private:
    std::vector<std::size_t> AllIndices() const {
        std::vector<std::size_t> all(m_devices.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        return all;
    }

    void Refuse(const std::string& why) {
        Emit({CampaignEvent::Kind::Refused, 0, 0, m_devices.size(), 0, why, 0});
    }

    /// The devices still to send; with resume, those recorded done for this very file are not,
    /// and those whose upload of it was acknowledged (uploaded, or not back when the last wait
    /// ended) go to `*lookFor`, to be waited for only. False when the resume is refused.
    bool Plan(std::vector<std::size_t>* pending, std::vector<std::size_t>* lookFor) {
        std::vector<CampaignStep> earlier;
        if (m_settings.resume && m_store != nullptr) {
            std::string problem;
            earlier = m_store->CampaignState(m_settings.name, &problem);
            Note(problem);
            const std::string refusal = CampaignFileRefusal(m_settings.name, earlier, m_sha256);
            if (!refusal.empty()) {
                Refuse(refusal);
                return false;
            }
        }
        for (std::size_t i = 0; i < m_devices.size(); ++i) {
            const std::string key = CampaignDeviceKey(m_devices[i]);
            const auto last = std::find_if(earlier.begin(), earlier.end(), [&](const auto& step) {
                return step.key == key && step.firmwareSha256 == m_sha256 && !m_sha256.empty();
            });
            switch (PlanForStep(last == earlier.end() ? nullptr : &*last)) {
                case CampaignPlan::Done:
                    m_outcomes[i].result = CampaignResult::Done;
                    m_outcomes[i].doneBefore = true;
                    break;
                case CampaignPlan::LookFor:
                    m_outcomes[i].uploadCode = UPLOAD_OK;
                    lookFor->push_back(i);
                    break;
                case CampaignPlan::Send:
                    pending->push_back(i);
                    break;
            }
        }
        return true;
    }

    /// One wave: its uploads at once, each device's end recorded as it comes, then the wait for
    /// the uploaded devices. The failures.
    std::size_t RunWave(const std::vector<std::size_t>& members, const FirmwareFile& file) {
        std::vector<std::uint32_t> addresses;
        for (const std::size_t index : members) {
            // Recorded before the first packet: a run killed mid-upload finds it unfinished.
            Record(index, "uploading", "");
            addresses.push_back(AddressOf(index));
        }
        const Clock::time_point started = Clock::now();
        const std::int64_t startedMs = NowMs();
        std::size_t failures = 0;
        std::vector<std::size_t> sent;
        std::vector<bool> ended(members.size(), false);
        const auto end = [&](std::size_t k, int code) {
            if (k >= members.size() || ended[k]) return;
            ended[k] = true;
            const std::size_t index = members[k];
            CampaignOutcome& outcome = m_outcomes[index];
            // A file changed while it was sent may have reached a device whole, yet it is not
            // the file this campaign names.
            outcome.uploadCode =
                code == UPLOAD_OK && !file.Unchanged(file.Size()) ? UPLOAD_FILE_ERROR : code;
            outcome.uploadSeconds = SecondsSince(started);
            m_uploadEnded[index] = Clock::now();
            if (outcome.uploadCode != UPLOAD_OK) {
                outcome.result = CampaignResult::Failed;
                // The device's words are the reason only of the failure its ERROR caused.
                if (outcome.uploadCode == UPLOAD_PROTOCOL_ERROR) {
                    outcome.deviceSaid = m_actions.DeviceSaid(k);
                }
            }
            // The job before the step: a run cut off between the two sends the device again, the
            // two transfers each a job, rather than leaving one that ended unrecorded. A failure
            // its device gave words for waits for them: they may come only with the wave's end.
            if (outcome.uploadCode != UPLOAD_PROTOCOL_ERROR || !outcome.deviceSaid.empty()) {
                EndJob(index, startedMs);
            }
            if (outcome.uploadCode == UPLOAD_OK) {
                sent.push_back(index);
                Record(index, "uploaded", "");
            } else {
                Record(index, "failed", UploadResultText(outcome.uploadCode, outcome.deviceSaid));
                ++failures;
            }
        };
        std::vector<int> codes = m_actions.UploadWave(addresses, end);
        codes.resize(members.size(), -1);
        // Cut off by a stop: a transfer that did not end is left as recorded, uploading, for a
        // resume to send again.
        const bool stopped = m_actions.Stopping();
        for (std::size_t k = 0; k < members.size(); ++k) {
            if (!ended[k] && !(stopped && codes[k] != UPLOAD_OK)) end(k, codes[k]);
        }
        // What a device said with its ERROR may be known only once the whole wave is over; its
        // failure, recorded as it came, then gets the device's words.
        for (std::size_t k = 0; k < members.size(); ++k) {
            CampaignOutcome& outcome = m_outcomes[members[k]];
            if (!ended[k] || outcome.uploadCode != UPLOAD_PROTOCOL_ERROR) continue;
            if (!outcome.deviceSaid.empty()) continue;
            outcome.deviceSaid = m_actions.DeviceSaid(k);
            if (!outcome.deviceSaid.empty()) {
                Record(members[k], "failed",
                       UploadResultText(outcome.uploadCode, outcome.deviceSaid));
            }
            EndJob(members[k], startedMs);
        }
        std::vector<std::size_t> none;
        return failures + Await(sent, &none, nullptr);
    }

    /// Scans until every device of `sent` answered, and every one of `*unknown` (which then
    /// moves to `*found` with the address it answered from), or the wait is over. The devices of
    /// `sent` not back.
    std::size_t Await(const std::vector<std::size_t>& sent, std::vector<std::size_t>* unknown,
                      std::vector<std::size_t>* found) {
        if (sent.empty() && unknown->empty()) return 0;
        if (!sent.empty()) Emit({CampaignEvent::Kind::WaitingBack, 0, 0, sent.size(), 0, "", 0});
        for (const std::size_t index : sent) {
            Emit({CampaignEvent::Kind::DeviceChanged, 0, 0, 0, index, "waiting to come back", 0});
        }
        const Clock::time_point started = Clock::now();
        const auto deadline = started + std::chrono::seconds(m_settings.waitBackSeconds);
        std::vector<std::size_t> missing = sent;
        while ((!missing.empty() || !unknown->empty()) && Clock::now() < deadline &&
               !m_actions.Stopping()) {
            const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now());
            const int seconds =
                static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, MAX_SCAN_SECONDS));
            std::vector<CampaignDevice> wanted, heard;
            for (const std::size_t index : missing) wanted.push_back(m_devices[index]);
            for (const std::size_t index : *unknown) wanted.push_back(m_devices[index]);
            if (!m_actions.Scan(wanted, seconds, &heard)) break;
            const auto heardAs = [&](std::size_t index) {
                return std::find_if(heard.begin(), heard.end(), [&](const auto& h) {
                    return IsTheDevice(m_devices[index], h);
                });
            };
            std::erase_if(*unknown, [&](std::size_t index) {
                const auto it = heardAs(index);
                if (it == heard.end() || it->addressNet == 0) return false;
                m_found[index] = it->addressNet;
                found->push_back(index);
                return true;
            });
            std::erase_if(missing, [&](std::size_t index) {
                const auto it = heardAs(index);
                if (it == heard.end()) return false;
                Back(index, *it, started);
                return true;
            });
        }
        // Stopped, the wait is not over: the store keeps them uploaded, for a resume to look for.
        const bool stopped = m_actions.Stopping();
        for (const std::size_t index : missing) {
            m_outcomes[index].result = CampaignResult::NotBack;
            if (!stopped) Record(index, "not back", "");
        }
        return missing.size();
    }

    /// The device answered again: done, with what the answer says that differs.
    void Back(std::size_t index, const CampaignDevice& heard, Clock::time_point waitStarted) {
        const CampaignDevice& device = m_devices[index];
        CampaignOutcome& outcome = m_outcomes[index];
        outcome.result = CampaignResult::Done;
        const Clock::time_point from =
            m_uploadEnded[index] == Clock::time_point{} ? waitStarted : m_uploadEnded[index];
        outcome.backSeconds = SecondsSince(from);
        std::vector<std::string> notes;
        if (heard.addressNet != AddressOf(index)) {
            outcome.backAddressNet = heard.addressNet;
            notes.push_back("answered from " + DottedAddress(heard.addressNet));
        }
        // A device that comes back as another may have taken another maker's image, or be
        // another device at the address: worth a look, not a failure.
        if (!device.name.empty() && !heard.name.empty() && heard.name != device.name) {
            notes.push_back("now named " + heard.name);
        }
        if (!device.type.empty() && !heard.type.empty() && heard.type != device.type) {
            notes.push_back("now of type " + heard.type);
        }
        for (const std::string& note : notes) {
            outcome.note += (outcome.note.empty() ? "" : "; ") + note;
        }
        Record(index, "done", outcome.note);
    }

    std::uint32_t AddressOf(std::size_t index) const {
        const auto found = m_found.find(index);
        return found != m_found.end() ? found->second : m_devices[index].addressNet;
    }

    void EndWithFileError(const std::vector<std::size_t>& indices) {
        for (const std::size_t index : indices) {
            m_outcomes[index].result = CampaignResult::Failed;
            m_outcomes[index].uploadCode = UPLOAD_FILE_ERROR;
            Record(index, "failed", UploadResultText(UPLOAD_FILE_ERROR));
        }
    }

    /// The device's upload, ended: the front end records it as a job.
    void EndJob(std::size_t index, std::int64_t startedMs) {
        const CampaignOutcome& outcome = m_outcomes[index];
        CampaignEvent event{
            CampaignEvent::Kind::UploadEnded, 0, 0, 0, index, "", 0, outcome.uploadCode};
        event.deviceSaid = outcome.deviceSaid;
        event.firmware = m_firmware;
        event.startedMs = startedMs;
        event.addressNet = AddressOf(index);
        Emit(event);
    }

    void Record(std::size_t index, const std::string& state, const std::string& message) {
        const CampaignOutcome& outcome = m_outcomes[index];
        Emit({CampaignEvent::Kind::DeviceChanged, 0, 0, 0, index, state, 0, outcome.uploadCode});
        if (m_store == nullptr) return;
        const CampaignDevice& device = m_devices[index];
        CampaignStep step;
        step.campaign = m_settings.name;
        step.key = CampaignDeviceKey(device);
        step.mac = HasMac(device.mac) ? MacText(device.mac) : "";
        step.address = AddressOf(index) == 0 ? "" : DottedAddress(AddressOf(index));
        step.firmwareSha256 = m_sha256;
        step.state = state;
        step.message = message;
        step.timeMs = NowMs();
        step.uploadMs = Milliseconds(outcome.uploadSeconds);
        step.backMs = Milliseconds(outcome.backSeconds);
        step.site = m_settings.site;
        std::string problem;
        m_store->RecordCampaignStep(step, &problem);
        Note(problem);
    }

    void Note(const std::string& problem) {
        if (!problem.empty() && m_problem != nullptr && m_problem->empty()) *m_problem = problem;
    }

    void Emit(const CampaignEvent& event) {
        if (m_onEvent) m_onEvent(event);
    }

    const CampaignSettings& m_settings;
    const std::vector<CampaignDevice>& m_devices;
    CampaignActions& m_actions;
    Store* m_store;
    const std::function<void(const CampaignEvent&)>& m_onEvent;
    std::string* m_problem;
    std::vector<CampaignOutcome> m_outcomes;
    std::vector<Clock::time_point> m_uploadEnded;  // zero until its transfer ended in this run
    std::map<std::size_t, std::uint32_t> m_found;  // devices found by the run, not given
    SentFirmware m_firmware;                       // the held file's, read through it
    std::string m_sha256;
    CampaignLock m_lock;
};

}  // namespace

std::string CampaignDeviceKey(const CampaignDevice& device) {
    return HasMac(device.mac) ? MacText(device.mac) : DottedAddress(device.addressNet);
}

std::string CampaignResultText(const CampaignOutcome& outcome) {
    switch (outcome.result) {
        case CampaignResult::Done:
            return "done";
        case CampaignResult::NotBack:
            return "not back";
        case CampaignResult::NotStarted:
            return "not started";
        case CampaignResult::NotFound:
            return "not found";
        case CampaignResult::Failed:
            break;
    }
    return "failed: " + UploadResultText(outcome.uploadCode, outcome.deviceSaid);
}

std::size_t CampaignWaveCount(std::size_t count, std::size_t wave) {
    wave = std::max<std::size_t>(wave, 1);
    return (count + wave - 1) / wave;
}

std::string DefaultCampaignName(const std::string& firmwarePath) {
    const std::size_t slash = firmwarePath.find_last_of("/\\");
    return firmwarePath.substr(slash == std::string::npos ? 0 : slash + 1);
}

std::string CampaignStoppedText(std::size_t failed, int allowed) {
    return "Campaign stopped: " + std::to_string(failed) + " failed, more than the " +
           std::to_string(allowed) + " allowed";
}

CampaignPlan PlanForStep(const CampaignStep* last) {
    if (last == nullptr) return CampaignPlan::Send;
    if (last->state == "done") return CampaignPlan::Done;
    // Its upload was acknowledged: sent again, it would be flashed twice. Not seen back once is
    // no proof it never will be (a slow boot loader): it is looked for again.
    if (last->state == "uploaded" || last->state == "not back") return CampaignPlan::LookFor;
    return CampaignPlan::Send;
}

std::string CampaignFileRefusal(const std::string& name, const std::vector<CampaignStep>& steps,
                                const std::string& sha256) {
    for (const CampaignStep& step : steps) {
        if (step.firmwareSha256.empty() || step.firmwareSha256 == sha256) continue;
        return "campaign " + name + " was run with another file (SHA-256 " +
               step.firmwareSha256.substr(0, 16) + "..., this one is " + sha256.substr(0, 16) +
               "...); resume it with that file, or give this one another --name";
    }
    return "";
}

CampaignLock::~CampaignLock() {
#ifdef __linux__
    if (m_fd >= 0) close(m_fd);
#endif
}

bool CampaignLock::Take(const std::string& storePath, const std::string& name) {
#ifdef __linux__
    if (storePath.empty() || IsSharedStorePlace(storePath)) return true;
    if (m_fd < 0) {
        m_fd = open((storePath + ".campaigns.lock").c_str(),
                    O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (m_fd < 0) return true;
    // One byte of one file per campaign name: the lock goes with the open file, so a killed run
    // leaves none behind, and two runs in one process exclude each other too.
    std::uint32_t hash = 2166136261u;
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(hash & 0x7FFFFFFF);
    lock.l_len = 1;
    return fcntl(m_fd, F_OFD_SETLK, &lock) == 0 || (errno != EAGAIN && errno != EACCES);
#else
    (void)storePath;
    (void)name;
    return true;
#endif
}

std::vector<CampaignOutcome> RunCampaign(const CampaignSettings& settings,
                                         const std::vector<CampaignDevice>& devices,
                                         CampaignActions& actions, Store* store,
                                         const std::function<void(const CampaignEvent&)>& onEvent,
                                         std::string* problem) {
    return Campaign(settings, devices, actions, store, onEvent, problem).Run();
}

SentFirmware CampaignFileDigest(const std::string& path) {
    FirmwareFile file;
    if (!file.Open(path) || !file.Settle()) return {};
    return DigestOfOpened(file);
}

}  // namespace vantrel
