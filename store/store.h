// The memory of scans and jobs: what the front ends may record and ask, whatever keeps it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

/// One device as a scan saw it, every field as the list shows it (UTF-8, the device's own bytes:
/// a reader shows them through the same rules as fresh ones).
struct SeenDevice {
    std::string key;  // the MAC, or the address of a device that sent none
    std::string mac;  // empty for a device without MAC
    std::string address, name, type, localIp;
};

struct ScanRecord {
    std::int64_t startedMs = 0, endedMs = 0;  // milliseconds since 1970, UTC
    std::string program, user, host;
    /// The networks searched: each interface's that had a worker ("10.77.2.0/24"), and the
    /// blocks, ranges and addresses asked by unicast ("10.88.0.0/16", "10.71.3.10/32"). Kept
    /// once per scan; a device's timeline spans the scans whose networks held it.
    std::vector<std::string> interfaces, targets;
    int seconds = 0;
    /// Empty for a store of one computer; the site of a shared store.
    std::string site;
};

/// One job on one device: a reboot, a set-address (single, plan row or sequence row) or an
/// upload.
struct JobRecord {
    std::int64_t timeMs = 0;
    std::string program, user, host;
    std::string command;  // "reboot", "set-ip", "upload"
    std::string mac, address;
    /// set-ip: the new configuration, empty texts with `dhcp`.
    std::string newAddress, mask, gateway;
    bool dhcp = false;
    /// upload: the file's name, size and SHA-256 (hex); size -1 when unknown.
    std::string firmwareName;
    std::int64_t firmwareSize = -1;
    std::string firmwareSha256;
    std::string result;   // "ok", "sent" (a reboot: devices acknowledge none), "no answer", "error"
    std::string message;  // the text the user was shown
    std::int64_t durationMs = 0;
    std::string site;
    /// Read back only: the key of the device the job reached (by MAC, or the holder of its
    /// address at its time); empty when no device is known there.
    std::string device;
};

/// A line of the journal: a scan or a job. A scan's result is "ok", or "heard nothing" for one
/// that heard no device where devices had answered before (a firewall, a scan too short).
struct JournalEntry {
    std::int64_t timeMs = 0;
    std::string program, user, host, command, mac, address, result, message;
    std::optional<std::int64_t> devices;  // scans only
    std::string site;
    std::int64_t scanId = 0;  // scans only: what `scan --compare scan:ID` names
};

/// A remembered scan, as a comparison names it, and the devices it saw.
struct PastScan {
    std::int64_t id = 0, startedMs = 0;
    std::string program, user, host, site;
    std::vector<SeenDevice> devices;
};

struct InventoryEntry {
    std::string key, mac, name, type, address, localIp;
    std::int64_t firstSeenMs = 0, lastSeenMs = 0;
    std::string lastJob, lastResult;  // empty when no job named the device
    std::string site;                 // a device seen at two sites is an entry at each
};

/// One stretch of a device's life with the same address, name, type and interface.
struct DeviceSpan {
    std::string key, mac, address, name, type, localIp;
    std::int64_t firstSeenMs = 0, lastSeenMs = 0;
    std::string site;
};

struct DeviceHistory {
    std::vector<DeviceSpan> spans;  // by first seen
    std::vector<JobRecord> jobs;    // by time
};

/// One step of one device in a firmware campaign, recorded the moment it happens so that a
/// campaign cut off at any point resumes from what really happened.
struct CampaignStep {
    std::string campaign;  // the campaign's name
    std::string key;       // the MAC, or the address of a device without one
    std::string mac, address;
    std::string firmwareSha256;  // hex, of the file the campaign sends
    /// "uploading", "uploaded", "done", "failed", "not back" or "not started"; only "done"
    /// lets a resumed campaign skip the device.
    std::string state;
    std::string message;  // the failure's text, or a note ("answered from 10.0.0.7")
    std::int64_t timeMs = 0;
    std::int64_t uploadMs = -1, backMs = -1;  // -1: not (yet) measured
    std::string site;
};

