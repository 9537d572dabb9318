// The store on each engine, for real (a SQLite file, a PostgreSQL server of the test's own):
// intervals, the last scan of the same networks, history and inventory, a writer killed in the
// middle, writers at once; and the files the SQLite driver is given: junk, a newer schema, a
// folder it can't write.
#include <gtest/gtest.h>
#include <sqlite3.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "store/scan_scope.h"
#include "store/sqlite/sqlite_store.h"
#include "store/store.h"
#include "ui/common/file_digest.h"
#include "ui/common/store_records.h"
#ifndef _WIN32
#include "store/postgresql/postgresql_store.h"
#include "tests/pg_server.h"
#endif

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

/// The store's paths are UTF-8 on every system; Windows' own are wide.
fs::path Native(const std::string& utf8) {
    // Built from char8_t text, the path is decoded as UTF-8. Built from the std::string itself it
    // would be read in the system's narrow encoding, on Windows the ANSI code page, and a name
    // beyond it would be lost.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

/// A new empty folder of this test's under the system's temporary folder, as UTF-8.
std::string ScratchFolder() {
    // The counter tells apart folders made by one process within the same clock tick; the clock's
    // stamp tells apart one run from another.
    static std::atomic<int> made{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path folder = fs::temp_directory_path() / ("vantrel-store-" + std::to_string(stamp) +
                                                         "-" + std::to_string(++made));
    // The overload without an error code throws, so a temporary folder that can't be written stops
    // the test here and not at some later, less clear step.
    fs::create_directory(folder);
    // The generic form has forward slashes on Windows too, so that the "/sub/inventory.db" added
    // by the fixtures makes a path of one style, which the tests later look for word for word in
    // messages.
    const std::u8string text = folder.generic_u8string();
    return std::string(text.begin(), text.end());
}

/// One value of a query on a SQLite file, read apart from the store.
std::string FileQuery(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // Read-only, so that looking at a file that isn't there doesn't create it. The result isn't
    // checked here: after a failed open the prepare fails too, and the value stays "(error)".
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    // A text no query here returns, so a failed read can't pass for a count. Passed to std::atoi
    // it is 0, which keeps the polling loop of the killed-writer test waiting.
    std::string value = "(error)";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        // SQL NULL is read as an empty string. The text belongs to the statement, so it is copied
        // before the finalize below frees it.
        value = text ? reinterpret_cast<const char*>(text) : "";
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has one.
    // Finalizing a null statement, as after a failed prepare, does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// For the cases about the file itself, which have no counterpart on a server. Each test gets a
// scratch folder of its own, and nothing is opened until the test asks for it.
class StoreFile : public ::testing::Test {
  protected:
    void SetUp() override {
        m_folder = ScratchFolder();
        // The folder "sub" isn't made here: opening the store has to make it. A test that puts a
        // file there before the first open creates the folder itself.
        m_path = m_folder + "/sub/inventory.db";
    }
    void TearDown() override {
        // Errors are collected and dropped, as a cleanup that fails must not throw out of a test
        // that has passed.
        std::error_code ignored;
        fs::permissions(Native(m_folder), fs::perms::owner_all, ignored);
        fs::remove_all(Native(m_folder), ignored);
    }

    // Opens the store at m_path and fails the test, without ending it, if there is none; a caller
    // that goes on to use the result asserts it first. The string can be filled on success too,
    // with a notice of what was done to the file, so tests of such notices pass their own.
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
#ifdef _WIN32
// The shared store's server is Linux's: under Wine the cases run on SQLite alone.
using StoreEngineBase = ::testing::Test;
#else
using StoreEngineBase = PgDatabaseTest;
#endif
// The parameter picks the engine and m_place holds what OpenStore is given for it: a file's path
// for SQLite, the server's URI for PostgreSQL. Test bodies go through Open and Query and need not
// know which one they run on.
class StoreEngine : public StoreEngineBase, public ::testing::WithParamInterface<Engine> {
  protected:
    void SetUp() override {
        if (GetParam() == Engine::Sqlite) {
            // SQLite's cases return before the base class's SetUp, so they need no PostgreSQL
            // server to run.
            m_folder = ScratchFolder();
            m_place = m_folder + "/inventory.db";
            return;
        }
#ifndef _WIN32
        PgDatabaseTest::SetUp();
        // A skip or a fatal failure in the base's SetUp returns only from that function, so it is
        // looked for here before the database is used.
        if (IsSkipped() || HasFatalFailure()) return;
        m_place = m_uri;
        std::string done, why;
        // A PostgreSQL store is set up in its database by a step of its own before the first Open;
        // with SQLite, opening is enough to make the file.
        ASSERT_TRUE(InitPostgresqlStore(m_place, &done, &why)) << why;
#endif
    }
    void TearDown() override {
        std::error_code ignored;
        // Set for SQLite alone; on PostgreSQL it is still empty and there is no folder to remove.
        if (!m_folder.empty()) fs::remove_all(Native(m_folder), ignored);
    }

    std::unique_ptr<Store> Open() {
        std::string problem;
        auto store = OpenStore(m_place, &problem);
        EXPECT_TRUE(store) << problem;
        return store;
    }

    /// One value of a query, read apart from the store.
    std::string Query(const std::string& sql) {
        // Read by a connection, or a psql run, that the store knows nothing of, so it sees what
        // was committed and not what the store holds in memory.
        if (GetParam() == Engine::Sqlite) return FileQuery(m_place, sql);
#ifdef _WIN32
        return "(error)";
#else
        std::string output;
        // A failed psql run gives the same "(error)" as FileQuery, so tests compare results alike
        // on both engines.
        return m_server->Psql(m_database, "postgres", sql, &output) == 0 ? output : "(error)";
#endif
    }

    std::string m_folder, m_place;
};

#ifdef _WIN32
// The list of engines is a macro of its own because a preprocessor directive among the arguments
// of INSTANTIATE_TEST_SUITE_P would be undefined behaviour.
#define VANTREL_STORE_ENGINES ::testing::Values(Engine::Sqlite)
#else
#define VANTREL_STORE_ENGINES ::testing::Values(Engine::Sqlite, Engine::Postgresql)
#endif
INSTANTIATE_TEST_SUITE_P(Engines, StoreEngine, VANTREL_STORE_ENGINES,
                         [](const ::testing::TestParamInfo<Engine>& engine) {
                             // The name ends the test's full name, as in
                             // "Engines/StoreEngine.X/Sqlite". GoogleTest takes letters, digits
                             // and underscores there, and the names must differ from each other.
                             return engine.param == Engine::Sqlite ? "Sqlite" : "Postgresql";
                         });

SeenDevice Device(const std::string& mac, const std::string& address,
                  const std::string& name = "Camera") {
    // The MAC serves as the key too. Type and interface are fixed, so two calls with the same
    // arguments give an unchanged device; a test that needs a device heard on another interface
    // sets localIp afterwards.
    return {mac, mac, address, name, "VT-CAM200", "192.168.71.1"};
}

ScanRecord Scan(std::int64_t ms, std::vector<std::string> interfaces = {"192.168.71.1/24"}) {
    // Scans the interface's own network and no targets. The end is two seconds after the start, in
    // step with the seconds field. The time is the caller's, so tests choose the order of scans
    // with small round numbers.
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

// A sighting is a row that spans scans, from first_scan to last_scan. A device found unchanged
// moves the row's end; a change of address, or a scan of its network that missed it, makes the
// next sighting a new row.
TEST_P(StoreEngine, AnUnchangedDeviceCostsOneRowAndTheLastScanOfTheSameNetworksIsExact) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::string problem;
    const std::vector<SeenDevice> both = {Device("02:00:00:00:00:01", "192.168.71.10"),
                                          Device("02:00:00:00:00:02", "192.168.71.11")};
    // Fifty scans of two devices, started at 1000 to 1049, leave two rows and not a hundred.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(store->RecordScan(Scan(1000 + i), both, &problem));
    EXPECT_EQ(Query("SELECT count(*) FROM sightings"), "2");
    // Another network's scan between neither ends nor stretches the first network's rows.
    const std::vector<SeenDevice> other = {Device("02:00:00:00:00:03", "10.0.0.5")};
    ASSERT_TRUE(store->RecordScan(Scan(2000, {"10.0.0.0/24"}), other, &problem));
    ASSERT_TRUE(store->RecordScan(Scan(2500), both, &problem));
    EXPECT_EQ(Query("SELECT count(*) FROM sightings"), "3");
    const std::vector<SeenDevice> oneMoved = {Device("02:00:00:00:00:01", "192.168.71.50")};
    ASSERT_TRUE(store->RecordScan(Scan(3000), oneMoved, &problem));
    // The first device's new address makes the fourth row. The second device wasn't heard, which
    // writes no row: its old one just stops growing.
    EXPECT_EQ(Query("SELECT count(*) FROM sightings"), "4");

    const std::vector<std::string> lan = {"192.168.71.0/24"}, none;
    // A last argument of 0 asks for the latest scan that fits; any other number picks the scan
    // with that id.
    const auto last = store->LastScan(lan, none, "", 0, &problem);
    ASSERT_TRUE(last) << problem;
    EXPECT_EQ(last->startedMs, 3000);
    ASSERT_EQ(last->devices.size(), 1u) << "the device not seen last time is not in the last scan";
    EXPECT_EQ(last->devices.front().address, "192.168.71.50");
    // A new lease on the same LAN, or another link come up, still compares with the LAN's scan,
    // and only with its devices on the networks both searched.
    const std::vector<std::string> newLink = {"192.168.71.0/24", "10.8.0.0/24"};
    ASSERT_TRUE(store->LastScan(newLink, none, "", 0, &problem));
    EXPECT_EQ(store->LastScan(newLink, none, "", 0, &problem)->startedMs, 3000);
    const std::vector<std::string> elsewhere = {"10.0.0.0/24"};
    const auto otherLast = store->LastScan(elsewhere, none, "", 0, &problem);
    ASSERT_TRUE(otherLast);
    ASSERT_EQ(otherLast->devices.size(), 1u);
    EXPECT_EQ(otherLast->devices.front().key, "02:00:00:00:00:03");
    const std::vector<std::string> never = {"172.16.0.0/16"};
    // A network no scan has searched has no last scan, and the result is empty; it does not fall
    // back to a scan of other networks.
    EXPECT_FALSE(store->LastScan(never, none, "", 0, &problem));
    // One scan picked by its number, whatever came after it.
    const auto picked = store->LastScan(lan, none, "", otherLast->id - 1, &problem);
    ASSERT_TRUE(picked) << problem;
    EXPECT_EQ(picked->startedMs, 1049);
    EXPECT_EQ(picked->devices.size(), 2u);
    // A number that no scan has gives no result and a message naming it, rather than the nearest
    // scan.
    EXPECT_FALSE(store->LastScan(lan, none, "", 999999, &problem));
    EXPECT_NE(problem.find("no scan 999999"), std::string::npos) << problem;
    // A device away for one scan of its network and back starts a row of its own.
    ASSERT_TRUE(store->RecordScan(Scan(4000), both, &problem));
    EXPECT_EQ(store->LastScan(lan, none, "", 0, &problem)->devices.size(), 2u);
    // The device's first row ends with the scan at 2500. The scan at 3000 searched its network
    // without hearing it, so the one at 4000 can't stretch that row and begins a second.
    EXPECT_EQ(Query("SELECT count(*) FROM sightings WHERE device = '02:00:00:00:00:02'"), "2");
}

/// A scan of `interfaces` asking `targets` by unicast.
ScanRecord TargetScan(std::int64_t ms, std::vector<std::string> targets) {
    ScanRecord scan = Scan(ms);
    scan.targets = std::move(targets);
    return scan;
}

// A device's timeline spans every scan that searched its network, whatever else each scan
// searched: a gap only where such a scan missed it.
TEST_P(StoreEngine, ATimelineHasAGapOnlyWhereAScanOfItsNetworkMissedIt) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::string problem;
    const SeenDevice lan = Device("02:00:00:00:00:01", "192.168.71.10");
    SeenDevice remote = Device("02:00:00:00:00:02", "10.88.1.5", "Remote");
    remote.localIp = "10.71.9.1";
    const std::vector<std::string> block = {"10.88.0.0/16"};
    ASSERT_TRUE(store->RecordScan(TargetScan(1000, block), std::vector{lan, remote}, &problem));
    // This scan doesn't ask the block, so the remote device's absence from it says nothing about
    // the device.
    ASSERT_TRUE(store->RecordScan(Scan(2000), std::vector{lan}, &problem));
    ASSERT_TRUE(store->RecordScan(TargetScan(3000, block), std::vector{lan, remote}, &problem));
    EXPECT_EQ(Query("SELECT count(*) FROM sightings"), "2")
        << "both were in every scan of their networks";
    // The block asked again without the remote device answering: a gap, then seen again.
    ASSERT_TRUE(store->RecordScan(TargetScan(4000, block), std::vector{lan}, &problem));
    ASSERT_TRUE(store->RecordScan(TargetScan(5000, block), std::vector{lan, remote}, &problem));
    // The remote device's first span runs from 1000 to 3000, across the scan at 2000. The one at
    // 4000 asked its block and missed it, so the return at 5000 opens a second span.
    const DeviceHistory history = store->History(remote.mac, true, &problem);
    ASSERT_EQ(history.spans.size(), 2u) << problem;
    EXPECT_EQ(history.spans[0].lastSeenMs, 3000);
    EXPECT_EQ(history.spans[1].firstSeenMs, 5000);
    const std::vector<HistoryEvent> events = HistoryTimeline(history);
    // Two spans give three events, the middle one the return after the gap.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].event, "seen again");
    // The LAN's device was in all five scans, so the remote device's gap must not have cut its
    // span.
    EXPECT_EQ(store->History(lan.mac, true, &problem).spans.size(), 1u);
    // The scope is kept once per scan, short however large the block.
    EXPECT_EQ(Query("SELECT targets FROM scans ORDER BY id LIMIT 1"), "10.88.0.0/16");
    // One row for each network of each scan: four scans of two networks and the one at 2000 of a
    // single network, 4 x 2 + 1 = 9.
    EXPECT_EQ(Query("SELECT count(*) FROM scan_networks"), "9");
    // Named address by address, as an older front end did: one range all the same.
    std::vector<std::string> everyAddress;
    for (int i = 1; i < 65535; ++i) {
        everyAddress.push_back("10.89." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    }
    ASSERT_TRUE(store->RecordScan(TargetScan(6000, everyAddress), std::vector{lan}, &problem))
        << problem;
    // Addresses given one by one are kept as the exact range from first to last, without being
    // widened to the /16 they nearly fill.
    EXPECT_EQ(Query("SELECT targets FROM scans ORDER BY id DESC LIMIT 1"),
              "10.89.0.1-10.89.255.254");
}

// A scan that heard nothing where devices answered before could not hear (a firewall, a scan
// too short, another program on the port): recorded as such, and no fact about any device.
TEST_P(StoreEngine, AScanThatHeardNothingIsNoLastScanAndEndsNoInterval) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::string problem;
    const std::vector<SeenDevice> none;
    // Nothing ever answered on this network: an empty scan is a fact.
    ASSERT_TRUE(store->RecordScan(Scan(500, {"10.9.0.0/24"}), none, &problem)) << problem;
    const std::vector<SeenDevice> both = {Device("02:00:00:00:00:01", "192.168.71.10"),
                                          Device("02:00:00:00:00:02", "192.168.71.11")};
    ASSERT_TRUE(store->RecordScan(Scan(1000), both, &problem));
    // The same network answered with two devices at 1000, so silence now is taken as a scan that
    // couldn't hear.
    ASSERT_TRUE(store->RecordScan(Scan(2000), none, &problem));
    const std::vector<std::string> lan = {"192.168.71.0/24"}, noTargets;
    const auto last = store->LastScan(lan, noTargets, "", 0, &problem);
    ASSERT_TRUE(last) << problem;
    // The silent scan at 2000 is passed over. If it counted, both devices would look as if they
    // had gone.
    EXPECT_EQ(last->startedMs, 1000);
    EXPECT_EQ(last->devices.size(), 2u);
    ASSERT_TRUE(store->RecordScan(Scan(3000), both, &problem));
    EXPECT_EQ(Query("SELECT count(*) FROM sightings"), "2") << "the deaf scan made no gap";
    std::vector<std::string> results;
    // From time 0, so the whole journal. The silent scan is listed in it with its own id, though
    // it is left out of comparisons.
    for (const JournalEntry& entry : store->Journal(0, &problem)) {
        results.push_back(entry.result);
        EXPECT_GT(entry.scanId, 0);
    }
    EXPECT_EQ(results, (std::vector<std::string>{"ok", "ok", "heard nothing", "ok"}));
}

// An address is two devices' in turn: each keeps its own timeline, and a job sent to the address
// belongs to whichever held it then.
TEST_P(StoreEngine, AJobByAddressBelongsToTheDeviceThatHeldTheAddressThen) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::string problem;
    const std::string alpha = "02:00:00:00:00:01", bravo = "02:00:00:00:00:02";
    ASSERT_TRUE(store->RecordScan(Scan(1000),
                                  std::vector{Device(alpha, "192.168.71.20", "Alpha"),
                                              Device(bravo, "192.168.71.30", "Bravo")},
                                  &problem));
    // The two devices swap addresses between the scans at 1000 and 2000.
    ASSERT_TRUE(store->RecordScan(Scan(2000),
                                  std::vector{Device(alpha, "192.168.71.30", "Alpha"),
                                              Device(bravo, "192.168.71.20", "Bravo")},
                                  &problem));
    // Records a job that names an address and no MAC, so the store alone can say whose it was. The
    // assertion leaves only the lambda if it fails, not the test.
    const auto reboot = [&](std::int64_t ms, const std::string& address) {
        JobRecord job;
        job.timeMs = ms;
        job.command = "reboot";
        job.address = address;
        job.result = "sent";
        ASSERT_TRUE(store->RecordJob(job, &problem)) << problem;
    };
    reboot(1500, "192.168.71.20");  // Alpha's then
    reboot(2500, "192.168.71.20");  // Bravo's since the second scan
    reboot(500, "192.168.71.30");   // before any scan: Bravo's, the first seen there
    const DeviceHistory byAddress = store->History("192.168.71.20", false, &problem);
    ASSERT_EQ(byAddress.spans.size(), 4u) << problem;
    ASSERT_EQ(byAddress.jobs.size(), 3u);
    std::map<std::int64_t, std::string> holder;
    // The jobs were recorded without a device; the one read here was worked out by the store from
    // the address and the job's time.
    for (const JobRecord& job : byAddress.jobs) holder[job.timeMs] = job.device;
    EXPECT_EQ(holder[1500], alpha);
    EXPECT_EQ(holder[2500], bravo);
    EXPECT_EQ(holder[500], bravo);
    // Two timelines, each of one device's own changes.
    const std::vector<HistoryEvent> events = HistoryTimeline(byAddress);
    // Spans of both devices are in this history. Were they compared in one row by time, the
    // passing of an address from Alpha to Bravo would read as a change of name, so each event is
    // held against its own device.
    for (const HistoryEvent& event : events) {
        SCOPED_TRACE(event.event + " " + event.detail);
        EXPECT_EQ(event.detail.find("name"), std::string::npos) << "no name changed";
        // An event comes from a span or from a job, so either pointer can be null and is tested
        // before use.
        if (event.span != nullptr) {
            EXPECT_EQ(event.mac, event.span->mac);
        }
        if (event.job != nullptr) {
            EXPECT_EQ(event.mac, event.job->device);
        }
    }
    const DeviceHistory ofAlpha = store->History(alpha, true, &problem);
    // Asked by MAC, the history holds one device's jobs: of the three, only the one at 1500 was
    // sent while Alpha had the address.
    ASSERT_EQ(ofAlpha.jobs.size(), 1u);
    EXPECT_EQ(ofAlpha.jobs[0].timeMs, 1500);
    std::map<std::string, std::string> lastJob;
    for (const InventoryEntry& entry : store->Inventory(&problem)) {
        lastJob[entry.key] = entry.lastJob + " " + entry.lastResult;
    }
    EXPECT_EQ(lastJob[alpha], "reboot sent");
    EXPECT_EQ(lastJob[bravo], "reboot sent");
    reboot(3000, "192.168.71.30");  // Alpha's now
    EXPECT_EQ(store->History(bravo, true, &problem).jobs.size(), 2u);
    EXPECT_EQ(store->History(alpha, true, &problem).jobs.size(), 2u);
}

// One MAC answering from two addresses: both remembered, whichever answered first.
TEST_P(StoreEngine, TwinsAreBothRememberedWhicheverAnsweredFirst) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::string problem;
    const std::string mac = "02:56:54:00:00:AA";
    const SeenDevice a = Device(mac, "192.168.71.12", "Twin A");
    SeenDevice b = Device(mac, "10.71.2.11", "Twin B");
    b.localIp = "10.71.2.1";
    const std::vector<std::string> lans = {"192.168.71.0/24", "10.71.2.0/24"};
    // Six scans of both networks with the order of the two answers turned round each time, so a
    // result that hung on which came first would differ from one scan to the next.
    for (int i = 0; i < 6; ++i) {
        ScanRecord scan = Scan(1000 * (i + 1), lans);
        ASSERT_TRUE(
            store->RecordScan(scan, i % 2 ? std::vector{b, a} : std::vector{a, b}, &problem))
            << problem;
    }
    // One row for each address the MAC answered from, each stretched over all six scans. Matched
    // by MAC alone, the second answer would look like a move away from the first.
    EXPECT_EQ(Query("SELECT count(*) FROM sightings"), "2");
    const std::vector<std::string> none;
    const auto last = store->LastScan(lans, none, "", 0, &problem);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->devices.size(), 2u);
    const DeviceHistory history = store->History(mac, true, &problem);
    std::vector<std::string> events;
    for (const HistoryEvent& event : HistoryTimeline(history)) events.push_back(event.event);
    // The two spans run side by side, so the second is "also answered" and not "seen again", which
    // is for a return after a gap.
    EXPECT_EQ(events, (std::vector<std::string>{"first seen", "also answered", "last seen"}));
}

