// The SQLite driver: one file, WAL, numbered migrations, sightings kept as intervals of scans.
#include "store/sqlite/sqlite_store.h"

#include <sqlite3.h>

#ifndef _WIN32
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/scan_scope.h"

namespace vantrel {
namespace {

bool InsertScanNetworks(sqlite3* db, std::int64_t scanId, std::span<const ScanNetwork> networks);

// Each entry takes the schema from the version before it to its own number (index + 1). Only
// ever append: a store written by this build is read by every later one.
constexpr const char* MIGRATIONS[] = {
    R"(
    CREATE TABLE scans(
        id INTEGER PRIMARY KEY,
        site TEXT NOT NULL DEFAULT '',
        started_ms INTEGER NOT NULL, ended_ms INTEGER NOT NULL,
        program TEXT NOT NULL, user TEXT NOT NULL, host TEXT NOT NULL,
        scope TEXT NOT NULL, interfaces TEXT NOT NULL, targets TEXT NOT NULL,
        seconds INTEGER NOT NULL, devices INTEGER NOT NULL);
    CREATE INDEX scans_scope ON scans(scope, id);
    CREATE INDEX scans_started ON scans(started_ms);
    -- A device seen unchanged by consecutive scans of the same networks is one row: the first
    -- and the last of those scans.
    CREATE TABLE sightings(
        id INTEGER PRIMARY KEY,
        site TEXT NOT NULL DEFAULT '',
        device TEXT NOT NULL, mac TEXT NOT NULL, address TEXT NOT NULL, name TEXT NOT NULL,
        type TEXT NOT NULL, local_ip TEXT NOT NULL, scope TEXT NOT NULL,
        first_scan INTEGER NOT NULL REFERENCES scans(id),
        last_scan INTEGER NOT NULL REFERENCES scans(id));
    -- Neither index holds last_scan: an unchanged device's update then rewrites its row only.
    CREATE INDEX sightings_device ON sightings(device);
    CREATE INDEX sightings_scope ON sightings(scope);
    CREATE INDEX sightings_address ON sightings(address);
    CREATE TABLE jobs(
        id INTEGER PRIMARY KEY,
        site TEXT NOT NULL DEFAULT '',
        time_ms INTEGER NOT NULL, program TEXT NOT NULL, user TEXT NOT NULL, host TEXT NOT NULL,
        command TEXT NOT NULL, mac TEXT NOT NULL, address TEXT NOT NULL,
        new_address TEXT NOT NULL, mask TEXT NOT NULL, gateway TEXT NOT NULL,
        dhcp INTEGER NOT NULL, firmware_name TEXT NOT NULL, firmware_size INTEGER NOT NULL,
        firmware_sha256 TEXT NOT NULL, result TEXT NOT NULL, message TEXT NOT NULL,
        duration_ms INTEGER NOT NULL);
    CREATE INDEX jobs_mac ON jobs(mac);
    CREATE INDEX jobs_address ON jobs(address);
    CREATE INDEX jobs_time ON jobs(time_ms);
    )",
    // Campaigns: every step of every device appended, never updated, so that a writer killed
    // between two steps leaves the last one it finished.
    R"(
    CREATE TABLE campaign_steps(
        id INTEGER PRIMARY KEY,
        site TEXT NOT NULL DEFAULT '',
        campaign TEXT NOT NULL, device TEXT NOT NULL, mac TEXT NOT NULL, address TEXT NOT NULL,
        firmware_sha256 TEXT NOT NULL, state TEXT NOT NULL, message TEXT NOT NULL,
        time_ms INTEGER NOT NULL, upload_ms INTEGER NOT NULL, back_ms INTEGER NOT NULL);
    CREATE INDEX campaign_steps_campaign ON campaign_steps(campaign, device, id);
    )",
    // A scan's networks once per scan, as ranges of addresses (host order), no longer a text in
    // every sighting: a device's interval spans the scans that searched its network, whatever
    // else they searched. The texts of older rows are filled in by FillScanNetworks.
    R"(
    ALTER TABLE scans ADD COLUMN heard_nothing INTEGER NOT NULL DEFAULT 0;
    CREATE TABLE scan_networks(
        scan INTEGER NOT NULL REFERENCES scans(id),
        net_first INTEGER NOT NULL, net_last INTEGER NOT NULL, network TEXT NOT NULL,
        PRIMARY KEY (scan, net_first, net_last)) WITHOUT ROWID;
    ALTER TABLE sightings ADD COLUMN net_first INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE sightings ADD COLUMN net_last INTEGER NOT NULL DEFAULT 0;
    DROP INDEX sightings_scope;
    DROP INDEX scans_scope;
    -- A device's open row found at once however long its history: by device alone, every row
    -- it ever had was read for each scan, a fetch from all over the file for each.
    DROP INDEX sightings_device;
    CREATE INDEX sightings_open ON sightings(device, last_scan);
    )",
};
// Migrate runs MIGRATIONS[next - 1] for each next up to SQLITE_STORE_VERSION, so the two must move
// together: an entry added without raising the version, or the reverse, stops the build here.
static_assert(std::size(MIGRATIONS) == SQLITE_STORE_VERSION);

/// The schema version whose scans name their networks in scan_networks.
constexpr int SCAN_NETWORKS_VERSION = 3;

/// The writers of one store wait this long for each other before a write gives up: a writer
/// stopped in the middle (Ctrl-Z, a database browser holding its lock) holds no job back for
/// longer, and the others' records take a few milliseconds, a fleet's a tenth of a second.
constexpr int BUSY_TIMEOUT_MS = 1000;

std::string Reason(sqlite3* db);

/// A prepared statement: reset after each use, finalised once with its owner.
class Statement {
  public:
    // A statement that fails to prepare stays null instead of throwing. Bind then does nothing and
    // Step reports the failure, so callers check once, at Step or Run, and not after each
    // constructor.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            m_statement = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Valid() const { return m_statement != nullptr; }
    Statement& Bind(int index, const std::string& text) {
        if (m_statement) {
            sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        }
        return *this;
    }
    /// As Bind, without SQLite's copy: `text` must stay unchanged until the next Reset. For the
    /// loops that bind a device's fields thousands of times.
    Statement& BindKept(int index, const std::string& text) {
        if (m_statement) {
            sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_STATIC);
        }
        return *this;
    }
    Statement& Bind(int index, std::int64_t value) {
        if (m_statement) sqlite3_bind_int64(m_statement, index, value);
        return *this;
    }
    /// The next row: true while there is one; `*failed` set on an error.
    bool Step(bool* failed) {
        if (!m_statement) {
            *failed = true;
            return false;
        }
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW) return true;
        // Done: its read snapshot ends here, not when the statement is next used or finalised.
        if (rc == SQLITE_DONE) {
            sqlite3_reset(m_statement);
        } else {
            *failed = true;
        }
        return false;
    }
    /// Runs a statement that returns no rows; false on an error.
    bool Run() {
        bool failed = false;
        while (Step(&failed)) {
        }
        Reset();
        return !failed;
    }
    void Reset() {
        if (m_statement) {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
        }
    }
    std::string Text(int column) const {
        const unsigned char* text = sqlite3_column_text(m_statement, column);
        return text == nullptr
                   ? std::string()
                   : std::string(
                         reinterpret_cast<const char*>(text),
                         static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)));
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(m_statement, column); }
    bool IsNull(int column) const {
        return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
    }

  private:
    sqlite3_stmt* m_statement = nullptr;
};

