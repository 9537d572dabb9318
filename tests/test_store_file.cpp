// The store's own file, for real: its log bounded while other connections stay open, junk met by
// two programs at once, files that are not its own (another program's database, a newer
// Vantrel's, a link, a file others may read), a writer that holds the store, a full disk and a
// read-only one; and the journal's --since.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "store/sqlite/sqlite_store.h"
#include "store/store.h"
#include "ui/cli/console_store.h"
#include "ui/common/store_records.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

long long SizeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

/// A raw connection, as a database browser or another program has it.
class RawConnection {
  public:
    explicit RawConnection(const std::string& path, int flags = SQLITE_OPEN_READWRITE) {
        sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    }
    ~RawConnection() { sqlite3_close(m_db); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    bool Exec(const std::string& sql) {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    /// The first column of the first row; "(error)" when there is none.
    std::string Value(const std::string& sql) {
        std::string value = "(error)";
        const auto first = [](void* out, int, char** row, char**) {
            *static_cast<std::string*>(out) = row[0] ? row[0] : "";
            return 1;  // enough
        };
        sqlite3_exec(m_db, sql.c_str(), first, &value, nullptr);
        return value;
    }
    sqlite3* Handle() { return m_db; }

  private:
    sqlite3* m_db = nullptr;
};

std::vector<SeenDevice> Fleet(int count) {
    std::vector<SeenDevice> devices;
    for (int i = 0; i < count; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof(mac), "02:56:54:%02X:%02X:%02X", i >> 16, (i >> 8) & 255,
                      i & 255);
        devices.push_back({mac, mac,
                           "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1),
                           "Device " + std::to_string(i), "VT-IO4", "10.0.0.1"});
    }
    return devices;
}

ScanRecord Scan(std::int64_t ms) {
    return {.startedMs = ms,
            .endedMs = ms + 2000,
            .program = "vantrel-cli",
            .user = "tech",
            .host = "laptop",
            .interfaces = {"10.0.0.1/8"},
            .targets = {},
            .seconds = 2,
            .site = ""};
}

JobRecord Job(const std::string& message) {
    JobRecord job;
    job.command = "reboot";
    job.result = "sent";
    job.message = message;
    return job;
}

class StoreFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char made[] = "/tmp/vantrel-file-XXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        m_folder = made;
        m_path = m_folder + "/inventory.db";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    std::vector<std::string> Aside() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("inventory.db.broken-") && !name.ends_with("-wal")) {
                names.push_back(entry.path().string());
            }
        }
        return names;
    }

    std::string m_folder, m_path;
};

// The window keeps its connection for hours and a browser may hold one too: the log must still
// be moved into the file and begun again, scan after scan, whoever records.
TEST_F(StoreFolder, TheLogStaysBoundedWhileOtherConnectionsStayOpen) {
    std::string problem;
    auto window = OpenStore(m_path, &problem);
    ASSERT_TRUE(window) << problem;
    RawConnection browser(m_path);
    EXPECT_EQ(browser.Value("SELECT count(*) FROM scans"), "0");
    const std::vector<SeenDevice> devices = Fleet(2000);
    long long early = 0, late = 0;
    for (int s = 0; s < 40; ++s) {
        if (s % 2 == 0) {
            ASSERT_TRUE(window->RecordScan(Scan(1000 * s), devices, &problem)) << problem;
            ASSERT_TRUE(window->LastScan(Scan(0).interfaces, {}, "", 0, &problem)) << problem;
        } else {
            // A console: a connection of its own for one record.
            auto console = OpenStore(m_path, &problem);
            ASSERT_TRUE(console) << problem;
            ASSERT_TRUE(console->RecordScan(Scan(1000 * s), devices, &problem)) << problem;
        }
        (s < 10 ? early : late) = std::max(s < 10 ? early : late, SizeOf(m_path + "-wal"));
    }
    // Unchanged scans write the same pages each time: once the log is begun again, it never
    // grows past what the first scans made of it (it grew by a scan's pages each time before).
    EXPECT_LE(late, early) << "first 10 scans: " << early << " bytes, the 30 after: " << late;
    EXPECT_LT(late, 2 << 20);
    EXPECT_GT(SizeOf(m_path), 100 << 10) << "the log was never moved into the file";
    EXPECT_EQ(browser.Value("SELECT count(*) FROM scans"), "40");
}