// A prune forgets what came before the date and nothing after: a stretch that goes on begins at
// the first scan kept, and recording goes on as before.
TEST_P(StoreEngine, APruneForgetsWhatCameBeforeItsDate) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::string problem;
    const std::string alpha = "02:00:00:00:00:01", bravo = "02:00:00:00:00:02";
    // Three scans: Alpha is in all of them at one address, Bravo is missed at 2000 and comes back
    // at 3000 with another address. That makes three sightings, one of Alpha's and two of Bravo's.
    ASSERT_TRUE(store->RecordScan(
        Scan(1000), std::vector{Device(alpha, "192.168.71.10"), Device(bravo, "192.168.71.11")},
        &problem));
    ASSERT_TRUE(
        store->RecordScan(Scan(2000), std::vector{Device(alpha, "192.168.71.10")}, &problem));
    ASSERT_TRUE(store->RecordScan(
        Scan(3000), std::vector{Device(alpha, "192.168.71.10"), Device(bravo, "192.168.71.50")},
        &problem));
    for (const std::int64_t ms : {1500, 3500}) {
        JobRecord job;
        job.timeMs = ms;
        job.command = "reboot";
        job.mac = alpha;
        job.result = "sent";
        ASSERT_TRUE(store->RecordJob(job, &problem)) << problem;
    }
    std::string done;
    // 2500 falls between the scans at 2000 and 3000 and between the jobs at 1500 and 3500. The
    // scans at 1000 and 2000 go, with the earlier job and Bravo's first sighting, which ended at
    // 1000.
    ASSERT_TRUE(store->Prune(2500, &done, &problem)) << problem;
    EXPECT_NE(done.find("removed 2 scans, 1 sighting and 1 job"), std::string::npos) << done;
    const std::vector<JournalEntry> journal = store->Journal(0, &problem);
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].timeMs, 3000);
    EXPECT_EQ(journal[1].timeMs, 3500);
    const DeviceHistory history = store->History(alpha, true, &problem);
    ASSERT_EQ(history.spans.size(), 1u) << problem;
    // Alpha's span covered scans on both sides of the date. It is kept, but now starts at the
    // first scan still there, as its old first scan is gone.
    EXPECT_EQ(history.spans[0].firstSeenMs, 3000);
    ASSERT_TRUE(
        store->RecordScan(Scan(4000), std::vector{Device(alpha, "192.168.71.10")}, &problem));
    // Recording after the prune stretches the shortened row; at() throws if there is no span at
    // all, where an index would read past the end.
    EXPECT_EQ(store->History(alpha, true, &problem).spans.at(0).lastSeenMs, 4000);
    // Bravo is still in the inventory through its sighting at 3000.
    EXPECT_EQ(store->Inventory(&problem).size(), 2u);
    // One row each for the scans at 3000 and 4000: the pruned scans' networks went with them.
    EXPECT_EQ(Query("SELECT count(*) FROM scan_networks"), "2");
}