bool InsertScanNetworks(sqlite3* db, std::int64_t scanId, std::span<const ScanNetwork> networks) {
    Statement insert(
        db, "INSERT INTO scan_networks(scan, net_first, net_last, network) VALUES (?,?,?,?)");
    for (const ScanNetwork& network : networks) {
        if (!insert.Bind(1, scanId)
                 .Bind(2, std::int64_t{network.first})
                 .Bind(3, std::int64_t{network.last})
                 .Bind(4, network.text)
                 .Run()) {
            return false;
        }
    }
    return true;
}

/// The scans of an older store named every interface's own address and every address asked, and
/// each sighting carried them all: each scan's networks into scan_networks, each sighting's
/// network from its first scan's, the long texts dropped.
bool FillScanNetworks(sqlite3* db) {
    bool failed = false;
    std::map<std::int64_t, std::vector<ScanNetwork>> networksOf;
    {
        Statement scans(db, "SELECT id, interfaces, targets FROM scans");
        Statement rename(db,
                         "UPDATE scans SET scope = '', interfaces = ?, targets = ? WHERE id = ?");
        std::vector<std::tuple<std::int64_t, std::string, std::string>> old;
        while (scans.Step(&failed)) old.emplace_back(scans.Int(0), scans.Text(1), scans.Text(2));
        for (const auto& [id, interfaces, targets] : old) {
            const std::vector<std::string> own = SplitTexts(interfaces),
                                           asked = SplitTexts(targets);
            std::vector<ScanNetwork>& networks = networksOf[id] = SearchedNetworks(own, asked);
            if (!InsertScanNetworks(db, id, networks) ||
                !rename.Bind(1, NetworkTexts(ScanNetworksOf(own, {})))
                     .Bind(2, NetworkTexts(ScanNetworksOf({}, asked)))
                     .Bind(3, id)
                     .Run()) {
                return false;
            }
        }
    }
    Statement rows(db, "SELECT id, address, local_ip, first_scan FROM sightings");
    Statement update(db,
                     "UPDATE sightings SET scope = '', net_first = ?, net_last = ? WHERE id = ?");
    std::vector<std::tuple<std::int64_t, std::string, std::string, std::int64_t>> old;
    while (rows.Step(&failed))
        old.emplace_back(rows.Int(0), rows.Text(1), rows.Text(2), rows.Int(3));
    for (const auto& [id, address, localIp, firstScan] : old) {
        const ScanNetwork network = DeviceNetwork(networksOf[firstScan], address, localIp);
        if (!update.Bind(1, std::int64_t{network.first})
                 .Bind(2, std::int64_t{network.last})
                 .Bind(3, id)
                 .Run()) {
            return false;
        }
    }
    // An older scan that saw nothing after others had seen devices could not hear.
    Statement deaf(db,
                   "UPDATE scans SET heard_nothing = 1 WHERE devices = 0 AND EXISTS (SELECT 1 "
                   "FROM sightings WHERE first_scan < scans.id AND site = scans.site)");
    return !failed && deaf.Run();
}

#ifdef _WIN32
/// A UTF-8 path (SQLite's, and the store's everywhere) as Windows' own wide path: the C
/// run-time's narrow calls would read it in the ANSI code page.
std::filesystem::path NativePath(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}
#endif

std::string LocalTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32] = {};
    std::strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &local);
    return text;
}

/// Creates the folders of `path` that are missing, each 0700: the store tells who did what. On
/// Windows a folder takes its parent's access list, and the default place (LOCALAPPDATA) is the
/// user's alone already.
void MakeFolders(const std::string& path) {
#ifdef _WIN32
    std::error_code ignored;  // a folder that can't be made shows as a file that can't be opened
    std::filesystem::create_directories(NativePath(path).parent_path(), ignored);
#else
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
#endif
}

/// MoveAside's reason when the name it was to take is taken.
constexpr const char* EXISTS = "a file of that name exists";

/// Moves a file that is no store out of the way, never over another file; false with the
/// reason when it can't be.
bool MoveAside(const std::string& from, const std::string& to, std::string* why) {
#ifdef _WIN32
    std::error_code error;
    if (std::filesystem::exists(NativePath(to), error)) {
        *why = EXISTS;
        return false;
    }
    std::filesystem::rename(NativePath(from), NativePath(to), error);
    if (error) *why = error.message();
    return !error;
#else
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL) {
        // A file system without the flag: the name is looked at first, under the folder's lock.
        if (access(to.c_str(), F_OK) == 0) {
            *why = EXISTS;
            return false;
        }
        if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    }
    *why = errno == EEXIST ? EXISTS : std::strerror(errno);
    return false;
#endif
}

/// The file a path names, as the junk's mover tells one file from the next.
struct FileIdentity {
    bool known = false;
    std::uint64_t device = 0, inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const std::string& path) {
    FileIdentity identity;
#ifndef _WIN32
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0) {
        identity = {true, static_cast<std::uint64_t>(status.st_dev),
                    static_cast<std::uint64_t>(status.st_ino)};
    }
#else
    (void)path;
#endif
    return identity;
}

/// Whether the file at `path` is no longer the one `prepared` names. A file that is gone was
/// there when it was prepared (found or made): another program moved it aside since.
bool Replaced(const std::string& path, const FileIdentity& prepared) {
    const FileIdentity now = IdentityOf(path);
#ifndef _WIN32
    if (!now.known) return true;
#endif
    return now != prepared;
}

/// The store's folder locked against the other programs that found the same junk file (one of
/// them moves it, the others then find its new store) or the same new file (one makes the
/// store, the others then open it). A lock on the folder, not on the file: closing a
/// descriptor of the store's own file would drop the locks SQLite holds on it for every
/// connection of this process. Waited for as long as a busy store is; released when it goes.
class FolderLock {
  public:
    explicit FolderLock(const std::string& path) {
#ifndef _WIN32
        const std::size_t slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        m_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Polled, not waited for: a program stopped while it holds the lock (Ctrl-Z) holds
        // no one else back for longer than a busy store would.
        for (int waited = 0; m_fd >= 0 && !m_held; waited += 5) {
            m_held = flock(m_fd, LOCK_EX | LOCK_NB) == 0;
            if (m_held || (errno != EWOULDBLOCK && errno != EINTR) || waited >= BUSY_TIMEOUT_MS) {
                break;
            }
            usleep(5000);
        }
#else
        (void)path;
        // There a store another program has open can't be renamed: a race ends in a refusal
        // to move it, never in a lost file.
        m_held = true;
#endif
    }
    bool Held() const { return m_held; }
    ~FolderLock() {
#ifndef _WIN32
        if (m_fd >= 0) close(m_fd);
#endif
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int m_fd = -1;
    bool m_held = false;
};

void RemoveFile(const std::string& path) {
#ifdef _WIN32
    std::error_code ignored;
    std::filesystem::remove(NativePath(path), ignored);
#else
    std::remove(path.c_str());
#endif
}

/// An opened file's connection; `readOnlyWhy` says why it is only read, empty when written.
struct Connection {
    sqlite3* db = nullptr;
    std::string readOnlyWhy;
    FileIdentity file;  // the file as it was found, for a move aside later
};

/// Changed: the file was moved or replaced while it was being opened (another program moving
/// junk aside): to be opened again.
enum class Opened { Store, NotAStore, Failed, Changed };

Opened OpenFile(const std::string& path, Connection* opened, std::string* problem);
/// Moves the junk at `path` aside if it is still the file `judged` (else false with `*why`
/// empty: another program moved it, and the file there now is its new store).
bool MoveJunkAside(const std::string& path, const FileIdentity& judged, std::string* aside,
                   std::string* why);
bool Damaged(int code);

class SqliteStore : public Store {
  public:
    SqliteStore(const Connection& opened, std::string path)
        : m_db(opened.db),
          m_path(std::move(path)),
          m_readOnly(!opened.readOnlyWhy.empty()),
          m_readOnlyWhy(opened.readOnlyWhy),
          m_file(opened.file) {}
    ~SqliteStore() override { sqlite3_close_v2(m_db); }