/// Opens the store at `path` in `count` processes at once (each records a job naming it);
/// their exit codes in order.
std::vector<int> OpenAtOnce(const std::string& path, int count) {
    int go[2];
    if (pipe(go) != 0) return {};
    std::vector<pid_t> children;
    for (int c = 0; c < count; ++c) {
        const pid_t child = fork();
        if (child == 0) {
            close(go[1]);
            char byte = 0;
            if (read(go[0], &byte, 1) != 0) std::_Exit(3);
            std::string problem;
            auto store = OpenStore(path, &problem);
            if (!store) {
                std::fprintf(stderr, "%s\n", problem.c_str());
                std::_Exit(1);
            }
            if (store->RecordJob(Job("writer " + std::to_string(c)), &problem)) std::_Exit(0);
            std::fprintf(stderr, "%s\n", problem.c_str());
            std::_Exit(2);
        }
        children.push_back(child);
    }
    close(go[0]);
    close(go[1]);  // every child starts at once
    std::vector<int> codes;
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return codes;
}

TEST_F(StoreFolder, ProgramsThatMeetJunkAtOnceKeepItAndEachOthersRecords) {
    constexpr int PROGRAMS = 4;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const auto& entry : fs::directory_iterator(m_folder)) fs::remove(entry.path());
        const std::string junk = "junk of round " + std::to_string(round) + std::string(3000, '#');
        std::ofstream(m_path) << junk;
        EXPECT_EQ(OpenAtOnce(m_path, PROGRAMS), std::vector<int>(PROGRAMS, 0));
        const std::vector<std::string> aside = Aside();
        ASSERT_EQ(aside.size(), 1u) << "one of them moved it, once";
        EXPECT_EQ(Slurp(aside[0]), junk);
        RawConnection store(m_path, SQLITE_OPEN_READONLY);
        EXPECT_EQ(store.Value("SELECT count(DISTINCT message) FROM jobs"),
                  std::to_string(PROGRAMS));
    }
}

/// Zeroes `count` pages of 4 KiB from page `first` (0 the file's first).
void ZeroPages(const std::string& path, int first, int count) {
    const int fd = open(path.c_str(), O_WRONLY);
    const std::string zeros(4096, '\0');
    for (int page = first; page < first + count; ++page) {
        ASSERT_EQ(pwrite(fd, zeros.data(), zeros.size(), off_t{page} * 4096), 4096);
    }
    close(fd);
}

TEST_F(StoreFolder, AStoreWithZeroedPagesIsMovedAsideLikeJunk) {
    // Zeroed from the second page on (the header reads fine, the tables' first pages are
    // gone): found at the open. The last pages only: found by the first record that reads
    // them, which is lost; the next is kept.
    for (const int from : {1, -3}) {
        SCOPED_TRACE("zeroed from page " + std::to_string(from));
        for (const auto& entry : fs::directory_iterator(m_folder)) fs::remove(entry.path());
        std::string problem;
        {
            auto store = OpenStore(m_path, &problem);
            ASSERT_TRUE(store) << problem;
            ASSERT_TRUE(store->RecordScan(Scan(1000), Fleet(500), &problem)) << problem;
        }
        const int pages = static_cast<int>(SizeOf(m_path) / 4096);
        ASSERT_GT(pages, 8);
        const int first = from > 0 ? from : pages + from;
        ZeroPages(m_path, first, pages - first);
        const std::string damaged = Slurp(m_path);
        auto store = OpenStore(m_path, &problem);
        ASSERT_TRUE(store) << problem;
        if (first > 1) {
            EXPECT_TRUE(problem.empty()) << problem;
            EXPECT_FALSE(store->RecordScan(Scan(2000), Fleet(500), &problem));
        }
        EXPECT_NE(problem.find("moved aside"), std::string::npos) << problem;
        EXPECT_TRUE(store->RecordJob(Job("after"), &problem)) << problem;
        EXPECT_EQ(store->Journal(0, &problem).size(), 1u) << problem;
        ASSERT_EQ(Aside().size(), 1u);
        EXPECT_EQ(Slurp(Aside()[0]), damaged) << "moved, never changed";
    }
}

