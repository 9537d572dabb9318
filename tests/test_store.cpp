// The store on each engine, for real (a SQLite file, a PostgreSQL server of the test's own):
// intervals, the last scan of the same networks, history and inventory, a writer killed in the
// middle, writers at once; and the files the SQLite driver is given: junk, a newer schema, a
// folder it can't write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "store/postgresql/postgresql_store.h"
#include "store/sqlite/sqlite_store.h"
#include "store/store.h"
#include "tests/pg_server.h"
#include "ui/common/file_digest.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

/// One value of a query on a SQLite file, read apart from the store.
std::string FileQuery(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    std::string value = "(error)";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        value = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

class StoreFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/vantrel-store-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        m_path = m_folder + "/sub/inventory.db";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(m_folder, fs::perms::owner_all, ignored);
        fs::remove_all(m_folder, ignored);
    }

    std::unique_ptr<Store> Open(std::string* problem = nullptr) {
        std::string own;
        auto store = OpenStore(m_path, problem ? problem : &own);
        EXPECT_TRUE(store) << (problem ? *problem : own);
        return store;
    }

    std::string Query(const std::string& sql) { return FileQuery(m_path, sql); }

    std::string m_folder, m_path;
};

enum class Engine { Sqlite, Postgresql };

/// The same cases on every engine: a file in a folder of the test's, or a database of its own
/// on the binary's server.
class StoreEngine : public PgDatabaseTest, public ::testing::WithParamInterface<Engine> {
  protected:
    void SetUp() override {
        if (GetParam() == Engine::Sqlite) {
            char folder[] = "/tmp/vantrel-store-XXXXXX";
            ASSERT_NE(mkdtemp(folder), nullptr);
            m_folder = folder;
            m_place = m_folder + "/inventory.db";
            return;
        }
        PgDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_place = m_uri;
        std::string done, why;
        ASSERT_TRUE(InitPostgresqlStore(m_place, &done, &why)) << why;
    }
    void TearDown() override {
        std::error_code ignored;
        if (!m_folder.empty()) fs::remove_all(m_folder, ignored);
    }

    std::unique_ptr<Store> Open() {
        std::string problem;
        auto store = OpenStore(m_place, &problem);
        EXPECT_TRUE(store) << problem;
        return store;
    }

    /// One value of a query, read apart from the store.
    std::string Query(const std::string& sql) {
        if (GetParam() == Engine::Sqlite) return FileQuery(m_place, sql);
        std::string output;
        return m_server->Psql(m_database, "postgres", sql, &output) == 0 ? output : "(error)";
    }

    std::string m_folder, m_place;
};

INSTANTIATE_TEST_SUITE_P(Engines, StoreEngine,
                         ::testing::Values(Engine::Sqlite, Engine::Postgresql),
                         [](const ::testing::TestParamInfo<Engine>& engine) {
                             return engine.param == Engine::Sqlite ? "Sqlite" : "Postgresql";
                         });

SeenDevice Device(const std::string& mac, const std::string& address,
                  const std::string& name = "Camera") {
    return {mac, mac, address, name, "VT-CAM200", "192.168.71.1"};
}

ScanRecord Scan(std::int64_t ms, std::vector<std::string> interfaces = {"192.168.71.1/24"}) {
    ScanRecord scan;
    scan.startedMs = ms;
    scan.endedMs = ms + 2000;
    scan.program = "vantrel-cli";
    scan.user = "tech";
    scan.host = "laptop";
    scan.interfaces = std::move(interfaces);
    scan.seconds = 2;
    return scan;
}

TEST_P(StoreEngine, AnUnchangedDeviceCostsOneRowAndTheLastScanOfTheSameNetworksIsExact) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::string problem;
    const std::vector<SeenDevice> both = {Device("02:00:00:00:00:01", "192.168.71.10"),
                                          Device("02:00:00:00:00:02", "192.168.71.11")};
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(store->RecordScan(Scan(1000 + i), both, &problem));
    EXPECT_EQ(Query("SELECT count(*) FROM sightings"), "2");
    // Another network's scan between does not stretch the first network's rows over itself.
    const std::vector<SeenDevice> other = {Device("02:00:00:00:00:03", "10.0.0.5")};
    ASSERT_TRUE(store->RecordScan(Scan(2000, {"10.0.0.1/24"}), other, &problem));
    const std::vector<SeenDevice> oneMoved = {Device("02:00:00:00:00:01", "192.168.71.50")};
    ASSERT_TRUE(store->RecordScan(Scan(3000), oneMoved, &problem));
    EXPECT_EQ(Query("SELECT count(*) FROM sightings"), "4");

    const std::vector<std::string> lan = {"192.168.71.1/24"}, none;
    const auto last = store->LastScan(lan, none, &problem);
    ASSERT_TRUE(last);
    ASSERT_EQ(last->size(), 1u) << "the device not seen last time is not in the last scan";
    EXPECT_EQ(last->front().address, "192.168.71.50");
    const std::vector<std::string> elsewhere = {"10.0.0.1/24"};
    ASSERT_TRUE(store->LastScan(elsewhere, none, &problem));
    EXPECT_EQ(store->LastScan(elsewhere, none, &problem)->front().key, "02:00:00:00:00:03");
    const std::vector<std::string> never = {"172.16.0.1/16"};
    EXPECT_FALSE(store->LastScan(never, none, &problem));
    // A device away for one scan and back starts a row of its own.
    ASSERT_TRUE(store->RecordScan(Scan(4000), both, &problem));
    EXPECT_EQ(store->LastScan(lan, none, &problem)->size(), 2u);
}