    std::string Where() const override { return m_path; }
    bool ReadOnly() const override { return m_readOnly; }

    bool RecordScan(const ScanRecord& scan, std::span<const SeenDevice> seen,
                    std::string* problem) override {
        if (!Writable(problem)) return false;
        const std::vector<SeenDevice> devices = DistinctSeenDevices(seen);
        const std::vector<ScanNetwork> networks = SearchedNetworks(scan.interfaces, scan.targets);
        if (!Exec("BEGIN IMMEDIATE")) return Failed(problem);
        bool failed = false;
        const bool heardNothing = devices.empty() && AnsweredBefore(scan.site, networks, &failed);
        if (failed) return RolledBack(problem);
        Statement insertScan(m_db,
                             "INSERT INTO scans(site, started_ms, ended_ms, program, user, host, "
                             "scope, interfaces, targets, seconds, devices, heard_nothing) "
                             "VALUES (?,?,?,?,?,?,'',?,?,?,?,?)");
        insertScan.Bind(1, scan.site)
            .Bind(2, scan.startedMs)
            .Bind(3, scan.endedMs)
            .Bind(4, scan.program)
            .Bind(5, scan.user)
            .Bind(6, scan.host)
            .Bind(7, NetworkTexts(ScanNetworksOf(scan.interfaces, {})))
            .Bind(8, NetworkTexts(ScanNetworksOf({}, scan.targets)))
            .Bind(9, std::int64_t{scan.seconds})
            .Bind(10, DeviceCount(devices))
            .Bind(11, std::int64_t{heardNothing ? 1 : 0});
        if (!insertScan.Run()) return RolledBack(problem);
        const std::int64_t scanId = sqlite3_last_insert_rowid(m_db);
        if (!InsertNetworks(scanId, networks)) return RolledBack(problem);
        // A scan that heard nothing where devices answered before is no fact about them: it
        // neither ends nor starts anyone's interval.
        if (heardNothing) return Commit() || RolledBack(problem);
        // Per network a device answered in, the scan before this one that searched it: a device
        // seen unchanged there grows its row, one missed by it starts a new one.
        Statement previous(m_db,
                           "SELECT n.scan FROM scan_networks n JOIN scans s ON s.id = n.scan "
                           "WHERE n.scan < ?1 AND n.net_first <= ?2 AND n.net_last >= ?3 AND "
                           "s.site = ?4 AND s.heard_nothing = 0 ORDER BY n.scan DESC LIMIT 1");
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::int64_t> previousOf;
        const auto previousScan = [&](const ScanNetwork& network) {
            const auto [at, added] = previousOf.try_emplace({network.first, network.last}, -1);
            if (added) {
                previous.Bind(1, scanId)
                    .Bind(2, std::int64_t{network.first})
                    .Bind(3, std::int64_t{network.last})
                    .Bind(4, scan.site);
                if (previous.Step(&failed)) at->second = previous.Int(0);
                previous.Reset();
            }
            return at->second;
        };
        // By device, whatever the planner guesses: a site whose devices all still have their
        // factory address would otherwise make each update read every row of that address.
        // Looked up first, then extended by rowid: an UPDATE whose WHERE may match several
        // rows gathers their rowids in a temporary b-tree before it writes (the foreign keys
        // rule out its one-pass form), and that b-tree, made and dropped for every device, cost
        // more than the rest of the device's record together.
        Statement unchanged(m_db,
                            "SELECT id FROM sightings INDEXED BY sightings_open WHERE "
                            "device = ?1 AND last_scan = ?2 AND site = ?3 AND address = ?4 AND "
                            "name = ?5 AND type = ?6 AND local_ip = ?7 AND mac = ?8");
        Statement extend(m_db, "UPDATE sightings SET last_scan = ?1 WHERE id = ?2");
        Statement insert(m_db,
                         "INSERT INTO sightings(site, device, mac, address, name, type, local_ip, "
                         "scope, first_scan, last_scan, net_first, net_last) "
                         "VALUES (?,?,?,?,?,?,?,'',?,?,?,?)");
        std::vector<std::int64_t> rows;
        for (const SeenDevice& device : devices) {
            const ScanNetwork network = DeviceNetwork(networks, device.address, device.localIp);
            const std::int64_t previousId = previousScan(network);
            if (failed) return RolledBack(problem);
            rows.clear();
            if (previousId >= 0) {
                unchanged.BindKept(1, device.key)
                    .Bind(2, previousId)
                    .BindKept(3, scan.site)
                    .BindKept(4, device.address)
                    .BindKept(5, device.name)
                    .BindKept(6, device.type)
                    .BindKept(7, device.localIp)
                    .BindKept(8, device.mac);
                while (unchanged.Step(&failed)) rows.push_back(unchanged.Int(0));
                unchanged.Reset();
                if (failed) return RolledBack(problem);
            }
            for (const std::int64_t row : rows) {
                if (!extend.Bind(1, scanId).Bind(2, row).Run()) return RolledBack(problem);
            }
            if (!rows.empty()) continue;
            insert.BindKept(1, scan.site)
                .BindKept(2, device.key)
                .BindKept(3, device.mac)
                .BindKept(4, device.address)
                .BindKept(5, device.name)
                .BindKept(6, device.type)
                .BindKept(7, device.localIp)
                .Bind(8, scanId)
                .Bind(9, scanId)
                .Bind(10, std::int64_t{network.first})
                .Bind(11, std::int64_t{network.last});
            if (!insert.Run()) return RolledBack(problem);
        }
        if (!Commit()) return RolledBack(problem);
        return true;
    }