/// The bytes of a file and of its log, and whether it has a log at all.
std::string Snapshot(const std::string& path) {
    return Slurp(path) + "|wal:" + (fs::exists(path + "-wal") ? Slurp(path + "-wal") : "none");
}

TEST_F(StoreFolder, AFileThatIsNotThisBuildsStoreIsNeverWritten) {
    // Another program's database with a table of the same name; another's by its id; a newer
    // Vantrel's with records still in its log.
    const struct {
        const char* name;
        const char* sql;
        bool wal;
        const char* said;
        bool opens;  // read-only
    } cases[] = {
        {"another program's scans table",
         "CREATE TABLE scans(id INTEGER PRIMARY KEY, film TEXT); INSERT INTO scans(film) "
         "VALUES ('x'); PRAGMA user_version = 1",
         false, "is not a Vantrel store", false},
        {"another program's id", "PRAGMA application_id = 1234; CREATE TABLE t(x)", false,
         "application id 1234", false},
        {"a newer Vantrel's, its log unread",
         "CREATE TABLE later(x); PRAGMA user_version = 99; PRAGMA application_id = 1448365105; "
         "INSERT INTO later VALUES (1)",
         true, "newer Vantrel", true},
    };
    static_assert(SQLITE_STORE_APPLICATION_ID == 1448365105);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        fs::remove(m_path);
        fs::remove(m_path + "-wal");
        fs::remove(m_path + "-shm");
        {
            RawConnection other(m_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            if (each.wal) {
                // Its last records stay in the log: the log is kept when it closes.
                ASSERT_TRUE(other.Exec("PRAGMA journal_mode = WAL"));
                int keep = 1;
                sqlite3_file_control(other.Handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
                sqlite3_db_config(other.Handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            }
            ASSERT_TRUE(other.Exec(each.sql));
        }
        ASSERT_EQ(fs::exists(m_path + "-wal"), each.wal);
        chmod(m_path.c_str(), 0600);
        const std::string before = Snapshot(m_path);
        std::string problem;
        auto store = OpenStore(m_path, &problem);
        EXPECT_EQ(static_cast<bool>(store), each.opens) << problem;
        EXPECT_NE(problem.find(each.said), std::string::npos) << problem;
        if (store) {
            EXPECT_TRUE(store->ReadOnly());
            EXPECT_FALSE(store->RecordJob(Job("refused"), &problem));
            store->Journal(0, &problem);
            store.reset();
        }
        EXPECT_EQ(Snapshot(m_path), before) << "written";
        EXPECT_TRUE(Aside().empty());
    }
    // A store written before the id was set is known by its schema and gets it: the migration
    // test opens one of version 2.
}

TEST_F(StoreFolder, TheFileIsItsOwnersAloneAndNeverALink) {
    std::string problem;
    ASSERT_TRUE(OpenStore(m_path, &problem)) << problem;
    chmod(m_path.c_str(), 0644);
    ASSERT_TRUE(OpenStore(m_path, &problem)) << problem;
    struct stat status {};
    ASSERT_EQ(stat(m_path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // A link where the store should be: to a file of someone else's, to one that isn't there.
    const std::string elsewhere = m_folder + "/elsewhere";
    std::ofstream(elsewhere) << "someone's notes";
    for (const std::string& target : {elsewhere, m_folder + "/missing.db"}) {
        SCOPED_TRACE(target);
        const std::string link = m_folder + "/linked.db";
        fs::remove(link);
        fs::create_symlink(target, link);
        EXPECT_FALSE(OpenStore(link, &problem));
        EXPECT_NE(problem.find("symbolic link"), std::string::npos) << problem;
        EXPECT_TRUE(fs::is_symlink(link));
    }
    EXPECT_EQ(Slurp(elsewhere), "someone's notes");
    EXPECT_FALSE(fs::exists(m_folder + "/missing.db"));
    // A linked folder on the way is the user's own choice (a home on another disk).
    fs::create_directory(m_folder + "/real");
    fs::create_directory_symlink(m_folder + "/real", m_folder + "/via");
    auto store = OpenStore(m_folder + "/via/inventory.db", &problem);
    ASSERT_TRUE(store) << problem;
    EXPECT_TRUE(store->RecordJob(Job("through the folder's link"), &problem)) << problem;
    EXPECT_TRUE(fs::is_regular_file(m_folder + "/real/inventory.db"));
}

// A database browser holding the write lock, or a writer stopped with Ctrl-Z in the middle of a
// record: a job's record gives up after about a second and says why.
TEST_F(StoreFolder, AWriterThatHoldsTheStoreDelaysARecordByAboutASecond) {
    std::string problem;
    ASSERT_TRUE(OpenStore(m_path, &problem)) << problem;
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        RawConnection browser(m_path);
        if (!browser.Exec("BEGIN IMMEDIATE; INSERT INTO jobs SELECT * FROM jobs")) std::_Exit(1);
        // Stopped in the middle, the lock held. A process group without a parent in its
        // session (as a test runner may start it) is sent SIGHUP and SIGCONT when one of its
        // members exits: the lock stays held whatever wakes it, until the test kills it.
        signal(SIGHUP, SIG_IGN);
        raise(SIGSTOP);
        for (;;) pause();
    }
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));
    struct Reap {
        pid_t pid;
        ~Reap() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reap{holder};

    auto store = OpenStore(m_path, &problem);
    ASSERT_TRUE(store) << problem;
    const auto start = Clock::now();
    EXPECT_FALSE(store->RecordJob(Job("held back"), &problem));
    EXPECT_NE(problem.find("the store is busy"), std::string::npos) << problem;
    EXPECT_FALSE(store->RecordScan(Scan(1000), Fleet(3), &problem));
    // Two records, each waiting its second: far from the ten seconds each it took before.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // Reading is never held back.
    EXPECT_TRUE(store->Journal(0, &problem).empty());

    // The console says it in its one line, and the job itself went out.
    std::string out;
    const std::string errPath = m_folder + "/cli.err";
    const std::string command = std::string(VANTREL_CLI_PATH) + " --store " + m_path +
                                " reboot --ip 127.0.0.1 2>" + errPath;
    const auto cliStart = Clock::now();
    const int code = std::system(command.c_str());
    EXPECT_LT(Clock::now() - cliStart, std::chrono::seconds(5));
    EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 0) << Slurp(errPath);
    EXPECT_NE(Slurp(errPath).find("Reboot packet sent to: 127.0.0.1"), std::string::npos)
        << Slurp(errPath);
    EXPECT_NE(Slurp(errPath).find("Not remembered: the store is busy"), std::string::npos)
        << Slurp(errPath);
}

/// Runs `body` in a child with a mount namespace of its own, a tmpfs of `options` mounted at
/// `folder` there (gone with the child); what the child wrote to the pipe it is given.
std::string InPrivateMount(const std::string& folder, unsigned long flags, const char* options,
                           const std::function<std::string()>& body) {
    int result[2];
    if (pipe(result) != 0) return "(no pipe)";
    const pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        std::string said;
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
            mount("tmpfs", folder.c_str(), "tmpfs", flags, options) != 0) {
            said = std::string("(no mount: ") + std::strerror(errno) + ")";
        } else {
            said = body();
        }
        if (write(result[1], said.data(), said.size()) < 0) std::_Exit(1);
        std::_Exit(0);
    }
    close(result[1]);
    std::string said;
    char chunk[1024];
    for (ssize_t got; (got = read(result[0], chunk, sizeof(chunk))) > 0;) said.append(chunk, got);
    close(result[0]);
    waitpid(child, nullptr, 0);
    return said;
}