/// A job queued for a site's agent: what to do, to which device, and how it went.
struct QueuedJob {
    std::int64_t id = 0;
    std::string site;
    std::string command;       // "reboot", "set-ip", "upload", "campaign"
    std::string mac, address;  // the target: by MAC (broadcast) or by address; none for a campaign
    /// set-ip: the new configuration, empty texts with `dhcp`.
    std::string newAddress, mask, gateway;
    bool dhcp = false;
    /// upload, campaign: the file's name and SHA-256 (hex); its bytes are kept once per SHA-256.
    std::string firmwareName, firmwareSha256;
    std::int64_t firmwareSize = -1;
    /// campaign: its devices and options, a JSON object the front end writes and reads.
    std::string parameters;
    std::string queuedBy;  // user@host
    std::string state;     // "queued", "running", "done", "failed", "interrupted"
    std::string agentHost, message;
    std::int64_t queuedMs = 0, startedMs = 0, endedMs = 0;  // 0: not yet
};

/// The largest firmware file a queued upload may carry.
inline constexpr std::int64_t MAX_QUEUED_FIRMWARE_BYTES = 64LL * 1024 * 1024;

class Store {
  public:
    virtual ~Store() = default;
    /// The file or server, for messages and the About box.
    virtual std::string Where() const = 0;
    /// A store that is read and never written (one written by a newer Vantrel).
    virtual bool ReadOnly() const = 0;
    /// A scan and what it saw, in one transaction. False with a sentence in `*problem`.
    virtual bool RecordScan(const ScanRecord& scan, std::span<const SeenDevice> devices,
                            std::string* problem) = 0;
    virtual bool RecordJob(const JobRecord& job, std::string* problem) = 0;
    /// Scans and jobs from `sinceMs` on, oldest first.
    virtual std::vector<JournalEntry> Journal(std::int64_t sinceMs, std::string* problem) = 0;
    /// Every device ever seen, by key; its last job by MAC, or by an address it held then.
    virtual std::vector<InventoryEntry> Inventory(std::string* problem) = 0;
    /// A device by its MAC (`byMac`), or every device that had the address; the jobs that named
    /// each by MAC, and those sent to an address while the device held it.
    virtual DeviceHistory History(std::string_view macOrAddress, bool byMac,
                                  std::string* problem) = 0;
    /// The last recorded scan at `site` (empty on a store of one computer: sites may search
    /// networks of the same numbers) that searched any of the networks `interfaces` and
    /// `targets` name (see ScanRecord) and heard a device; with `scanId` that scan instead.
    /// Its devices on the networks both searched: a device of a network this scan does not
    /// search is not missing from it. Nothing when there is none (`*problem` says why when
    /// `scanId` names none).
    virtual std::optional<PastScan> LastScan(std::span<const std::string> interfaces,
                                             std::span<const std::string> targets,
                                             std::string_view site, std::int64_t scanId,
                                             std::string* problem) = 0;
    /// Forgets what happened before `beforeMs`: the scans started before it, the sightings that
    /// ended before it (one that goes on begins at the first scan kept that searched its
    /// network) and the jobs; campaign steps stay, for a campaign to resume. In one transaction;
    /// `*done` says how much went.
    virtual bool Prune(std::int64_t beforeMs, std::string* done, std::string* problem) = 0;
    /// Appends a campaign step, in a transaction of its own.
    virtual bool RecordCampaignStep(const CampaignStep& step, std::string* problem) = 0;
    /// The last step recorded for each device of the campaign named `campaign`, by key.
    virtual std::vector<CampaignStep> CampaignState(std::string_view campaign,
                                                    std::string* problem) = 0;

    // The job queue of a shared store; a store of one computer has none (false, 0 or nothing,
    // with the reason in `*problem`).