    // A single INSERT outside BEGIN is a transaction of its own, so a failure leaves nothing to
    // roll back.
    bool RecordJob(const JobRecord& job, std::string* problem) override {
        if (!Writable(problem)) return false;
        Statement insert(m_db,
                         "INSERT INTO jobs(site, time_ms, program, user, host, command, mac, "
                         "address, new_address, mask, gateway, dhcp, firmware_name, "
                         "firmware_size, firmware_sha256, result, message, duration_ms) "
                         "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        insert.Bind(1, job.site)
            .Bind(2, job.timeMs)
            .Bind(3, job.program)
            .Bind(4, job.user)
            .Bind(5, job.host)
            .Bind(6, job.command)
            .Bind(7, job.mac)
            .Bind(8, job.address)
            .Bind(9, job.newAddress)
            .Bind(10, job.mask)
            .Bind(11, job.gateway)
            .Bind(12, std::int64_t{job.dhcp ? 1 : 0})
            .Bind(13, job.firmwareName)
            .Bind(14, job.firmwareSize)
            .Bind(15, job.firmwareSha256)
            .Bind(16, job.result)
            .Bind(17, job.message)
            .Bind(18, job.durationMs);
        if (!insert.Run()) return Failed(problem);
        return true;
    }

    bool RecordCampaignStep(const CampaignStep& step, std::string* problem) override {
        if (!Writable(problem)) return false;
        Statement insert(m_db,
                         "INSERT INTO campaign_steps(site, campaign, device, mac, address, "
                         "firmware_sha256, state, message, time_ms, upload_ms, back_ms) "
                         "VALUES (?,?,?,?,?,?,?,?,?,?,?)");
        insert.Bind(1, step.site)
            .Bind(2, step.campaign)
            .Bind(3, step.key)
            .Bind(4, step.mac)
            .Bind(5, step.address)
            .Bind(6, step.firmwareSha256)
            .Bind(7, step.state)
            .Bind(8, step.message)
            .Bind(9, step.timeMs)
            .Bind(10, step.uploadMs)
            .Bind(11, step.backMs);
        if (!insert.Run()) return Failed(problem);
        return true;
    }

    std::vector<CampaignStep> CampaignState(std::string_view campaign,
                                            std::string* problem) override {
        // SQLite takes the other columns from the row holding max(id): each device's last step.
        Statement query(m_db,
                        "SELECT site, campaign, device, mac, address, firmware_sha256, state, "
                        "message, time_ms, upload_ms, back_ms, max(id) FROM campaign_steps "
                        "WHERE campaign = ? GROUP BY device ORDER BY device");
        query.Bind(1, std::string(campaign));
        std::vector<CampaignStep> steps;
        bool failed = false;
        while (query.Step(&failed)) {
            CampaignStep step;
            step.site = query.Text(0);
            step.campaign = query.Text(1);
            step.key = query.Text(2);
            step.mac = query.Text(3);
            step.address = query.Text(4);
            step.firmwareSha256 = query.Text(5);
            step.state = query.Text(6);
            step.message = query.Text(7);
            step.timeMs = query.Int(8);
            step.uploadMs = query.Int(9);
            step.backMs = query.Int(10);
            steps.push_back(std::move(step));
        }
        if (failed) Failed(problem);
        return steps;
    }

    std::vector<JournalEntry> Journal(std::int64_t sinceMs, std::string* problem) override {
        Statement query(m_db,
                        "SELECT started_ms, program, user, host, 'scan', '', '', CASE "
                        "heard_nothing WHEN 0 THEN 'ok' ELSE 'heard nothing' END, '', "
                        "devices, 0 AS kind, id, site FROM scans WHERE started_ms >= ?1 "
                        "UNION ALL SELECT time_ms, program, user, host, command, mac, address, "
                        "result, message, NULL, 1, id, site FROM jobs WHERE time_ms >= ?1 "
                        "ORDER BY 1, 11, 12");
        query.Bind(1, sinceMs);
        std::vector<JournalEntry> entries;
        bool failed = false;
        while (query.Step(&failed)) {
            JournalEntry entry{query.Int(0),  query.Text(1), query.Text(2), query.Text(3),
                               query.Text(4), query.Text(5), query.Text(6), query.Text(7),
                               query.Text(8), std::nullopt,  query.Text(12)};
            if (!query.IsNull(9)) {
                entry.devices = query.Int(9);
                entry.scanId = query.Int(11);
            }
            entries.push_back(std::move(entry));
        }
        if (failed) Failed(problem);
        return entries;
    }

    std::vector<InventoryEntry> Inventory(std::string* problem) override {
        // One pass over each table, joined here: per device its latest row and its first scan,
        // and per device the last job that named its MAC or an address it held then.
        bool failed = false;
        std::unordered_map<std::int64_t, std::int64_t> scanTimes;
        Statement scans(m_db, "SELECT id, started_ms FROM scans");
        while (scans.Step(&failed)) scanTimes[scans.Int(0)] = scans.Int(1);
        struct Job {
            std::string mac, address, site, command, result;
            std::int64_t timeMs;
        };
        // The order of the jobs table: a later row is a later job.
        std::vector<Job> jobs;
        std::set<std::string> jobAddresses;
        Statement jobRows(
            m_db,
            "SELECT mac, address, site, command, result, time_ms FROM jobs ORDER BY time_ms, id");
        while (jobRows.Step(&failed)) {
            jobs.push_back({jobRows.Text(0), jobRows.Text(1), jobRows.Text(2), jobRows.Text(3),
                            jobRows.Text(4), jobRows.Int(5)});
            if (jobs.back().mac.empty()) jobAddresses.insert(jobs.back().address);
        }
        // In the table's order, gathered per device here: sorting every row of a long history
        // by device cost more than reading them.
        Statement rows(m_db,
                       "SELECT device, mac, name, type, address, local_ip, first_scan, last_scan, "
                       "site, id FROM sightings");
        std::vector<InventoryEntry> entries;
        std::vector<std::pair<std::int64_t, std::int64_t>> latest;  // per entry: last scan, row
        std::unordered_map<std::string, std::size_t> entryOf;       // by site, a NUL, device
        std::vector<AddressSpan> spans;
        while (rows.Step(&failed)) {
            const std::int64_t firstScan = rows.Int(6), lastScan = rows.Int(7);
            const std::int64_t firstMs = scanTimes[firstScan], lastMs = scanTimes[lastScan];
            std::string device = rows.Text(0);
            const auto [at, added] =
                entryOf.try_emplace(rows.Text(8) + '\0' + device, entries.size());
            if (added) {
                entries.push_back(
                    {std::move(device), "", "", "", "", "", firstMs, 0, "", "", rows.Text(8)});
                latest.emplace_back(-1, -1);
            }
            InventoryEntry& entry = entries[at->second];
            entry.firstSeenMs = std::min(entry.firstSeenMs, firstMs);
            // The latest row: of the last scan, the last recorded.
            if (const std::pair<std::int64_t, std::int64_t> order{lastScan, rows.Int(9)};
                order > latest[at->second]) {
                latest[at->second] = order;
                entry.mac = rows.Text(1);
                entry.name = rows.Text(2);
                entry.type = rows.Text(3);
                entry.address = rows.Text(4);
                entry.localIp = rows.Text(5);
                entry.lastSeenMs = lastMs;
            }
            if (jobAddresses.count(rows.Text(4)) != 0) {
                spans.push_back({entry.site, entry.key, rows.Text(4), firstMs, lastMs});
            }
        }
        std::map<std::pair<std::string, std::string>, std::size_t> lastJob;  // site, device
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const Job& job = jobs[i];
            const std::string device =
                job.mac.empty() ? AddressHolder(spans, job.site, job.address, job.timeMs) : job.mac;
            if (!device.empty()) lastJob[{job.site, device}] = i;
        }
        for (InventoryEntry& entry : entries) {
            if (const auto last = lastJob.find({entry.site, entry.key}); last != lastJob.end()) {
                entry.lastJob = jobs[last->second].command;
                entry.lastResult = jobs[last->second].result;
            }
        }
        std::sort(entries.begin(), entries.end(),
                  [](const InventoryEntry& a, const InventoryEntry& b) {
                      return std::tie(a.key, a.site) < std::tie(b.key, b.site);
                  });
        if (failed) Failed(problem);
        return entries;
    }