TEST_F(StoreFolder, AFullDiskAReadOnlyOneAndAFolderTheUserCantWriteAreSaidSo) {
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace of the test's own needs root";
    const std::string full = InPrivateMount(m_folder, 0, "size=256k,mode=0700", [&] {
        std::string problem;
        auto store = OpenStore(m_path, &problem);
        if (!store) return "no store: " + problem;
        const std::vector<SeenDevice> devices = Fleet(3000);
        for (int s = 0; s < 20; ++s) {
            // Each scan moves every device, so that each writes rows of its own.
            std::vector<SeenDevice> moved = devices;
            for (SeenDevice& device : moved) device.name += " " + std::to_string(s);
            if (!store->RecordScan(Scan(1000 * s), moved, &problem)) return problem;
        }
        return std::string("never full");
    });
    EXPECT_NE(full.find("disk full"), std::string::npos) << full;
    EXPECT_NE(full.find(m_path), std::string::npos) << full;
    const std::string readOnly = InPrivateMount(m_folder, MS_RDONLY, "size=64k", [&] {
        std::string problem;
        return OpenStore(m_path, &problem) ? std::string("a store") : problem;
    });
    EXPECT_NE(readOnly.find("read-only"), std::string::npos) << readOnly;
    // The namespaces are gone with their children: the folder is the test's own again.
    EXPECT_TRUE(fs::is_empty(m_folder));
    // A folder the user may not write (root writes any: the user is nobody here).
    const std::string folder = m_folder + "/shared";
    fs::create_directory(folder);
    chmod(m_folder.c_str(), 0755);
    chmod(folder.c_str(), 0755);
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    const pid_t nobody = fork();
    if (nobody == 0) {
        close(said[0]);
        std::string problem = "(still root)";
        if (setgid(65534) == 0 && setuid(65534) == 0) OpenStore(folder + "/inventory.db", &problem);
        if (write(said[1], problem.data(), problem.size()) < 0) std::_Exit(1);
        std::_Exit(0);
    }
    close(said[1]);
    char text[512] = {};
    const ssize_t got = read(said[0], text, sizeof(text) - 1);
    close(said[0]);
    waitpid(nobody, nullptr, 0);
    const std::string denied(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_NE(denied.find("read-only for this user"), std::string::npos) << denied;
}

TEST(SinceDate, TakesTheTimesTheJournalPrintsAndOnlyDaysOfTheCalendar) {
    const std::int64_t now = NowMs() / 1000 * 1000;
    for (const std::string& printed : {IsoLocalTime(now), TableTime(now)}) {
        std::int64_t ms = 0;
        EXPECT_TRUE(ParseSinceDate(printed, &ms)) << printed;
        EXPECT_EQ(ms, now) << printed;
    }
    const struct {
        const char* text;
        bool valid;
        std::int64_t utcMs;  // when it carries an offset; -1 otherwise
    } cases[] = {
        {"2027-01-05T02:41:00+01:00", true, 1799113260000},
        {"2027-01-05T01:41:00Z", true, 1799113260000},
        {"2027-01-05T01:41-0000", true, 1799113260000},
        {"2027-01-05T03:11:00+0130", true, 1799113260000},
        {"2028-02-29", true, -1},
        {"2027-02-31", false, -1},
        {"2027-02-29", false, -1},
        {"2027-13-01", false, -1},
        {"2027-01-05T24:00", false, -1},
        {"2027-01-05T02:41:00+25:00", false, -1},
        {"2027-01-05T02:41:00 ", false, -1},
        {"2027-1-5", false, -1},
    };
    for (const auto& each : cases) {
        std::int64_t ms = 0;
        EXPECT_EQ(ParseSinceDate(each.text, &ms), each.valid) << each.text;
        if (each.valid && each.utcMs >= 0) {
            EXPECT_EQ(ms, each.utcMs) << each.text;
        }
    }
}

TEST_F(StoreFolder, TheJournalRefusesADayThatIsNone) {
    std::string problem;
    ASSERT_TRUE(OpenStore(m_path, &problem)) << problem;
    const std::string base = std::string(VANTREL_CLI_PATH) + " --store " + m_path + " journal ";
    const int refused = std::system((base + "--since 2027-02-31 2>/dev/null").c_str());
    EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 2);
    const int taken =
        std::system((base + "--since '" + IsoLocalTime(NowMs()) + "' >/dev/null").c_str());
    EXPECT_TRUE(WIFEXITED(taken) && WEXITSTATUS(taken) == 0);
}

}  // namespace
}  // namespace vantrel::test