// A resumed campaign trusts the last step of each device and nothing else: steps of another
// campaign, or earlier steps of the same device, must not leak into it.
TEST_P(StoreEngine, ACampaignsStateIsEachDevicesLastStep) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::string problem;
    // Records one step of a device. The upload time is -1 while the upload is still running and
    // 800 once it is over, so the state read back shows which step it came from.
    const auto step = [&](const std::string& campaign, const std::string& key,
                          const std::string& state, std::int64_t ms) {
        CampaignStep s;
        s.campaign = campaign;
        s.key = s.mac = key;
        s.address = "10.0.0.1";
        s.firmwareSha256 = std::string(64, 'a');
        s.state = state;
        s.timeMs = ms;
        s.uploadMs = state == "uploading" ? -1 : 800;
        ASSERT_TRUE(store->RecordCampaignStep(s, &problem)) << problem;
    };
    // Device 02 is recorded before 01, while the result is expected in order of key, and its
    // "done" belongs to the other campaign.
    step("spring", "02:00:00:00:00:02", "uploading", 1);
    step("spring", "02:00:00:00:00:01", "uploading", 2);
    step("spring", "02:00:00:00:00:01", "uploaded", 3);
    step("spring", "02:00:00:00:00:01", "done", 4);
    step("autumn", "02:00:00:00:00:02", "done", 5);
    // Of device 01's three steps only the last, "done", counts; device 02 stays at "uploading", as
    // its later step is another campaign's.
    const std::vector<CampaignStep> state = store->CampaignState("spring", &problem);
    ASSERT_EQ(state.size(), 2u) << problem;
    EXPECT_EQ(state[0].key, "02:00:00:00:00:01");
    EXPECT_EQ(state[0].state, "done");
    EXPECT_EQ(state[0].uploadMs, 800);
    EXPECT_EQ(state[1].key, "02:00:00:00:00:02");
    EXPECT_EQ(state[1].state, "uploading") << "another campaign's step is not this one's";
    EXPECT_EQ(state[1].uploadMs, -1);
    // A campaign with no steps has an empty state, with nothing of the others in it.
    EXPECT_TRUE(store->CampaignState("winter", &problem).empty());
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

    // The MAC and an address the device has since left must lead to the same history: both spans
    // and both jobs, the later job included, though it was sent to the other address.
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
    // One entry for the device, not one for each address: the latest address, the first and last
    // time seen over both spans, and the last job by time.
    ASSERT_EQ(inventory.size(), 1u) << problem;
    EXPECT_EQ(inventory[0].address, "192.168.71.50");
    EXPECT_EQ(inventory[0].firstSeenMs, 1000);
    EXPECT_EQ(inventory[0].lastSeenMs, 2000);
    EXPECT_EQ(inventory[0].lastJob, "reboot");
    EXPECT_EQ(inventory[0].lastResult, "no answer");
    // The scan at 1000 lies before 1200 and is left out. The rest come in order of their times,
    // 1500, 2000 and 2500, though the job at 2500 was recorded before the scan at 2000.
    const std::vector<JournalEntry> journal = store->Journal(1200, &problem);
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0].command, "set-ip");
    EXPECT_EQ(journal[1].command, "scan");
    EXPECT_EQ(journal[1].devices, 1);
}