    DeviceHistory History(std::string_view macOrAddress, bool byMac,
                          std::string* problem) override {
        DeviceHistory history;
        const std::string wanted(macOrAddress);
        bool failed = false;
        std::set<std::string> keys;
        if (byMac) {
            keys.insert(wanted);
        } else {
            Statement devices(m_db, "SELECT DISTINCT device FROM sightings WHERE address = ?");
            devices.Bind(1, wanted);
            while (devices.Step(&failed)) keys.insert(devices.Text(0));
        }
        constexpr const char* SPANS =
            "SELECT s.device, s.mac, s.address, s.name, s.type, s.local_ip, f.started_ms, "
            "l.started_ms, s.site FROM sightings s JOIN scans f ON f.id = s.first_scan JOIN "
            "scans l ON l.id = s.last_scan WHERE ";
        Statement spans(m_db,
                        (std::string(SPANS) + "s.device = ? ORDER BY s.first_scan, s.id").c_str());
        std::set<std::string> addresses;
        if (!byMac) addresses.insert(wanted);
        for (const std::string& key : keys) {
            spans.Bind(1, key);
            while (spans.Step(&failed)) {
                history.spans.push_back({spans.Text(0), spans.Text(1), spans.Text(2), spans.Text(3),
                                         spans.Text(4), spans.Text(5), spans.Int(6), spans.Int(7),
                                         spans.Text(8)});
                addresses.insert(history.spans.back().address);
            }
            spans.Reset();
        }
        std::stable_sort(
            history.spans.begin(), history.spans.end(),
            [](const DeviceSpan& a, const DeviceSpan& b) { return a.firstSeenMs < b.firstSeenMs; });
        constexpr const char* JOB =
            "SELECT time_ms, program, user, host, command, mac, address, new_address, mask, "
            "gateway, dhcp, firmware_name, firmware_size, firmware_sha256, result, message, "
            "duration_ms, site FROM jobs WHERE ";
        const auto take = [&](Statement& job,
                              const std::function<std::string(const JobRecord&)>& deviceOf) {
            while (job.Step(&failed)) {
                JobRecord record{job.Int(0),  job.Text(1),  job.Text(2),      job.Text(3),
                                 job.Text(4), job.Text(5),  job.Text(6),      job.Text(7),
                                 job.Text(8), job.Text(9),  job.Int(10) != 0, job.Text(11),
                                 job.Int(12), job.Text(13), job.Text(14),     job.Text(15),
                                 job.Int(16), job.Text(17), std::string()};
                record.device = deviceOf(record);
                if (keys.count(record.device) != 0 ||
                    (record.device.empty() && record.address == wanted && !byMac)) {
                    history.jobs.push_back(std::move(record));
                }
            }
            job.Reset();
        };
        // The jobs that named a device by MAC, and those sent to an address while it held it.
        Statement byMacJobs(m_db, (std::string(JOB) + "mac = ?").c_str());
        for (const std::string& key : keys) {
            byMacJobs.Bind(1, key);
            take(byMacJobs, [](const JobRecord& job) { return job.mac; });
        }
        Statement holders(m_db, (std::string(SPANS) + "s.address = ?").c_str());
        Statement byAddressJobs(m_db, (std::string(JOB) + "mac = '' AND address = ?").c_str());
        for (const std::string& address : addresses) {
            std::vector<AddressSpan> there;
            holders.Bind(1, address);
            while (holders.Step(&failed)) {
                there.push_back({holders.Text(8), holders.Text(0), holders.Text(2), holders.Int(6),
                                 holders.Int(7)});
            }
            holders.Reset();
            byAddressJobs.Bind(1, address);
            take(byAddressJobs, [&there](const JobRecord& job) {
                return AddressHolder(there, job.site, job.address, job.timeMs);
            });
        }
        std::stable_sort(
            history.jobs.begin(), history.jobs.end(),
            [](const JobRecord& a, const JobRecord& b) { return a.timeMs < b.timeMs; });
        if (failed) Failed(problem);
        return history;
    }

    std::optional<PastScan> LastScan(std::span<const std::string> interfaces,
                                     std::span<const std::string> targets, std::string_view site,
                                     std::int64_t scanId, std::string* problem) override {
        const std::vector<ScanNetwork> networks = SearchedNetworks(interfaces, targets);
        bool failed = false;
        std::int64_t id = scanId;
        if (id <= 0) {
            // The last scan that heard a device and searched any of these networks.
            id = -1;
            Statement last(m_db,
                           "SELECT n.scan FROM scan_networks n JOIN scans s ON s.id = n.scan "
                           "WHERE n.net_first <= ?1 AND n.net_last >= ?2 AND s.site = ?3 AND "
                           "s.heard_nothing = 0 ORDER BY n.scan DESC LIMIT 1");
            for (const ScanNetwork& network : networks) {
                last.Bind(1, std::int64_t{network.last})
                    .Bind(2, std::int64_t{network.first})
                    .Bind(3, std::string(site));
                if (last.Step(&failed)) id = std::max(id, last.Int(0));
                last.Reset();
            }
            if (id < 0) {
                if (failed) Failed(problem);
                return std::nullopt;
            }
        }
        Statement scan(m_db,
                       "SELECT id, started_ms, program, user, host, site FROM scans WHERE id = ? "
                       "AND site = ?");
        scan.Bind(1, id).Bind(2, std::string(site));
        if (!scan.Step(&failed)) {
            if (failed) {
                Failed(problem);
            } else if (scanId > 0) {
                *problem = "no scan " + std::to_string(scanId) + " is remembered in " + m_path;
            }
            return std::nullopt;
        }
        PastScan past{scan.Int(0),  scan.Int(1), scan.Text(2), scan.Text(3), scan.Text(4),
                      scan.Text(5), {}};
        std::vector<ScanNetwork> searched;
        Statement own(m_db, "SELECT net_first, net_last FROM scan_networks WHERE scan = ?");
        own.Bind(1, id);
        while (own.Step(&failed)) {
            searched.push_back({static_cast<std::uint32_t>(own.Int(0)),
                                static_cast<std::uint32_t>(own.Int(1)), ""});
        }
        Statement devices(m_db,
                          "SELECT device, mac, address, name, type, local_ip, net_first, net_last, "
                          "first_scan = ?2 OR last_scan = ?2 FROM sightings WHERE site = ?1 AND "
                          "last_scan >= ?2 AND first_scan <= ?2 ORDER BY id");
        devices.Bind(1, std::string(site)).Bind(2, id);
        std::vector<SeenDevice> seen;
        while (devices.Step(&failed)) {
            const ScanNetwork network{static_cast<std::uint32_t>(devices.Int(6)),
                                      static_cast<std::uint32_t>(devices.Int(7)), ""};
            if (!ComparedDevice(searched, networks, network, devices.Int(8) != 0)) continue;
            seen.push_back({devices.Text(0), devices.Text(1), devices.Text(2), devices.Text(3),
                            devices.Text(4), devices.Text(5)});
        }
        if (failed) {
            Failed(problem);
            return std::nullopt;
        }
        past.devices = DistinctSeenDevices(seen);
        return past;
    }

    bool Prune(std::int64_t beforeMs, std::string* done, std::string* problem) override {
        if (!Writable(problem)) return false;
        // The rows that name a scan go first, in this transaction: the foreign keys' own check
        // would read every sighting for each scan deleted (no index leads with either scan).
        Exec("PRAGMA foreign_keys = OFF");
        const bool pruned = PruneWithoutChecks(beforeMs, done, problem);
        Exec("PRAGMA foreign_keys = ON");
        return pruned;
    }

