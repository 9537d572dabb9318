// A firmware campaign: one file to a fleet in waves, stopped on too many failures, each device
// counted only once it answers again, every step kept in the store so a cut-off run resumes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "upload/firmware_file.h"

namespace vantrel {

class Store;
struct CampaignStep;

struct CampaignDevice {
    std::uint8_t mac[6] = {};      // all zero: a device without MAC, known by its address
    std::uint32_t addressNet = 0;  // where its TFTP server is
    std::string name, type;        // as the scan that found it heard them; empty: not known
};

enum class CampaignResult { NotStarted, Done, Failed, NotBack, NotFound };

struct CampaignOutcome {
    CampaignResult result = CampaignResult::NotStarted;
    /// The upload's code (UPLOAD_OK, ...) once it was sent; -1 before.
    int uploadCode = -1;
    /// What the device's server said with the ERROR that ended its upload; empty: nothing.
    std::string deviceSaid;
    /// A done device that answered from another address: that address (network order), else 0.
    std::uint32_t backAddressNet = 0;
    /// Its own: its transfer from the wave's start to its end, and from that end (or from the
    /// resumed wait's start) until a scan heard it. -1: not measured.
    double uploadSeconds = -1, backSeconds = -1;
    /// What else the wait saw: "answered from 10.0.0.7", "now named Gate-2", "now of type X".
    std::string note;
    /// Recorded done by an earlier run of the same campaign with the same file: not sent again.
    bool doneBefore = false;
};

struct CampaignSettings {
    std::string name;  // the store's key for resuming; empty: nothing is recorded
    std::string firmwarePath;
    std::size_t wave = 5;  // devices uploaded at once
    int maxFailures = 0;   // the failures allowed: once more failed, no new device starts
    int waitBackSeconds = 120;
    /// Skip the devices recorded done for the same file, and only look for those recorded
    /// uploaded or not back; refused when the campaign was recorded with another file.
    bool resume = false;
    std::string site;  // a shared store's site the steps are recorded for; empty: none
};

/// What a front end does for a campaign, with its own message loop: the upload of one wave and
/// the scans that look for the devices afterwards.
class CampaignActions {
  public:
    virtual ~CampaignActions() = default;
    /// Writes the file to every address at once (with the front end's reboot, retries and TFTP
    /// options); one code per address (UPLOAD_OK, ...; -1 where none started). `ended` is told
    /// of each transfer the moment it ends (its index and code), on the caller's thread, before
    /// the wave's slowest one ends: a run cut off later knows which devices have the file.
    virtual std::vector<int> UploadWave(
        const std::vector<std::uint32_t>& addressesNet,
        const std::function<void(std::size_t index, int code)>& ended) = 0;
    /// What the server of the last wave's `index`-th address said with the ERROR that ended its
    /// upload; empty when nothing (or not known yet).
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
        Stopped,        // `failed` failed, more than maxFailures: `devices` not started
        FileChanged,    // the file changed: `devices` ended with the file error
        LookingFor,     // `devices` to be sent the file didn't answer yet: looked for first
        Refused,        // nothing is sent; `state` says why (another file, a run at once)
        UploadEnded,    // `device`'s transfer ended with `code`: once per transfer, its job
    };
    Kind kind;
    std::size_t wave = 0, waves = 0, devices = 0, device = 0;
    /// DeviceChanged: "uploading", "waiting to come back" or the step recorded ("done", ...);
    /// Refused: why.
    std::string state;
    std::size_t failed = 0;
    /// DeviceChanged: the device's upload code once it was sent (UPLOAD_OK, ...), else -1.
    int code = -1;
    /// UploadEnded: what the device's server said with the ERROR that ended it (empty: nothing),
    /// the file sent (the campaign's digest: the held file was checked unchanged) and when its
    /// wave began (ms since the epoch), at the address it was sent to (network order).
    std::string deviceSaid{};
    SentFirmware firmware{};
    std::int64_t startedMs = 0;
    std::uint32_t addressNet = 0;
};

/// Runs the campaign on `devices` (each given once) and returns one outcome per device, in their
/// order. The file is taken only when it is a regular file, and named in the record by the
/// SHA-256 of the file held open (see CampaignFileDigest); any change to it during the campaign
/// ends every device not finished yet with UPLOAD_FILE_ERROR. `store` (may be null) gets each step
/// as it happens; with `problem`, the first store failure's text (the campaign goes on without it).
std::vector<CampaignOutcome> RunCampaign(const CampaignSettings& settings,
                                         const std::vector<CampaignDevice>& devices,
                                         CampaignActions& actions, Store* store,
                                         const std::function<void(const CampaignEvent&)>& onEvent,
                                         std::string* problem);

/// The SHA-256 and size of the firmware at `path` as a campaign names it: read from the opened
/// file, which must still be what the path names once read. Empty and -1 when it isn't a
/// regular file or changed meanwhile.
SentFirmware CampaignFileDigest(const std::string& path);

/// A device's key in the store: its MAC as text, or its address for a device without one.
std::string CampaignDeviceKey(const CampaignDevice& device);

/// A device's result as the reports say it: "done", "failed: <message>", "not back", "not
/// started", "not found".
std::string CampaignResultText(const CampaignOutcome& outcome);

/// The waves a campaign of `count` devices runs in, `wave` at a time.
std::size_t CampaignWaveCount(std::size_t count, std::size_t wave);

/// The name a campaign has in the store unless it is given one, whichever front end runs it:
/// the file's name without its folder.
std::string DefaultCampaignName(const std::string& firmwarePath);

/// "Campaign stopped: 2 failed, more than the 1 allowed": why no new device started.
std::string CampaignStoppedText(std::size_t failed, int allowed);

/// What a resumed campaign would do with each device: the steps recorded for it (see
/// Store::CampaignState) read as the engine reads them.
enum class CampaignPlan { Send, LookFor, Done };
CampaignPlan PlanForStep(const CampaignStep* last);

/// Why the campaign `name` can't resume with the file of `sha256`, or empty: its steps were
/// recorded with another file.
std::string CampaignFileRefusal(const std::string& name, const std::vector<CampaignStep>& steps,
                                const std::string& sha256);

/// Keeps two runs of one campaign on one store apart: held while the run lasts, let go when the
/// process ends however it ends.
class CampaignLock {
  public:
    CampaignLock() = default;
    ~CampaignLock();
    CampaignLock(const CampaignLock&) = delete;
    CampaignLock& operator=(const CampaignLock&) = delete;
    /// False when another run of campaign `name` on the store file `storePath` holds it. A
    /// store that is no file (a server) or a lock that can't be made hold nothing back.
    bool Take(const std::string& storePath, const std::string& name);

  private:
    int m_fd = -1;
};

}  // namespace vantrel