// A store of the schema before scan_networks: every scan named its interfaces' own addresses and
// every address asked, and each sighting carried them all.
TEST_F(StoreFile, AnOlderStoreIsMigratedAndItsScansStillCompareAndGrow) {
    // SQLite creates a database file but not the folder it lies in.
    fs::create_directories(Native(m_folder + "/sub"));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_path.c_str(), &db), SQLITE_OK);
        const std::string asked = "10.71.3.9 10.71.3.10 10.71.3.11";
        // In this schema the scope is one long text of all that was searched, repeated on each
        // scan and each sighting.
        const std::string scope = "192.168.71.1/255.255.255.0 | " + asked;
        // Built by hand at version 2, with no application_id set. Scan 1 found a camera on the LAN
        // and a remote device among the addresses asked; scan 2 searched the same and found
        // nothing, so both sightings end at scan 1.
        const std::string sql =
            "CREATE TABLE scans(id INTEGER PRIMARY KEY, site TEXT NOT NULL DEFAULT '', "
            "started_ms INTEGER NOT NULL, ended_ms INTEGER NOT NULL, program TEXT NOT NULL, "
            "user TEXT NOT NULL, host TEXT NOT NULL, scope TEXT NOT NULL, interfaces TEXT NOT "
            "NULL, targets TEXT NOT NULL, seconds INTEGER NOT NULL, devices INTEGER NOT NULL);"
            "CREATE INDEX scans_scope ON scans(scope, id);"
            "CREATE INDEX scans_started ON scans(started_ms);"
            "CREATE TABLE sightings(id INTEGER PRIMARY KEY, site TEXT NOT NULL DEFAULT '', "
            "device TEXT NOT NULL, mac TEXT NOT NULL, address TEXT NOT NULL, name TEXT NOT NULL, "
            "type TEXT NOT NULL, local_ip TEXT NOT NULL, scope TEXT NOT NULL, first_scan INTEGER "
            "NOT NULL REFERENCES scans(id), last_scan INTEGER NOT NULL REFERENCES scans(id));"
            "CREATE INDEX sightings_device ON sightings(device);"
            "CREATE INDEX sightings_scope ON sightings(scope);"
            "CREATE INDEX sightings_address ON sightings(address);"
            "CREATE TABLE jobs(id INTEGER PRIMARY KEY, site TEXT NOT NULL DEFAULT '', time_ms "
            "INTEGER NOT NULL, program TEXT NOT NULL, user TEXT NOT NULL, host TEXT NOT NULL, "
            "command TEXT NOT NULL, mac TEXT NOT NULL, address TEXT NOT NULL, new_address TEXT "
            "NOT NULL, mask TEXT NOT NULL, gateway TEXT NOT NULL, dhcp INTEGER NOT NULL, "
            "firmware_name TEXT NOT NULL, firmware_size INTEGER NOT NULL, firmware_sha256 TEXT "
            "NOT NULL, result TEXT NOT NULL, message TEXT NOT NULL, duration_ms INTEGER NOT "
            "NULL);"
            "CREATE INDEX jobs_mac ON jobs(mac); CREATE INDEX jobs_address ON jobs(address);"
            "CREATE INDEX jobs_time ON jobs(time_ms);"
            "CREATE TABLE campaign_steps(id INTEGER PRIMARY KEY, site TEXT NOT NULL DEFAULT '', "
            "campaign TEXT NOT NULL, device TEXT NOT NULL, mac TEXT NOT NULL, address TEXT NOT "
            "NULL, firmware_sha256 TEXT NOT NULL, state TEXT NOT NULL, message TEXT NOT NULL, "
            "time_ms INTEGER NOT NULL, upload_ms INTEGER NOT NULL, back_ms INTEGER NOT NULL);"
            "CREATE INDEX campaign_steps_campaign ON campaign_steps(campaign, device, id);"
            "INSERT INTO scans VALUES (1, '', 1000, 3000, 'vantrel-cli', 'tech', 'laptop', '" +
            scope + "', '192.168.71.1/255.255.255.0', '" + asked +
            "', 2, 2);"
            "INSERT INTO scans VALUES (2, '', 5000, 7000, 'vantrel-cli', 'tech', 'laptop', '" +
            scope + "', '192.168.71.1/255.255.255.0', '" + asked +
            "', 2, 0);"
            "INSERT INTO sightings VALUES (1, '', '02:00:00:00:00:01', '02:00:00:00:00:01', "
            "'192.168.71.10', 'Camera', 'VT-CAM200', '192.168.71.1', '" +
            scope +
            "', 1, 1);"
            "INSERT INTO sightings VALUES (2, '', '02:00:00:00:00:02', '02:00:00:00:00:02', "
            "'10.71.3.10', 'Remote', 'VT-RC1', '10.71.9.1', '" +
            scope + "', 1, 1); PRAGMA user_version = 2;";
        // Runs all the statements in turn and stops at the first that fails, so one check covers
        // tables, rows and version.
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    // Opening the file is what migrates it; the checks below read the result both from the file
    // and through the store.
    auto store = Open();
    ASSERT_TRUE(store);
    EXPECT_EQ(Query("PRAGMA user_version"), std::to_string(SQLITE_STORE_VERSION));
    // Written before stores were marked, it is known by its tables, and marked now.
    EXPECT_EQ(Query("PRAGMA application_id"), std::to_string(SQLITE_STORE_APPLICATION_ID));
    // The interface's address and dotted mask have become its network with a prefix length, and
    // the three neighbouring addresses one range.
    EXPECT_EQ(Query("SELECT interfaces || ' | ' || targets FROM scans WHERE id = 1"),
              "192.168.71.0/24 | 10.71.3.9-10.71.3.11");
    // The long scope texts are gone from every sighting; the networks searched are now kept once
    // for each scan.
    EXPECT_EQ(Query("SELECT max(length(scope)) FROM sightings"), "0");
    std::string problem;
    const std::vector<std::string> lan = {"192.168.71.0/24"}, block = {"10.71.3.8/29"}, none;
    // The old empty scan could not have heard: the comparison is with the one before it.
    const auto last = store->LastScan(lan, block, "", 0, &problem);
    ASSERT_TRUE(last) << problem;
    EXPECT_EQ(last->id, 1);
    EXPECT_EQ(last->devices.size(), 2u);
    const auto lanOnly = store->LastScan(lan, none, "", 0, &problem);
    ASSERT_TRUE(lanOnly);
    ASSERT_EQ(lanOnly->devices.size(), 1u) << "the remote device is not the LAN's";
    // A new scan of the same networks grows the old rows.
    ScanRecord scan = Scan(9000, lan);
    // A single address, inside the range the old scan asked.
    scan.targets = {"10.71.3.10/32"};
    SeenDevice remote = Device("02:00:00:00:00:02", "10.71.3.10", "Remote");
    // Type and interface repeat the old row's values, so nothing about the device has changed and
    // its row can go on.
    remote.type = "VT-RC1";
    remote.localIp = "10.71.9.1";
    const SeenDevice camera = Device("02:00:00:00:00:01", "192.168.71.10");
    ASSERT_TRUE(store->RecordScan(scan, std::vector{camera, remote}, &problem)) << problem;
    // The two migrated rows were stretched to the new scan. Scan 2, which heard nothing, lies
    // between and made no gap.
    EXPECT_EQ(Query("SELECT count(*) FROM sightings"), "2");
    EXPECT_EQ(store->History(remote.mac, true, &problem).spans.at(0).lastSeenMs, 9000);
}