  private:
    bool PruneWithoutChecks(std::int64_t beforeMs, std::string* done, std::string* problem) {
        if (!Exec("BEGIN IMMEDIATE")) return Failed(problem);
        // The first scan kept: scans are numbered in the order they were recorded.
        Statement first(m_db,
                        "SELECT coalesce(min(id), (SELECT coalesce(max(id), 0) + 1 FROM scans)) "
                        "FROM scans WHERE started_ms >= ?");
        first.Bind(1, beforeMs);
        bool failed = false;
        if (!first.Step(&failed)) return RolledBack(problem);
        const std::int64_t kept = first.Int(0);
        first.Reset();
        std::int64_t counts[3] = {};
        const auto run = [&](const char* sql, std::int64_t value, std::int64_t* changed) {
            Statement statement(m_db, sql);
            statement.Bind(1, value);
            if (!statement.Run()) return false;
            if (changed != nullptr) *changed = sqlite3_changes(m_db);
            return true;
        };
        const bool ok =
            run("DELETE FROM sightings WHERE last_scan < ?", kept, &counts[1]) &&
            run("UPDATE sightings SET first_scan = coalesce((SELECT min(n.scan) FROM "
                "scan_networks n JOIN scans s ON s.id = n.scan WHERE n.scan >= ?1 AND "
                "n.net_first <= sightings.net_first AND n.net_last >= sightings.net_last AND "
                "s.site = sightings.site AND s.heard_nothing = 0 AND n.scan <= "
                "sightings.last_scan), last_scan) WHERE first_scan < ?1",
                kept, nullptr) &&
            run("DELETE FROM scan_networks WHERE scan < ?", kept, nullptr) &&
            run("DELETE FROM scans WHERE id < ?", kept, &counts[0]) &&
            run("DELETE FROM jobs WHERE time_ms < ?", beforeMs, &counts[2]);
        if (!ok || !Commit()) return RolledBack(problem);
        *done = m_path + ": " + PrunedText(counts[0], counts[1], counts[2]);
        // The pages freed are reused by later records; the file itself shrinks by a VACUUM,
        // which a prune of a large store would hold every writer back for.
        return true;
    }

    bool Exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == 0; }

    /// Every statement of the connection reset first: one left stepping keeps its read snapshot
    /// past the COMMIT, and while any connection reads from an old snapshot no checkpoint can
    /// move the log's pages into the file, so the log grows with every record for as long as
    /// another connection (the window's) keeps the store open.
    bool Commit() {
        for (sqlite3_stmt* statement = sqlite3_next_stmt(m_db, nullptr); statement != nullptr;
             statement = sqlite3_next_stmt(m_db, statement)) {
            if (sqlite3_stmt_busy(statement)) sqlite3_reset(statement);
        }
        return Exec("COMMIT");
    }

    /// Whether a device ever answered in one of `networks` at `site`.
    bool AnsweredBefore(const std::string& site, std::span<const ScanNetwork> networks,
                        bool* failed) {
        Statement any(m_db,
                      "SELECT 1 FROM sightings WHERE site = ? AND net_first >= ? AND net_last <= ? "
                      "LIMIT 1");
        for (const ScanNetwork& network : networks) {
            any.Bind(1, site)
                .Bind(2, std::int64_t{network.first})
                .Bind(3, std::int64_t{network.last});
            const bool found = any.Step(failed);
            any.Reset();
            if (found) return true;
        }
        return false;
    }

    bool InsertNetworks(std::int64_t scanId, std::span<const ScanNetwork> networks) {
        return InsertScanNetworks(m_db, scanId, networks);
    }

    bool Writable(std::string* problem) const {
        if (!m_readOnly) return true;
        *problem = m_readOnlyWhy;
        return false;
    }

    bool Failed(std::string* problem) {
        const int code = sqlite3_errcode(m_db);
        if (Damaged(code) && !m_readOnly) return StartAgain(problem);
        *problem = code == SQLITE_BUSY || code == SQLITE_LOCKED
                       ? "the store is busy: another program is writing to " + m_path
                       : m_path + ": " + Reason(m_db);
        return false;
    }

    /// A store found damaged while in use (pages lost where the open looked at none) is moved
    /// aside as junk found at the open is, and a new one takes its place: what fails now is
    /// lost, what comes after is kept. The damaged connection never writes again, nor
    /// checkpoints into the file moved aside.
    bool StartAgain(std::string* problem) {
        const std::string damage = sqlite3_errmsg(m_db);
        Exec("ROLLBACK");
        std::string aside, why;
        if (!MoveJunkAside(m_path, m_file, &aside, &why)) {
            *problem = m_path + ": " + damage +
                       (why.empty() ? std::string() : "; it can't be moved aside: " + why);
            return false;
        }
        Connection fresh;
        std::string opened;
        if (OpenFile(m_path, &fresh, &opened) != Opened::Store || !fresh.readOnlyWhy.empty()) {
            sqlite3_close_v2(fresh.db);
            *problem = m_path + " was damaged (" + damage + "): moved aside to " + aside +
                       "; no new store: " + opened;
            return false;
        }
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_close_v2(m_db);  // closed once the statements still held are finalised
        m_db = fresh.db;
        m_file = fresh.file;
        *problem = m_path + " was damaged (" + damage + "): moved aside to " + aside +
                   "; a new store started";
        return false;
    }

    bool RolledBack(std::string* problem) {
        // The message is taken first, because ROLLBACK would replace the error that led here.
        Failed(problem);
        // The result is ignored on purpose: after some errors SQLite has already rolled back by
        // itself, and this then fails without effect.
        Exec("ROLLBACK");
        return false;
    }

    sqlite3* m_db;
    std::string m_path;
    bool m_readOnly;
    std::string m_readOnlyWhy;
    FileIdentity m_file;
};

/// Runs `sql` on a connection of its own; false on an error.
bool Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

/// The first column of the first row of `sql` as a number; false with SQLite's code in `*code`.
bool ReadNumber(sqlite3* db, const char* sql, std::int64_t* value, int* code) {
    sqlite3_stmt* statement = nullptr;
    *code = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (*code == SQLITE_OK) {
        *code = sqlite3_step(statement);
        if (*code == SQLITE_ROW) {
            *value = sqlite3_column_int64(statement, 0);
            *code = SQLITE_OK;
        } else if (*code == SQLITE_DONE) {
            *value = 0;
            *code = SQLITE_OK;
        }
    }
    sqlite3_finalize(statement);
    return *code == SQLITE_OK;
}

