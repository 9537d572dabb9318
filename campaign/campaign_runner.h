// A firmware campaign: one file to a fleet in waves, stopped on too many failures, each device
// counted only once it answers again, every step kept in the store so a cut-off run resumes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantrel {

class Store;

struct CampaignDevice {
    std::uint8_t mac[6] = {};      // all zero: a device without MAC, known by its address
    std::uint32_t addressNet = 0;  // where its TFTP server is
    std::string name;
};

enum class CampaignResult { NotStarted, Done, Failed, NotBack };

struct CampaignOutcome {
    CampaignResult result = CampaignResult::NotStarted;
    /// The upload's code (UPLOAD_OK, ...) once it was sent; -1 before.
    int uploadCode = -1;
    /// What the device's server said with the ERROR that ended its upload; empty: nothing.
    std::string deviceSaid;
    /// A done device that answered from another address: that address (network order), else 0.
    std::uint32_t backAddressNet = 0;
    double uploadSeconds = -1, backSeconds = -1;  // -1: not measured
    /// Recorded done by an earlier run of the same campaign with the same file: not sent again.
    bool doneBefore = false;
};

struct CampaignSettings {
    std::string name;  // the store's key for resuming; empty: nothing is recorded
    std::string firmwarePath;
    std::size_t wave = 5;  // devices uploaded at once
    int maxFailures = 0;   // more failed than this: no new device starts
    int waitBackSeconds = 120;
    bool resume = false;  // skip the devices recorded done for the same file
    std::string site;     // a shared store's site the steps are recorded for; empty: none
};

/// What a front end does for a campaign, with its own message loop: the upload of one wave and
/// the scans that look for the devices afterwards.
class CampaignActions {
  public:
    virtual ~CampaignActions() = default;
    /// Writes the file to every address at once (with the front end's reboot, retries and TFTP
    /// options); one code per address (UPLOAD_OK, ...; -1 where none started).
    virtual std::vector<int> UploadWave(const std::vector<std::uint32_t>& addressesNet) = 0;
    /// What the server of the last wave's `index`-th address said with the ERROR that ended its
    /// upload; empty when nothing.
    std::string DeviceSaid(std::size_t index) const {
        return index < m_deviceSaid.size() ? m_deviceSaid[index] : std::string();
    }
    /// One scan of at most `seconds`, ending early once every wanted device answered; the
    /// devices it heard, each with its MAC (all zero when it gave none) and address. False when
    /// no scan could run.
    virtual bool Scan(const std::vector<CampaignDevice>& wanted, int seconds,
                      std::vector<CampaignDevice>* heard) = 0;
    /// True once the campaign must stop (the window closes): no new wave, no further wait.
    virtual bool Stopping() { return false; }

  protected:
    /// Each address's words for DeviceSaid, as UploadWave's uploader gave them.
    std::vector<std::string> m_deviceSaid;
};

struct CampaignEvent {
    enum class Kind {
        WaveStarted,    // `wave` of `waves`, `devices` in it
        WaitingBack,    // `devices` of the wave are being looked for
        DeviceChanged,  // `device` (an index of the list) has a new state
        Stopped,        // more than maxFailures failed: `devices` not started
        FileChanged,    // the file changed: `devices` ended with the file error
    };
    Kind kind;
    std::size_t wave = 0, waves = 0, devices = 0, device = 0;
    /// DeviceChanged: "uploading", "waiting to come back" or the step recorded ("done", ...).
    std::string state;
};

/// Runs the campaign on `devices` (each given once) and returns one outcome per device, in their
/// order. `digest` gives the SHA-256 (hex) of the file at a path; the file is taken only when it
/// is a regular file, and any change to it during the campaign ends every device not finished
/// yet with UPLOAD_FILE_ERROR. `store` (may be null) gets each step as it happens; with
/// `problem`, the first store failure's text (the campaign goes on without it).
std::vector<CampaignOutcome> RunCampaign(
    const CampaignSettings& settings, const std::vector<CampaignDevice>& devices,
    CampaignActions& actions, Store* store,
    const std::function<std::string(const std::string&)>& digest,
    const std::function<void(const CampaignEvent&)>& onEvent, std::string* problem);

/// A device's key in the store: its MAC as text, or its address for a device without one.
std::string CampaignDeviceKey(const CampaignDevice& device);

/// A device's result as the reports say it: "done", "failed: <message>", "not back", "not
/// started".
std::string CampaignResultText(const CampaignOutcome& outcome);

/// The waves a campaign of `count` devices runs in, `wave` at a time.
std::size_t CampaignWaveCount(std::size_t count, std::size_t wave);

}  // namespace vantrel