TEST_F(StoreFile, IsCreatedForItsOwnerAloneWithAVersionAndWal) {
    // The store is a temporary and is closed again at the end of this statement; what follows
    // looks at the file it left.
    ASSERT_TRUE(Open());
#ifndef _WIN32
    // Windows: the file and its folder take the access list of LOCALAPPDATA, the user's own.
    struct stat status {};
    ASSERT_EQ(stat(m_path.c_str(), &status), 0);
    // The mask leaves the permission bits and drops those that give the file's type.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((m_folder + "/sub").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
#endif
    EXPECT_EQ(Query("PRAGMA user_version"), std::to_string(SQLITE_STORE_VERSION));
    // WAL mode is written in the database file itself, so another connection sees it after the
    // store is closed.
    EXPECT_EQ(Query("PRAGMA journal_mode"), "wal");
}

// Folders of more than one level, and a name beyond ASCII: on Windows outside the ANSI code page.
TEST_F(StoreFile, IsMadeWhereverItsUtf8PathPoints) {
    // The names are spelled as UTF-8 bytes, so they don't depend on the encoding the compiler
    // takes the source to have. Neither of the two folders exists yet.
    m_path = m_folder + "/Jos\xc3\xa9 \xce\xa9/\xe6\x97\xa5/inventory.db";
    auto store = Open();
    ASSERT_TRUE(store);
    std::string problem;
    ASSERT_TRUE(store->RecordJob(JobRecord{}, &problem)) << problem;
    EXPECT_TRUE(fs::is_regular_file(Native(m_path)));
    EXPECT_EQ(Query("SELECT count(*) FROM jobs"), "1");
    // Closed before its file is removed: Windows won't delete a file that is held open, and
    // elsewhere the store would go on with a file that no longer has a name.
    store.reset();
    // A junk file there is moved aside beside it, by the same path.
    fs::remove(Native(m_path));
    // The stream is a temporary, closed at the end of the statement, so the whole junk is in the
    // file before the store looks at it.
    std::ofstream(Native(m_path)) << std::string(100, 'x');
    std::string notice;
    ASSERT_TRUE(Open(&notice));
    EXPECT_NE(notice.find(".broken-"), std::string::npos) << notice;
}