bool Damaged(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

/// What a file holds, read without writing a byte of it.
struct Recognised {
    enum Kind { Empty, Ours, Junk, Foreign, Unreadable } kind = Unreadable;
    int version = 0;
    bool hasId = false;  // application_id already ours
    std::string why;     // Foreign, Unreadable: the reason
    int code = 0;        // Unreadable: SQLite's extended code
};

/// The stores written before the application id was set are known by their schema: these
/// versions, with the tables and columns only Vantrel's have.
constexpr int LAST_VERSION_WITHOUT_ID = 2;
constexpr const char* OLD_SCHEMA_CHECK =
    "SELECT (SELECT count(*) FROM pragma_table_info('sightings') WHERE name IN "
    "('device', 'first_scan', 'last_scan', 'local_ip')) + (SELECT count(*) FROM "
    "pragma_table_info('jobs') WHERE name IN ('firmware_sha256', 'new_address', 'dhcp')) + "
    "(SELECT count(*) FROM pragma_table_info('scans') WHERE name IN ('interfaces', 'targets'))";
constexpr std::int64_t OLD_SCHEMA_COLUMNS = 9;

Recognised RecogniseNow(sqlite3* db);

/// What the file holds, read in one read transaction: a program making or migrating it at the
/// same time is seen before or after, never half-way.
Recognised Recognise(sqlite3* db) {
    const bool own = sqlite3_get_autocommit(db) != 0 && Exec(db, "BEGIN");
    Recognised found = RecogniseNow(db);
    if (own) Exec(db, "COMMIT");
    return found;
}

Recognised RecogniseNow(sqlite3* db) {
    Recognised found;
    int code = 0;
    std::int64_t id = 0, version = 0, tables = 0;
    const bool read = ReadNumber(db, "PRAGMA application_id", &id, &code) &&
                      ReadNumber(db, "PRAGMA user_version", &version, &code) &&
                      ReadNumber(db, "SELECT count(*) FROM sqlite_master", &tables, &code);
    if (!read) {
        found.kind = Damaged(code) ? Recognised::Junk : Recognised::Unreadable;
        found.why = sqlite3_errmsg(db);
        found.code = sqlite3_extended_errcode(db);
        return found;
    }
    found.version = static_cast<int>(std::clamp<std::int64_t>(version, 0, 1 << 30));
    found.hasId = id == SQLITE_STORE_APPLICATION_ID;
    if (id != 0 && !found.hasId) {
        found.kind = Recognised::Foreign;
        found.why = "another program's database (application id " + std::to_string(id) + ")";
        return found;
    }
    if (!found.hasId && tables == 0 && version == 0) {
        found.kind = Recognised::Empty;
        return found;
    }
    if (!found.hasId) {
        std::int64_t columns = 0;
        const bool old = version >= 1 && version <= LAST_VERSION_WITHOUT_ID &&
                         ReadNumber(db, OLD_SCHEMA_CHECK, &columns, &code) &&
                         columns == OLD_SCHEMA_COLUMNS;
        if (!old) {
            if (Damaged(code)) {
                found.kind = Recognised::Junk;
                return found;
            }
            found.kind = Recognised::Foreign;
            found.why = "another program's database (tables that are not a Vantrel store's)";
            return found;
        }
    }
    // Pages of zeros where a table's first page should be: a crash or a disk that lost them.
    // Each table's root is read; a store whose root pages are whole still opens in a moment.
    sqlite3_stmt* names = nullptr;
    std::vector<std::string> roots;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &names,
                           nullptr) == SQLITE_OK) {
        while ((code = sqlite3_step(names)) == SQLITE_ROW) {
            roots.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(names, 0)));
        }
    }
    sqlite3_finalize(names);
    for (const std::string& table : roots) {
        std::int64_t ignored = 0;
        std::string quoted;
        for (const char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        if (!ReadNumber(db, ("SELECT 1 FROM \"" + quoted + "\" LIMIT 1").c_str(), &ignored,
                        &code) &&
            Damaged(code)) {
            found.kind = Recognised::Junk;
            return found;
        }
    }
    found.kind = Recognised::Ours;
    return found;
}

/// Brings the schema from its version to this build's and marks the file as a Vantrel store,
/// in one transaction that re-reads both: two programs opening a new store at once migrate it
/// once, and a file that changed hands meanwhile is not taken over.
bool Migrate(sqlite3* db, std::string* problem) {
    if (!Exec(db, "BEGIN IMMEDIATE")) return false;
    const Recognised again = Recognise(db);
    bool ok = again.kind == Recognised::Empty || again.kind == Recognised::Ours;
    if (!ok) *problem = again.why;
    for (int next = again.version + 1; ok && next <= SQLITE_STORE_VERSION; ++next) {
        ok = Exec(db, MIGRATIONS[next - 1]) &&
             (next != SCAN_NETWORKS_VERSION || FillScanNetworks(db)) &&
             Exec(db, "PRAGMA user_version = " + std::to_string(next));
    }
    if (ok && !again.hasId) {
        ok = Exec(db, "PRAGMA application_id = " + std::to_string(SQLITE_STORE_APPLICATION_ID));
    }
    if (ok && Exec(db, "COMMIT")) return true;
    Exec(db, "ROLLBACK");
    return false;
}

/// SQLite's reason for the last failure on `db`, as a technician reads it.
#ifndef _WIN32
/// The system's reason as a technician reads it: what happened, then the system's own words.
std::string SystemReason(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return "disk full";
        case EROFS:
            return "read-only file system";
        case EACCES:
        case EPERM:
            return std::string("read-only for this user (") + std::strerror(error) + ")";
        default:
            return std::strerror(error);
    }
}
#endif

std::string Reason(sqlite3* db) {
    const int code = sqlite3_errcode(db);
#ifndef _WIN32
    // The system's error only for the failures it explains: a lock's contention leaves one too.
    const int error = sqlite3_system_errno(db);
    const bool files = code == SQLITE_CANTOPEN || code == SQLITE_IOERR || code == SQLITE_FULL ||
                       code == SQLITE_READONLY || code == SQLITE_PERM;
    if (files && (error == ENOSPC || error == EDQUOT || error == EROFS || error == EACCES ||
                  error == EPERM)) {
        return SystemReason(error);
    }
#endif
    switch (code) {
        case SQLITE_FULL:
            return "disk full";
        case SQLITE_READONLY:
            return "read-only";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "the store is busy (another program is writing to it)";
        default:
            return sqlite3_errmsg(db);
    }
}

/// Opens `path` with `flags`, nullptr with the reason in `*problem`.
sqlite3* Connect(const std::string& path, const std::string& shown, int flags,
                 std::string* problem) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        *problem = "can't open " + shown + ": " + (db ? Reason(db) : std::string("out of memory"));
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    sqlite3_extended_result_codes(db, 0);
    return db;
}

