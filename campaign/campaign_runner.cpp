// The campaign's rules: waves, the failure threshold, the wait for each device, the record.
#include "campaign/campaign_runner.h"

#include <algorithm>
#include <chrono>
#include <cstring>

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
          m_outcomes(devices.size()) {}

    std::vector<CampaignOutcome> Run(const std::function<std::string(const std::string&)>& digest) {
        FirmwareFile file;
        if (!file.Open(m_settings.firmwarePath) || !file.Settle()) {
            EndWithFileError(AllIndices());
            return m_outcomes;
        }
        m_sha256 = digest ? digest(m_settings.firmwarePath) : std::string();
        // The digest read the path: it must still be the settled file, or the sum is another's.
        if (!file.Unchanged(file.Size())) {
            EndWithFileError(AllIndices());
            return m_outcomes;
        }
        std::vector<std::size_t> uploadedBefore;
        std::vector<std::size_t> pending = Pending(&uploadedBefore);
        const std::size_t wave = std::max<std::size_t>(m_settings.wave, 1);
        const std::size_t waves = CampaignWaveCount(pending.size(), wave);
        // Their upload was acknowledged before the cut: what is left is to see them again.
        int failures = WaitBack(uploadedBefore);
        for (std::size_t w = 0; w < waves; ++w) {
            const auto first = pending.begin() + static_cast<std::ptrdiff_t>(w * wave);
            const std::vector<std::size_t> members(
                first,
                first + static_cast<std::ptrdiff_t>(std::min(wave, pending.size() - w * wave)));
            const std::vector<std::size_t> rest(first, pending.end());
            if (failures > m_settings.maxFailures || m_actions.Stopping()) {
                for (const std::size_t index : rest) Record(index, "not started", "");
                if (failures > m_settings.maxFailures) {
                    Emit({CampaignEvent::Kind::Stopped, w, waves, rest.size(), 0, ""});
                }
                break;
            }
            if (!file.Unchanged(file.Size())) {
                EndWithFileError(rest);
                Emit({CampaignEvent::Kind::FileChanged, w, waves, rest.size(), 0, ""});
                break;
            }
            Emit({CampaignEvent::Kind::WaveStarted, w + 1, waves, members.size(), 0, ""});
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

    /// The devices still to do: with resume, those recorded done for this very file are not, and
    /// those whose upload of it was acknowledged go to `*uploaded`, to be waited for only.
    std::vector<std::size_t> Pending(std::vector<std::size_t>* uploaded) {
        std::vector<CampaignStep> earlier;
        if (m_settings.resume && m_store != nullptr) {
            std::string problem;
            earlier = m_store->CampaignState(m_settings.name, &problem);
            Note(problem);
        }
        std::vector<std::size_t> pending;
        for (std::size_t i = 0; i < m_devices.size(); ++i) {
            const std::string key = CampaignDeviceKey(m_devices[i]);
            const auto last = std::find_if(earlier.begin(), earlier.end(), [&](const auto& step) {
                return step.key == key && step.firmwareSha256 == m_sha256 && !m_sha256.empty();
            });
            const std::string state = last == earlier.end() ? "" : last->state;
            if (state == "done") {
                m_outcomes[i].result = CampaignResult::Done;
                m_outcomes[i].doneBefore = true;
            } else if (state == "uploaded") {
                m_outcomes[i].uploadCode = UPLOAD_OK;
                uploaded->push_back(i);
            } else {
                pending.push_back(i);
            }
        }
        return pending;
    }

    /// One wave: its uploads at once, then the wait for the uploaded devices. The failures.
    int RunWave(const std::vector<std::size_t>& members, const FirmwareFile& file) {
        std::vector<std::uint32_t> addresses;
        for (const std::size_t index : members) {
            // Recorded before the first packet: a run killed mid-upload finds it unfinished.
            Record(index, "uploading", "");
            addresses.push_back(m_devices[index].addressNet);
        }
        const Clock::time_point started = Clock::now();
        std::vector<int> codes = m_actions.UploadWave(addresses);
        codes.resize(members.size(), -1);
        const double seconds = SecondsSince(started);
        // A file changed while it was sent may have reached a device whole, yet it is not the
        // file this campaign names.
        const bool fileChanged = !file.Unchanged(file.Size());
        int failures = 0;
        std::vector<std::size_t> sent;
        for (std::size_t i = 0; i < members.size(); ++i) {
            CampaignOutcome& outcome = m_outcomes[members[i]];
            outcome.uploadCode = fileChanged ? UPLOAD_FILE_ERROR : codes[i];
            if (outcome.uploadCode == UPLOAD_PROTOCOL_ERROR)
                outcome.deviceSaid = m_actions.DeviceSaid(i);
            outcome.uploadSeconds = seconds;
            if (outcome.uploadCode == UPLOAD_OK) {
                sent.push_back(members[i]);
                Record(members[i], "uploaded", "");
            } else {
                outcome.result = CampaignResult::Failed;
                Record(members[i], "failed",
                       UploadResultText(outcome.uploadCode, outcome.deviceSaid));
                ++failures;
            }
        }
        return failures + WaitBack(sent);
    }

    /// Scans until every device of `sent` answered or the wait is over; the devices not back.
    int WaitBack(const std::vector<std::size_t>& sent) {
        if (sent.empty()) return 0;
        Emit({CampaignEvent::Kind::WaitingBack, 0, 0, sent.size(), 0, ""});
        for (const std::size_t index : sent) {
            Emit({CampaignEvent::Kind::DeviceChanged, 0, 0, 0, index, "waiting to come back"});
        }
        const Clock::time_point started = Clock::now();
        const auto deadline = started + std::chrono::seconds(m_settings.waitBackSeconds);
        std::vector<std::size_t> missing = sent;
        while (!missing.empty() && Clock::now() < deadline && !m_actions.Stopping()) {
            const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now());
            const int seconds =
                static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, MAX_SCAN_SECONDS));
            std::vector<CampaignDevice> wanted, heard;
            for (const std::size_t index : missing) wanted.push_back(m_devices[index]);
            if (!m_actions.Scan(wanted, seconds, &heard)) break;
            const double back = SecondsSince(started);
            std::erase_if(missing, [&](std::size_t index) {
                const CampaignDevice& device = m_devices[index];
                const auto it = std::find_if(heard.begin(), heard.end(),
                                             [&](const auto& h) { return IsTheDevice(device, h); });
                if (it == heard.end()) return false;
                CampaignOutcome& outcome = m_outcomes[index];
                outcome.result = CampaignResult::Done;
                outcome.backSeconds = back;
                std::string note;
                if (it->addressNet != device.addressNet) {
                    outcome.backAddressNet = it->addressNet;
                    note = "answered from " + DottedAddress(it->addressNet);
                }
                Record(index, "done", note);
                return true;
            });
        }
        // Stopped, the wait is not over: the store keeps them uploaded, for a resume to look for.
        const bool stopped = m_actions.Stopping();
        for (const std::size_t index : missing) {
            m_outcomes[index].result = CampaignResult::NotBack;
            if (!stopped) Record(index, "not back", "");
        }
        return static_cast<int>(missing.size());
    }

    void EndWithFileError(const std::vector<std::size_t>& indices) {
        for (const std::size_t index : indices) {
            m_outcomes[index].result = CampaignResult::Failed;
            m_outcomes[index].uploadCode = UPLOAD_FILE_ERROR;
            Record(index, "failed", UploadResultText(UPLOAD_FILE_ERROR));
        }
    }

    void Record(std::size_t index, const std::string& state, const std::string& message) {
        Emit({CampaignEvent::Kind::DeviceChanged, 0, 0, 0, index, state});
        if (m_store == nullptr) return;
        const CampaignDevice& device = m_devices[index];
        const CampaignOutcome& outcome = m_outcomes[index];
        CampaignStep step;
        step.campaign = m_settings.name;
        step.key = CampaignDeviceKey(device);
        step.mac = HasMac(device.mac) ? MacText(device.mac) : "";
        step.address = DottedAddress(device.addressNet);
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
    std::string m_sha256;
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
        case CampaignResult::Failed:
            break;
    }
    return "failed: " + UploadResultText(outcome.uploadCode, outcome.deviceSaid);
}

std::size_t CampaignWaveCount(std::size_t count, std::size_t wave) {
    wave = std::max<std::size_t>(wave, 1);
    return (count + wave - 1) / wave;
}

std::vector<CampaignOutcome> RunCampaign(
    const CampaignSettings& settings, const std::vector<CampaignDevice>& devices,
    CampaignActions& actions, Store* store,
    const std::function<std::string(const std::string&)>& digest,
    const std::function<void(const CampaignEvent&)>& onEvent, std::string* problem) {
    return Campaign(settings, devices, actions, store, onEvent, problem).Run(digest);
}

}  // namespace vantrel