TEST_F(StoreFile, AFileThatIsNoStoreIsMovedAsideAndANewOneStarted) {
    fs::create_directories(Native(m_folder + "/sub"));
    const std::string junk(5000, 'x');
    std::ofstream(Native(m_path)) << junk;
    std::string notice;
    auto store = Open(&notice);
    ASSERT_TRUE(store);
    // The store opens all the same, and the notice tells the user which file was moved and under
    // what kind of name.
    EXPECT_NE(notice.find(m_path), std::string::npos) << notice;
    EXPECT_NE(notice.find(".broken-"), std::string::npos) << notice;
    std::string problem;
    EXPECT_TRUE(store->RecordJob(JobRecord{}, &problem)) << problem;
    // Exactly one file with the marked name, holding the old bytes unchanged; the new store and
    // the files SQLite may keep beside it don't match the prefix.
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(Native(m_folder + "/sub"))) {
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
        // The journal mode is taken back from WAL so that everything is in the one file whose size
        // and time are compared below. Version 99 stands above the one this program writes.
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = DELETE; PRAGMA user_version = 99",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // Taken after the test's own connection is closed and before the store opens, so any
    // difference later is the store's doing.
    const auto before = fs::last_write_time(m_path);
    const auto size = fs::file_size(m_path);
    std::string notice;
    auto store = Open(&notice);
    ASSERT_TRUE(store);
    EXPECT_NE(notice.find("newer"), std::string::npos) << notice;
    std::string problem;
    // Opening a newer store succeeds with a notice, and each attempt to write then fails with the
    // same reason.
    EXPECT_FALSE(store->RecordScan(Scan(1000), std::vector{Device("02:00:00:00:00:01", "10.0.0.1")},
                                   &problem));
    EXPECT_NE(problem.find("newer"), std::string::npos) << problem;
    EXPECT_FALSE(store->RecordJob(JobRecord{}, &problem));
    EXPECT_TRUE(store->Journal(0, &problem).empty());
    // Closed before the file is compared, so that anything written on closing would show as well.
    store.reset();
    EXPECT_EQ(fs::last_write_time(m_path), before);
    EXPECT_EQ(fs::file_size(m_path), size);
    EXPECT_EQ(Query("PRAGMA user_version"), "99");
}

#ifndef _WIN32
// fork, kill and POSIX modes: Linux's. On Windows the Wine lab shows consoles recording at once.
TEST_F(StoreFile, AFolderThatCantBeWrittenGivesNoStoreAndOneReason) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes any folder; the lab test covers it";
    fs::create_directories(m_folder + "/sub");
    // Read and execute without write: the folder can be entered and searched, but no file can be
    // created in it.
    fs::permissions(m_folder + "/sub", fs::perms::owner_read | fs::perms::owner_exec);
    std::string problem;
    // Calls OpenStore itself, because the fixture's Open counts a null store as a failure.
    EXPECT_FALSE(OpenStore(m_path, &problem));
    EXPECT_NE(problem.find(m_path), std::string::npos) << problem;
}