TEST_P(StoreEngine, HistoryAndInventoryFollowADeviceThroughItsAddressesAndJobs) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::string problem;
    const std::string mac = "02:00:00:00:00:01";
    ASSERT_TRUE(store->RecordScan(Scan(1000), std::vector{Device(mac, "10.200.0.50")}, &problem));
    JobRecord job;
    job.timeMs = 1500;
    job.program = "vantrel-cli";
    job.command = "set-ip";
    job.mac = mac;
    job.newAddress = "192.168.71.50";
    job.mask = "255.255.255.0";
    job.result = "ok";
    job.message = "Set IP address command sent OK.";
    ASSERT_TRUE(store->RecordJob(job, &problem)) << problem;
    JobRecord byAddress = job;
    byAddress.timeMs = 2500;
    byAddress.command = "reboot";
    byAddress.mac.clear();
    byAddress.address = "192.168.71.50";
    byAddress.result = "no answer";
    ASSERT_TRUE(store->RecordJob(byAddress, &problem));
    ASSERT_TRUE(store->RecordScan(Scan(2000), std::vector{Device(mac, "192.168.71.50")}, &problem));

    for (const auto& [key, byMac] : {std::pair<std::string, bool>{mac, true},
                                     std::pair<std::string, bool>{"10.200.0.50", false}}) {
        SCOPED_TRACE(key);
        const DeviceHistory history = store->History(key, byMac, &problem);
        ASSERT_EQ(history.spans.size(), 2u);
        EXPECT_EQ(history.spans[0].address, "10.200.0.50");
        EXPECT_EQ(history.spans[1].address, "192.168.71.50");
        ASSERT_EQ(history.jobs.size(), 2u) << "by MAC, and by an address it had";
        EXPECT_EQ(history.jobs[0].newAddress, "192.168.71.50");
        EXPECT_EQ(history.jobs[1].result, "no answer");
    }
    const std::vector<InventoryEntry> inventory = store->Inventory(&problem);
    ASSERT_EQ(inventory.size(), 1u) << problem;
    EXPECT_EQ(inventory[0].address, "192.168.71.50");
    EXPECT_EQ(inventory[0].firstSeenMs, 1000);
    EXPECT_EQ(inventory[0].lastSeenMs, 2000);
    EXPECT_EQ(inventory[0].lastJob, "reboot");
    EXPECT_EQ(inventory[0].lastResult, "no answer");
    const std::vector<JournalEntry> journal = store->Journal(1200, &problem);
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].command, "set-ip");
    EXPECT_EQ(journal[1].command, "scan");
    EXPECT_EQ(journal[1].devices, 1);
}

TEST_F(StoreFile, IsCreatedForItsOwnerAloneWithAVersionAndWal) {
    ASSERT_TRUE(Open());
    struct stat status {};
    ASSERT_EQ(stat(m_path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((m_folder + "/sub").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(Query("PRAGMA user_version"), std::to_string(SQLITE_STORE_VERSION));
    EXPECT_EQ(Query("PRAGMA journal_mode"), "wal");
}

TEST_F(StoreFile, AFileThatIsNoStoreIsMovedAsideAndANewOneStarted) {
    fs::create_directories(m_folder + "/sub");
    const std::string junk(5000, 'x');
    std::ofstream(m_path) << junk;
    std::string notice;
    auto store = Open(&notice);
    ASSERT_TRUE(store);
    EXPECT_NE(notice.find(m_path), std::string::npos) << notice;
    EXPECT_NE(notice.find(".broken-"), std::string::npos) << notice;
    std::string problem;
    EXPECT_TRUE(store->RecordJob(JobRecord{}, &problem)) << problem;
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(m_folder + "/sub")) {
        if (entry.path().filename().string().starts_with("inventory.db.broken-")) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(), junk) << "moved, never changed";
            ++kept;
        }
    }
    EXPECT_EQ(kept, 1);
}