#ifndef _WIN32
/// The file a store opens, made here 0600 before SQLite would make it after the umask (the log
/// and shared-memory files take the main file's mode), never through a symbolic link, and cut
/// back to its owner alone when it was more. Never opened here once it exists: see FolderLock.
/// False with `*problem` when there is none to use; `*writable` false when it can only be read.
bool PrepareFile(const std::string& path, bool* writable, std::string* problem) {
    *writable = true;
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        const int fd =
            open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        if (errno != EEXIST) {
            *problem = "can't create " + path + ": " + SystemReason(errno);
            return false;
        }
        if (lstat(path.c_str(), &status) != 0) {
            *problem = "can't open " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    if (S_ISLNK(status.st_mode)) {
        *problem = path + " is a symbolic link: a store is never opened through one";
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *problem = path + " is not a regular file: never used as a store";
        return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
        *problem = "can't open " + path + ": " + SystemReason(errno);
        return false;
    }
    // A file that is there but can't be written may still be read.
    *writable = access(path.c_str(), W_OK) == 0;
    if (!*writable && errno != EACCES && errno != EROFS) {
        *problem = "can't open " + path + ": " + std::strerror(errno);
        return false;
    }
    if ((status.st_mode & 077) != 0) {
        // The store tells who did what, where and when: its owner's alone, like its folder.
        if (fchmodat(AT_FDCWD, path.c_str(), status.st_mode & 0700, AT_SYMLINK_NOFOLLOW) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(status.st_mode & 0777));
            *problem = path + " can be read by others (mode " + mode +
                       ") and can't be made its owner's alone: " + std::strerror(errno);
            return false;
        }
        // Its log and index, when there: a failure is the next open's to meet.
        for (const char* suffix : {"-wal", "-shm"}) {
            if (fchmodat(AT_FDCWD, (path + suffix).c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
        }
    }
    return true;
}

/// The name SQLite is given: the folder with its links resolved (a home on another disk is
/// fine), the file's own name as it is, so that SQLite's refusal of links meets only a link at
/// the file itself.
std::string ResolvedPath(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == nullptr) return path;
    return std::string(resolved) + (std::strcmp(resolved, "/") == 0 ? "" : "/") +
           path.substr(slash == std::string::npos ? 0 : slash + 1);
}
#endif

Opened OpenFile(const std::string& path, Connection* opened, std::string* problem) {
    opened->file = IdentityOf(path);
#ifdef _WIN32
    // The file takes its folder's access list; SQLite makes it.
    const std::string& sqlitePath = path;
    constexpr int CREATE = SQLITE_OPEN_CREATE, NOFOLLOW = 0;
    bool writable = true;
#else
    bool writable = true;
    if (!PrepareFile(path, &writable, problem)) {
        return IdentityOf(path) != opened->file ? Opened::Changed : Opened::Failed;
    }
    const std::string sqlitePath = ResolvedPath(path);
    constexpr int CREATE = 0, NOFOLLOW = SQLITE_OPEN_NOFOLLOW;
#endif
#ifdef _WIN32
    // SQLite makes a missing file, with its folder's access list: the read-only look needs it.
    std::error_code unknown;
    if (!std::filesystem::exists(NativePath(path), unknown)) {
        sqlite3* made = Connect(sqlitePath, path, SQLITE_OPEN_READWRITE | CREATE, problem);
        if (made == nullptr) return Opened::Failed;
        sqlite3_close_v2(made);
    }
#endif
    // First read only, and never checkpointed on close: a file that is no store of this build's
    // (another program's, a newer Vantrel's with its log) is left exactly as it was.
    const FileIdentity prepared = IdentityOf(path);
    sqlite3* db = Connect(sqlitePath, path, SQLITE_OPEN_READONLY | NOFOLLOW, problem);
    if (db == nullptr) return Replaced(path, prepared) ? Opened::Changed : Opened::Failed;
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    Recognised found = Recognise(db);
    // Another program writing the file through its rollback journal (making the store, switching
    // it to WAL) deletes the journal and then drops its lock: a reader that saw the journal
    // before and the lock gone after takes it for one a crash left, which only a writer may
    // roll back. Looked at again once that writer is done; a journal a crash left is still
    // there after the busy time-out.
    for (int waited = 0; found.kind == Recognised::Unreadable &&
                         found.code == SQLITE_READONLY_ROLLBACK && waited < BUSY_TIMEOUT_MS;
         waited += 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        found = Recognise(db);
    }
    switch (found.kind) {
        case Recognised::Junk:
            sqlite3_close_v2(db);
            return Opened::NotAStore;
        case Recognised::Unreadable:
            *problem = path + ": " + found.why;
            sqlite3_close_v2(db);
            return Opened::Failed;
        case Recognised::Foreign:
            *problem = path + " is not a Vantrel store but " + found.why +
                       ": never written; give --store another file";
            sqlite3_close_v2(db);
            return Opened::Failed;
        case Recognised::Empty:
        case Recognised::Ours:
            break;
    }
    if (found.version > SQLITE_STORE_VERSION || !writable) {
        *problem = found.version > SQLITE_STORE_VERSION
                       ? path + " was written by a newer Vantrel (schema " +
                             std::to_string(found.version) + ", this one knows " +
                             std::to_string(SQLITE_STORE_VERSION) + "): read, never written"
                       : path + " is read-only: read, never written";
        opened->db = db;
        opened->readOnlyWhy = *problem;
        return Opened::Store;
    }
    // Making a store, migrating it or switching it to WAL: one program at a time, so that two
    // that open a new file at once never meet in the middle (switching the journal mode,
    // one of them would be told busy at once). An up-to-date store takes no lock.
    std::optional<FolderLock> setUp;
    sqlite3_stmt* mode = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr) == SQLITE_OK &&
        sqlite3_step(mode) == SQLITE_ROW) {
        wal = std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "wal") == 0;
    }
    sqlite3_finalize(mode);
    const bool migrate =
        found.kind == Recognised::Empty || found.version < SQLITE_STORE_VERSION || !found.hasId;
    if (migrate || !wal) setUp.emplace(path);
    sqlite3_close_v2(db);
    db = Connect(sqlitePath, path, SQLITE_OPEN_READWRITE | CREATE | NOFOLLOW, problem);
    if (db == nullptr) return Replaced(path, prepared) ? Opened::Changed : Opened::Failed;
    const auto fail = [&](const std::string& why) {
        *problem = path + ": " + why;
        sqlite3_close_v2(db);
        return Opened::Failed;
    };
    // WAL: readers never wait for the writer, and the writers (the window, several consoles)
    // queue behind the busy time-out. NORMAL keeps the file whole after a crash; a power cut
    // may lose the last records, never the store. The log is moved into the file once it holds
    // a megabyte (a scan of about 7,000 devices) and cut back to 4 MiB after an outsized
    // transaction (a fleet's first scan): with the window open for hours no connection is ever
    // the last to close, which is what would end it.
    if (!Exec(db, "PRAGMA journal_mode = WAL") || !Exec(db, "PRAGMA synchronous = NORMAL") ||
        !Exec(db, "PRAGMA foreign_keys = ON") || !Exec(db, "PRAGMA wal_autocheckpoint = 256") ||
        !Exec(db, "PRAGMA journal_size_limit = 4194304")) {
        if (Damaged(sqlite3_errcode(db))) {
            sqlite3_close_v2(db);
            return Opened::NotAStore;
        }
        return fail(Reason(db));
    }
    if (migrate) {
        std::string refused;
        if (!Migrate(db, &refused)) {
            int code = 0;
            std::int64_t ignored = 0;
            if (Damaged(sqlite3_errcode(db)) ||
                (!ReadNumber(db, "PRAGMA user_version", &ignored, &code) && Damaged(code))) {
                sqlite3_close_v2(db);
                return Opened::NotAStore;
            }
            return fail(refused.empty() ? Reason(db) : refused);
        }
    }
    opened->db = db;
    opened->file = IdentityOf(path);
    return Opened::Store;
}

/// A name beside `path` that no file has yet.
std::string AsideName(const std::string& path, int attempt) {
    std::string name = path + ".broken-" + LocalTimeStamp();
    if (attempt > 0) name += "-" + std::to_string(attempt + 1);
    return name;
}

bool MoveJunkAside(const std::string& path, const FileIdentity& judged, std::string* aside,
                   std::string* why) {
    // Never deleted: it may be a store an older tool damaged, or someone's file given by
    // mistake. One program at a time moves it, and only the very file it found.
    const FolderLock lock(path);
    why->clear();
    if (!lock.Held()) {
        *why = "the store is busy: another program is moving it";
        return false;
    }
    if (IdentityOf(path) != judged) return false;
    bool moved = false;
    for (int n = 0; n < 100 && !moved; ++n) {
        *aside = AsideName(path, n);
        moved = MoveAside(path, *aside, why);
        if (!moved && *why != EXISTS) break;
    }
    if (!moved) return false;
    // Its log may hold the rest of it: kept beside it. The shared-memory index is rebuilt from
    // the log.
    std::string ignored;
    MoveAside(path + "-wal", *aside + "-wal", &ignored);
    RemoveFile(path + "-shm");
    return true;
}

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string& path, std::string* problem) {
    problem->clear();
    MakeFolders(path);
    // A junk file that another program moved aside meanwhile is looked at again: the file now
    // there is that program's new store.
    for (int attempt = 0; attempt < 4; ++attempt) {
        Connection opened;
        switch (OpenFile(path, &opened, problem)) {
            case Opened::Store:
                return std::make_unique<SqliteStore>(opened, path);
            case Opened::Failed:
                return nullptr;
            case Opened::Changed:
                continue;
            case Opened::NotAStore:
                break;
        }
        std::string aside, why;
        if (!MoveJunkAside(path, opened.file, &aside, &why)) {
            if (why.empty()) continue;
            *problem = path + " is no store and can't be moved aside: " + why;
            return nullptr;
        }
        opened = Connection{};
        if (OpenFile(path, &opened, problem) != Opened::Store) return nullptr;
        *problem = path + " was no store: moved aside to " + aside + "; a new store started";
        return std::make_unique<SqliteStore>(opened, path);
    }
    *problem = path + " keeps changing while it is opened: left as it is";
    return nullptr;
}

}  // namespace vantrel