/// Records scans of `devices` devices until killed; exits 1 on a failed record.
[[noreturn]] void RecordForever(const std::string& path, int devices) {
    std::string problem;
    auto store = OpenStore(path, &problem);
    // _Exit ends the forked child at once, without the exit handlers and buffered output it has
    // copied from the test program.
    if (!store) std::_Exit(1);
    std::vector<SeenDevice> seen;
    for (int i = 0; i < devices; ++i) {
        // The two numbers make each key unique: device 1234 ends in 22:44, from 12 + 10 and 34 +
        // 10.
        seen.push_back(Device(
            "02:00:00:00:" + std::to_string(10 + i / 100) + ":" + std::to_string(10 + i % 100),
            "10.0.0.1"));
    }
    // No condition ends the loop: the child leaves it by a failed record or by the signal.
    for (std::int64_t scan = 0;; ++scan) {
        // Each scan moves every device, so that each writes a full set of rows.
        for (SeenDevice& device : seen)
            device.address = "10.1." + std::to_string(scan % 250) + ".1";
        // Neighbouring scans differ in scan % 250, so no row can be stretched and each scan has to
        // write one for every device, which makes its transaction long enough to be hit by the
        // kill.
        if (!store->RecordScan(Scan(scan), seen, &problem)) std::_Exit(1);
    }
}

TEST_P(StoreEngine, AWriterKilledInTheMiddleLeavesAWholeStoreAndWholeScans) {
    // Creates the store and closes it before the fork. A database connection must not be carried
    // into a child process, so the child opens its own.
    ASSERT_TRUE(Open());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // RecordForever doesn't return, so the child never goes on to the checks or to the fixture's
    // TearDown.
    if (child == 0) RecordForever(m_place, 5000);
    // Killed once two scans are in: the writer is then always inside a transaction or about
    // to start one.
    for (int wait = 0; wait < 200 && std::atoi(Query("SELECT count(*) FROM scans").c_str()) < 2;
         ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A little longer, so that the kill doesn't fall right on the commit that was just seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    kill(child, SIGKILL);
    int status = 0;
    // The store is looked at only once the child is gone. A child that had ended by itself with
    // status 1 would not count as signalled, and the test would prove nothing.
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
    // The store is made once before the writers start, and closed, so no child inherits a
    // connection.
    ASSERT_TRUE(Open());
    constexpr int WRITERS = 4, JOBS = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < WRITERS; ++w) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string problem;
            // Opened after the fork, so each writer has a connection of its own and they meet only
            // in the store.
            auto store = OpenStore(m_place, &problem);
            // With no store the loop is skipped and the child exits with 1 below.
            for (int j = 0; store && j < JOBS; ++j) {
                // Each round writes a job and a scan. All writers record the same device at the
                // same times, so they contend for the same sighting row as well as for the store's
                // lock.
                if (!store->RecordJob(JobRecord{}, &problem) ||
                    !store->RecordScan(
                        Scan(j), std::vector{Device("02:00:00:00:00:01", "10.0.0.1")}, &problem)) {
                    std::_Exit(1);
                }
            }
            // The child must end here: returning would have it fork writers of its own and run
            // TearDown, which removes the folder the parent is still using.
            std::_Exit(store ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        // A writer that was refused once exits with 1, so a single failed write shows here.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 4 writers with 25 rounds each: 100 jobs, and below 100 scans, none lost or written twice.
    EXPECT_EQ(Query("SELECT count(*) FROM jobs"), std::to_string(WRITERS * JOBS));
    EXPECT_EQ(Query("SELECT count(*) FROM scans"), std::to_string(WRITERS * JOBS));
}

#endif

/// Sets (or with nullptr removes) one environment variable, UTF-8, for one scope.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : m_name(name) {
#ifdef _WIN32
        if (const wchar_t* old = _wgetenv(Native(m_name).wstring().c_str())) {
            const std::u8string text = fs::path(old).u8string();
            m_old.emplace(text.begin(), text.end());
        }
#else
        // Copied before Set: the pointer from getenv may no longer be valid once the variable has
        // changed.
        if (const char* old = std::getenv(name)) m_old = old;
#endif
        Set(value);
    }
    // A variable that wasn't set before is removed again, not left as an empty one.
    ~ScopedVariable() { Set(m_old ? m_old->c_str() : nullptr); }
    // A copy would restore the old value a second time, at a moment of its own.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    void Set(const char* value) {
#ifdef _WIN32
        // Wide, so that a value beyond the ANSI code page arrives whole.
        const std::wstring name = Native(m_name).wstring();
        // For the Windows run-time an empty value removes the variable, so null and empty come to
        // the same here.
        _wputenv_s(name.c_str(), value ? Native(value).wstring().c_str() : L"");
#else
        if (value) {
            setenv(m_name.c_str(), value, 1);
        } else {
            unsetenv(m_name.c_str());
        }
#endif
    }
    std::string m_name;
    // Empty when the variable wasn't set, which is not the same as set to an empty text.
    std::optional<std::string> m_old;
};

TEST(DefaultStore, IsChosenByTheEnvironment) {
    struct Case {
        const char* store;
        const char* base;  // XDG_DATA_HOME; on Windows LOCALAPPDATA
        const char* home;
        std::string expected;
    };
#ifdef _WIN32
    const char* const baseName = "LOCALAPPDATA";
    const Case cases[] = {
        {"D:\\stores\\site.db", "C:\\Users\\tech\\AppData\\Local", nullptr, "D:\\stores\\site.db"},
        // A user name outside the ANSI code page: the path reaches SQLite as UTF-8.
        {nullptr, "C:\\Users\\Jos\xc3\xa9 \xce\xa9\\AppData\\Local", nullptr,
         "C:\\Users\\Jos\xc3\xa9 \xce\xa9\\AppData\\Local\\Vantrel\\inventory.db"},
        {nullptr, nullptr, nullptr, ""},
    };
#else
    const char* const baseName = "XDG_DATA_HOME";
    // In order of precedence: VANTREL_STORE is taken as it is; then XDG_DATA_HOME, unless it is
    // relative like "data"; then HOME with .local/share. With none of them there is no default,
    // and the path is empty.
    const Case cases[] = {
        {"/srv/site.db", "/data", "/home/tech", "/srv/site.db"},
        {nullptr, "/data", "/home/tech", "/data/vantrel/inventory.db"},
        {nullptr, "data", "/home/tech", "/home/tech/.local/share/vantrel/inventory.db"},
        {nullptr, nullptr, "/home/tech", "/home/tech/.local/share/vantrel/inventory.db"},
        {nullptr, nullptr, nullptr, ""},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // All three are set or removed for each case, so the environment the tests are started
        // from has no part in the result. They are restored at the end of each round.
        const ScopedVariable store("VANTREL_STORE", c.store), base(baseName, c.base),
            home("HOME", c.home);
        EXPECT_EQ(DefaultStorePath(), c.expected);
    }
}