TEST_F(StoreFile, ANewerSchemaIsReadNeverWritten) {
    ASSERT_TRUE(Open());
    {
        sqlite3* db = nullptr;
        sqlite3_open(m_path.c_str(), &db);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = DELETE; PRAGMA user_version = 99",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const auto before = fs::last_write_time(m_path);
    const auto size = fs::file_size(m_path);
    std::string notice;
    auto store = Open(&notice);
    ASSERT_TRUE(store);
    EXPECT_NE(notice.find("newer"), std::string::npos) << notice;
    std::string problem;
    EXPECT_FALSE(store->RecordScan(Scan(1000), std::vector{Device("02:00:00:00:00:01", "10.0.0.1")},
                                   &problem));
    EXPECT_NE(problem.find("newer"), std::string::npos) << problem;
    EXPECT_FALSE(store->RecordJob(JobRecord{}, &problem));
    EXPECT_TRUE(store->Journal(0, &problem).empty());
    store.reset();
    EXPECT_EQ(fs::last_write_time(m_path), before);
    EXPECT_EQ(fs::file_size(m_path), size);
    EXPECT_EQ(Query("PRAGMA user_version"), "99");
}

TEST_F(StoreFile, AFolderThatCantBeWrittenGivesNoStoreAndOneReason) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes any folder; the lab test covers it";
    fs::create_directories(m_folder + "/sub");
    fs::permissions(m_folder + "/sub", fs::perms::owner_read | fs::perms::owner_exec);
    std::string problem;
    EXPECT_FALSE(OpenStore(m_path, &problem));
    EXPECT_NE(problem.find(m_path), std::string::npos) << problem;
}

/// Records scans of `devices` devices until killed; exits 1 on a failed record.
[[noreturn]] void RecordForever(const std::string& path, int devices) {
    std::string problem;
    auto store = OpenStore(path, &problem);
    if (!store) std::_Exit(1);
    std::vector<SeenDevice> seen;
    for (int i = 0; i < devices; ++i) {
        seen.push_back(Device(
            "02:00:00:00:" + std::to_string(10 + i / 100) + ":" + std::to_string(10 + i % 100),
            "10.0.0.1"));
    }
    for (std::int64_t scan = 0;; ++scan) {
        // Each scan moves every device, so that each writes a full set of rows.
        for (SeenDevice& device : seen)
            device.address = "10.1." + std::to_string(scan % 250) + ".1";
        if (!store->RecordScan(Scan(scan), seen, &problem)) std::_Exit(1);
    }
}

TEST_P(StoreEngine, AWriterKilledInTheMiddleLeavesAWholeStoreAndWholeScans) {
    ASSERT_TRUE(Open());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) RecordForever(m_place, 5000);
    // Killed once two scans are in: the writer is then always inside a transaction or about
    // to start one.
    for (int wait = 0; wait < 200 && std::atoi(Query("SELECT count(*) FROM scans").c_str()) < 2;
         ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed before it was killed";
    if (GetParam() == Engine::Sqlite) {
        EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");
    }
    EXPECT_NE(Query("SELECT count(*) FROM scans"), "0");
    // Every scan that is there is there whole.
    EXPECT_EQ(Query("SELECT count(*) FROM scans s WHERE devices <> (SELECT count(*) FROM "
                    "sightings WHERE first_scan <= s.id AND last_scan >= s.id)"),
              "0");
}

TEST_P(StoreEngine, WritersAtOnceAllRecordAndNoneIsRefused) {
    ASSERT_TRUE(Open());
    constexpr int WRITERS = 4, JOBS = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < WRITERS; ++w) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string problem;
            auto store = OpenStore(m_place, &problem);
            for (int j = 0; store && j < JOBS; ++j) {
                if (!store->RecordJob(JobRecord{}, &problem) ||
                    !store->RecordScan(
                        Scan(j), std::vector{Device("02:00:00:00:00:01", "10.0.0.1")}, &problem)) {
                    std::_Exit(1);
                }
            }
            std::_Exit(store ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(Query("SELECT count(*) FROM jobs"), std::to_string(WRITERS * JOBS));
    EXPECT_EQ(Query("SELECT count(*) FROM scans"), std::to_string(WRITERS * JOBS));
}

TEST(FirmwareDigest, MatchesTheStandardsVectorsAndTheFileItReads) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks: the padding spills into a second.
    EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    const std::string million(1000000, 'a');
    char path[] = "/tmp/vantrel-digest-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, million.data(), million.size()), static_cast<ssize_t>(million.size()));
    close(fd);
    std::int64_t size = 0;
    EXPECT_EQ(FileSha256Hex(path, &size),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(size, 1000000);
    unlink(path);
    EXPECT_EQ(FileSha256Hex(path, &size), "");
    EXPECT_EQ(size, -1);
}

}  // namespace
}  // namespace vantrel::test