    /// Queues `job` (its id, state and times are the store's); an upload's or campaign's `firmware`
    /// bytes (SHA-256 `job.firmwareSha256`) are kept once per digest. The id, or 0.
    virtual std::int64_t QueueJob(const QueuedJob& job, std::string_view firmware,
                                  std::string* problem);
    /// The jobs of `site` (every site the caller may see when empty), newest first, at most
    /// `limit`. Jobs whose agent's lease ran out are marked interrupted first.
    virtual std::vector<QueuedJob> QueuedJobs(std::string_view site, int limit,
                                              std::string* problem);
    /// The oldest queued job of `site`, taken for `agentHost` with a lease of `leaseSeconds`:
    /// two agents never take the same job. Nothing when none waits.
    virtual std::optional<QueuedJob> TakeJob(std::string_view site, std::string_view agentHost,
                                             int leaseSeconds, std::string* problem);
    /// Keeps a running job's lease; false when it is no longer this agent's to finish.
    virtual bool RenewLease(std::int64_t id, int leaseSeconds, std::string* problem);
    /// Ends a running job as "done", "failed" or "interrupted" (stopped in the middle), with
    /// the message the console would show.
    virtual bool FinishJob(std::int64_t id, const std::string& state, const std::string& message,
                           std::string* problem);
    /// The bytes kept for a SHA-256; empty with `*problem` when there are none.
    virtual std::string Firmware(const std::string& sha256, std::string* problem);
    /// Waits up to `timeoutMs` for a job queued for `site`: true as soon as one is announced,
    /// false on time-out (a caller then looks anyway: an announcement may be lost).
    virtual bool WaitForJob(std::string_view site, int timeoutMs, std::string* problem);
    /// The site's agent is alive on `host`.
    virtual bool Heartbeat(std::string_view site, std::string_view host, std::string* problem);
};

/// A site of a shared store, with its agent's last heartbeat and last recorded scan.
struct SiteEntry {
    std::string name, agentRole;
    std::optional<std::int64_t> heartbeatMs, lastScanMs;
    std::string heartbeatHost;
};

/// A place that names a shared store on a server (a libpq URI) rather than a file.
bool IsSharedStorePlace(std::string_view where);
/// Why `name` can't name a site (it becomes part of the agent's role name), or empty: 1 to 40
/// of a-z, 0-9 and _, starting with a letter.
std::string SiteNameProblem(std::string_view name);
/// The shared store's administration, for whoever owns its database: its schema and roles made
/// or brought up to date (safe twice, and from two hosts at once); a site and its agent's login
/// role `vantrel_agent_<name>` (no password: the administrator gives it one, or a
/// certificate). False with a one-line `*problem`; `*done` says what was done.
bool InitSharedStore(std::string_view where, std::string* done, std::string* problem);
bool AddSharedSite(std::string_view where, const std::string& name, std::string* done,
                   std::string* problem);
/// The sites the caller may see, by name.
std::vector<SiteEntry> SharedSites(std::string_view where, std::string* problem);

/// Opens or creates the store at `where` (a file path). nullptr with a one-line `*problem` when
/// there is none to use; a store with a non-empty `*problem` when it is used with a notice (a
/// junk file moved aside, a newer store opened read-only).
std::unique_ptr<Store> OpenStore(std::string_view where, std::string* problem);

/// False in a build without a driver for files (the Windows build): it remembers nothing.
bool StoreAvailable();

/// $VANTREL_STORE, else $XDG_DATA_HOME/vantrel/inventory.db (~/.local/share when unset; on
/// Windows %LOCALAPPDATA%\Vantrel\inventory.db). Empty when no home is known.
std::string DefaultStorePath();

/// Who and where, as a record names them.
std::string CurrentUserName();
std::string CurrentHostName();
/// Milliseconds since 1970, UTC.
std::int64_t NowMs();

}  // namespace vantrel