// The journal's and inventory's times: ISO 8601 with the offset in digits, on every system,
// across a change of year between the two clocks too.
TEST(StoreTimes, CarryTheirOffsetInDigits) {
    // In TZ the sign counts westward: "XST-5:30" is five and a half hours ahead of UTC and "EST5"
    // five behind. The last time is 18000000 ms, five hours, after the others, so it is midnight
    // in EST; the third is still the year before there, while UTC has begun the next.
    const struct {
        const char* zone;  // TZ, in the form both C run-times read
        std::int64_t ms;
        const char* expected;
    } cases[] = {
        {"UTC0", 1767225600000, "2026-01-01T00:00:00+00:00"},
        {"XST-5:30", 1767225600000, "2026-01-01T05:30:00+05:30"},
        {"EST5", 1767225600000, "2025-12-31T19:00:00-05:00"},
        {"EST5", 1767243600000, "2026-01-01T00:00:00-05:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const ScopedVariable zone("TZ", c.zone);
#ifdef _WIN32
        _tzset();
#else
        // The C library keeps the zone it read last; it is told here to read the changed TZ.
        tzset();
#endif
        EXPECT_EQ(IsoLocalTime(c.ms), c.expected);
    }
#ifdef _WIN32
    _tzset();
#else
    // The loop has restored TZ by now, but the library still holds the last case's zone until it
    // reads the variable again.
    tzset();
#endif
}

/// An address in host order as the records hold it, in network order.
std::uint32_t NetOrder(std::uint32_t host) {
    // The bytes are laid out from the highest down and copied as they are, so the result doesn't
    // depend on the machine's byte order: 0xC0A84701 lies in memory as C0 A8 47 01.
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(host >> 24), static_cast<unsigned char>(host >> 16),
        static_cast<unsigned char>(host >> 8), static_cast<unsigned char>(host)};
    std::uint32_t net = 0;
    std::memcpy(&net, bytes, sizeof(net));
    return net;
}

// What a scan record names: the networks searched, as short texts however many addresses.
TEST(ScanNetworks, AreNamedAsBlocksAndRanges) {
    const auto host = [](const char* dotted) {
        std::uint32_t value = 0;
        for (const char* at = dotted; *at;) {
            value = value * 256 + static_cast<std::uint32_t>(std::strtoul(at, nullptr, 10));
            while (*at && *at != '.') ++at;
            if (*at) ++at;
        }
        return value;
    };
    const auto net = [&](const char* dotted) { return NetOrder(host(dotted)); };
    const auto block = [&](const char* first, int count) {
        std::vector<std::uint32_t> addresses;
        for (int i = 0; i < count; ++i) {
            // Counted on in host order and converted afterwards; adding to a value in network
            // order would change the wrong byte on a little-endian machine.
            addresses.push_back(NetOrder(host(first) + static_cast<std::uint32_t>(i)));
        }
        return addresses;
    };
    const struct {
        const char* name;
        std::vector<std::uint32_t> asked;
        std::vector<std::string> texts;
    } cases[] = {
        {"a /16 without its network and broadcast addresses",
         block("10.88.0.1", 65534),
         {"10.88.0.0/16"}},
        {"one address", {net("10.71.3.10")}, {"10.71.3.10/32"}},
        {"a range and an address, in any order",
         [&] {
             auto asked = block("10.1.2.10", 51);
             asked.insert(asked.begin(), net("10.9.9.9"));
             return asked;
         }(),
         {"10.1.2.10-10.1.2.60", "10.9.9.9/32"}},
        {"a /30's two hosts", block("10.0.0.1", 2), {"10.0.0.0/30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TargetNetworkTexts(c.asked), c.texts);
    }
    // The address is cut down to its network by the mask, whose 24 set bits become the prefix.
    EXPECT_EQ(InterfaceNetworkText(net("10.77.2.1"), net("255.255.255.0")), "10.77.2.0/24");
    ScanNetwork parsed;
    ASSERT_TRUE(ParseScanNetwork("192.168.71.1/255.255.255.0", &parsed)) << "an older store's";
    // The dotted mask is read as a prefix length, and the host part of the address, the final 1,
    // is cleared.
    EXPECT_EQ(parsed.text, "192.168.71.0/24");
    // 300 doesn't fit in a byte, so the text is refused and not wrapped round.
    EXPECT_FALSE(ParseScanNetwork("10.0.0.300", &parsed));
    // A device outside its subnet answered on its interface: that interface's network.
    const std::vector<ScanNetwork> networks =
        ScanNetworksOf(std::vector<std::string>{"192.168.71.0/24", "10.71.2.0/24"},
                       std::vector<std::string>{"10.71.2.0/28"});
    EXPECT_EQ(DeviceNetwork(networks, "10.200.0.50", "192.168.71.1").text, "192.168.71.0/24");
    EXPECT_EQ(DeviceNetwork(networks, "10.71.2.11", "10.71.2.1").text, "10.71.2.0/28");
    // Neither the address nor the interface is in a network searched, so the device gets one of
    // its own, a single address wide.
    EXPECT_EQ(DeviceNetwork(networks, "10.9.9.9", "10.71.9.1").text, "10.9.9.9/32");
}

// A twin's other answer is remembered under the same key, with its own address and interface.
TEST(SeenDevices, HoldEveryWayADeviceAnswered) {
    DeviceTable table;
    DeviceRecord first{};
    first.localAddress = NetOrder(0xC0A84701);   // 192.168.71.1
    first.deviceAddress = NetOrder(0xC0A8470C);  // 192.168.71.12
    const std::uint8_t mac[6] = {0x02, 0x56, 0x54, 0x00, 0x00, 0xAA};
    std::memcpy(first.mac, mac, sizeof(mac));
    std::strcpy(first.name, "Twin A");
    std::strcpy(first.type, "VT-IO4");
    // Copied, so the MAC and the type stay the same; the interface, the address and the name are
    // then changed.
    DeviceRecord second = first;
    second.localAddress = NetOrder(0x0A470201);   // 10.71.2.1
    second.deviceAddress = NetOrder(0x0A47020B);  // 10.71.2.11
    std::strcpy(second.name, "Twin B");
    table.Add(first);
    // The second record has the first one's MAC but must not replace it: the table has to hold
    // both answers.
    table.Add(second);
    const std::vector<SeenDevice> seen = SeenDevices(table);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].key, seen[1].key);
    EXPECT_EQ(seen[1].address, "10.71.2.11");
    EXPECT_EQ(seen[1].localIp, "10.71.2.1");
    EXPECT_EQ(seen[1].name, "Twin B");
    // Two answers under one key are one device.
    EXPECT_EQ(DeviceCount(seen), 1);
}

TEST(FirmwareDigest, MatchesTheStandardsVectorsAndTheFileItReads) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks: the padding spills into a second.
    EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    const std::string folder = ScratchFolder();
    const std::string path = folder + "/firmware.bin";
    // A million bytes, so the digest has to be built up over many blocks; the stream is closed at
    // the end of the statement and the file is complete when it is read.
    std::ofstream(path, std::ios::binary) << std::string(1000000, 'a');
    std::int64_t size = 0;
    EXPECT_EQ(FileSha256Hex(path, &size),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(size, 1000000);
    fs::remove_all(folder);
    // The file is gone with its folder. A file that can't be read gives an empty digest, and the
    // size is set to -1 rather than left at the 1000000 of the call before.
    EXPECT_EQ(FileSha256Hex(path, &size), "");
    EXPECT_EQ(size, -1);
}

}  // namespace
}  // namespace vantrel::test
