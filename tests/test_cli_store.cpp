// The console's memory in the lab: scans and jobs recorded by the programs a user runs, read
// back by journal, history and scan --compare last, and a store that can't be used leaving the
// scan as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "lab_test.h"
#include "netns_lab.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// Compared as text with the mac fields of the JSON output, so the upper case and the colons have
// to match what the program prints.
constexpr const char* FACTORY_DEVICE = "02:56:54:C8:00:32";  // at 10.200.0.50 on lan1

// Each test starts with two LANs and their devices running. The console runs as a new process for
// each command, so what one command knows of an earlier one has to come from the store, not from
// memory.
class CliStore : public LabTest {
  protected:
    void SetUp() override {
        LabTest::SetUp();
        // A skip in the base SetUp returns from that function only. Without this check the lab
        // would still be built on a machine where the test is to be skipped.
        if (IsSkipped()) return;
        m_names = BuildTwoLanLab(*m_lab);
        StartTwoLanDevices(*m_lab, m_names);
    }

    // Runs the program in the host's namespace, where it sees the lab's interfaces and not the
    // machine's. The tests compare the returned value with the program's exit status: 0 for
    // success, 2 for an argument it refuses.
    int Cli(const std::vector<std::string>& args, std::string* out, std::string* err) {
        std::vector<std::string> argv{VANTREL_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return m_lab->RunIn(m_names.host, argv, out, err);
    }

    // The checks here are EXPECT because ASSERT can't be used in a function that returns a value.
    // Parsing with exceptions off turns malformed output into a discarded value, so a bad answer
    // shows up as failed checks in the caller and not as an exception.
    nlohmann::json Json(const std::vector<std::string>& args) {
        std::string out, err;
        EXPECT_EQ(Cli(args, &out, &err), 0) << err;
        return nlohmann::json::parse(out, nullptr, false);
    }

    TwoLanLab m_names;
};

TEST_F(CliStore, TwoScansAroundASetAddressByMacRecordTheChangeAndTheJob) {
    std::string out, err;
    ASSERT_EQ(Cli({"scan", "--seconds", "2"}, &out, &err), 0) << err;
    // The exit status alone would not show a scan that went unrecorded: a scan whose store can't
    // be used ends with 0 as well. The text on stderr is what tells them apart.
    EXPECT_EQ(err.find("Not remembered"), std::string::npos) << err;
    ASSERT_EQ(Cli({"set-ip", "--mac", FACTORY_DEVICE, "--new-ip", "192.168.71.50", "--mask",
                   "255.255.255.0"},
                  &out, &err),
              0)
        << err;
    // The set-ip in between is a job and not a scan, so "last" means the scan at the top of this
    // test, when the device was still at 10.200.0.50.
    const nlohmann::json compared = Json({"scan", "--seconds", "2", "--compare", "last", "--json"});
    std::map<std::string, std::string> changeByMac;
    // A device missing from the rows reads as an empty change in the checks below and fails them,
    // with the whole list printed.
    for (const auto& row : compared) changeByMac[row["mac"]] = row["change"];
    EXPECT_EQ(changeByMac[FACTORY_DEVICE], "changed") << compared.dump();
    EXPECT_EQ(changeByMac["02:56:54:47:01:0A"], "same") << compared.dump();

    const nlohmann::json history = Json({"history", "--mac", FACTORY_DEVICE, "--json"});
    std::vector<std::string> events;
    for (const auto& event : history) {
        events.push_back(event["event"].get<std::string>() + " " +
                         (event.contains("ip") ? event["ip"].get<std::string>() : ""));
    }
    // Four events are the least this story has: first seen, the set-ip job, changed, last seen. It
    // is an ASSERT because front() and back() below need a list that isn't empty.
    ASSERT_GE(history.size(), 4u) << history.dump(1);
    EXPECT_EQ(events.front(), "first seen 10.200.0.50") << history.dump(1);
    EXPECT_EQ(events.back(), "last seen 192.168.71.50") << history.dump(1);
    EXPECT_NE(std::find(events.begin(), events.end(), "changed 192.168.71.50"), events.end())
        << history.dump(1);
    const auto job = std::find_if(history.begin(), history.end(),
                                  [](const auto& event) { return event["event"] == "job"; });
    ASSERT_NE(job, history.end()) << history.dump(1);
    EXPECT_EQ((*job)["command"], "set-ip");
    EXPECT_EQ((*job)["new_ip"], "192.168.71.50");
    EXPECT_EQ((*job)["result"], "ok");
    EXPECT_EQ((*job)["program"], "vantrel-cli");

    const nlohmann::json journal = Json({"journal", "--json"});
    std::vector<std::string> commands;
    for (const auto& line : journal) commands.push_back(line["command"]);
    // Reading leaves no trace: the history call above and this journal call add no line, so only
    // the two scans and the set-ip are listed, oldest first.
    EXPECT_EQ(commands, (std::vector<std::string>{"scan", "set-ip", "scan"})) << journal.dump(1);
    EXPECT_EQ(journal[0]["devices"], 5) << journal.dump(1);
    // Local time with its offset, as ISO 8601 writes it.
    EXPECT_EQ(journal[0]["time"].get<std::string>().size(), 25u) << journal[0]["time"];
    ASSERT_EQ(Cli({"inventory"}, &out, &err), 0) << err;
    EXPECT_NE(out.find("set-ip ok"), std::string::npos) << out;

    // A sequence's rows are jobs of their own, with their new address.
    ASSERT_EQ(Cli({"set-ip", "--mac", "02:56:54:47:02:0A", "--first-ip", "10.71.2.20", "--mask",
                   "255.255.255.0"},
                  &out, &err),
              0)
        << err;
    // A start date far in the past filters nothing out: the three lines from before and the new
    // set-ip make four, with the new one last at index 3.
    const nlohmann::json after = Json({"journal", "--json", "--since", "2000-01-01"});
    ASSERT_EQ(after.size(), 4u) << after.dump(1);
    EXPECT_EQ(after[3]["command"], "set-ip");
    EXPECT_EQ(after[3]["mac"], "02:56:54:47:02:0A");
    EXPECT_EQ(after[3]["result"], "ok");
}

TEST_F(CliStore, ScansAndARebootAtOnceAreAllRemembered) {
    // Only the path matters here. The three programs add .a, .b and .c to it, so each one's stderr
    // can be read on its own.
    const std::string errors = m_lab->WriteFile("at-once", "");
    std::string out, err;
    // What follows the script becomes $0, the program, and $1, the path for the errors. All three
    // run in the background, and a bare wait returns 0 whatever they returned, so the real checks
    // are the error files and the journal below.
    ASSERT_EQ(m_lab->RunIn(m_names.host,
                           {"sh", "-c",
                            "\"$0\" scan --seconds 2 >/dev/null 2>\"$1.a\" & "
                            "\"$0\" scan --seconds 2 >/dev/null 2>\"$1.b\" & "
                            "\"$0\" reboot --mac 02:56:54:47:01:0A 2>\"$1.c\" & wait",
                            VANTREL_CLI_PATH, errors},
                           &out, &err),
              0)
        << err;
    for (const char* each : {".a", ".b", ".c"}) {
        std::ifstream in(errors + each);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str().find("Not remembered"), std::string::npos) << text.str();
    }
    // The three run at the same time, so the order of their lines is open and only the number of
    // each command is checked.
    std::map<std::string, int> commands;
    for (const auto& line : Json({"journal", "--json"})) ++commands[line["command"]];
    EXPECT_EQ(commands["scan"], 2);
    EXPECT_EQ(commands["reboot"], 1);
}

/// Runs each command in the host namespace; fails the test at the first that fails.
void RunAll(NetnsLab& lab, const std::string& host,
            const std::vector<std::vector<std::string>>& steps) {
    for (const auto& step : steps) {
        std::string out, err;
        // ASSERT leaves this function only: the steps after a failed one are not run, but the
        // calling test goes on with the failure recorded. The message prints the first two words,
        // so a step needs at least two.
        ASSERT_EQ(lab.RunIn(host, step, &out, &err), 0) << step[0] << " " << step[1] << ": " << err;
    }
}

// A new lease on the same LAN and a link come up are the same networks still, and a scan that
// heard nothing is passed over; twins (one MAC on both LANs) read the same whichever answers
// first.
TEST_F(CliStore, ANewLeaseAndANewLinkStillCompareAndTwinsReadSame) {
    std::string out, err;
    ASSERT_EQ(Cli({"scan", "--seconds", "2"}, &out, &err), 0) << err;
    // A firewall that drops every reply: the scan that heard nothing is no last scan.
    RunAll(
        *m_lab, m_names.host,
        {{"nft", "add", "table", "inet", "deaf"},
         {"nft", "add", "chain", "inet", "deaf", "input", "{ type filter hook input priority 0; }"},
         {"nft", "add", "rule", "inet", "deaf", "input", "udp", "dport", "17784", "drop"}});
    // Hearing nothing is still a success with exit status 0. The scan is recorded too, and shows
    // up below as the journal's second line.
    ASSERT_EQ(Cli({"scan", "--seconds", "2"}, &out, &err), 0) << err;
    RunAll(*m_lab, m_names.host,
           {{"nft", "delete", "table", "inet", "deaf"},
            {"ip", "addr", "del", "192.168.71.2/24", "dev", "lan1"},
            {"ip", "addr", "del", "192.168.71.1/24", "dev", "lan1"},
            {"ip", "addr", "add", "192.168.71.3/24", "dev", "lan1"},
            {"ip", "link", "add", "vpn0", "type", "veth", "peer", "name", "vpn1"},
            {"ip", "addr", "add", "10.99.0.1/24", "dev", "vpn0"},
            {"ip", "link", "set", "vpn0", "up"},
            {"ip", "link", "set", "vpn1", "up"}});
    // The first round has to reach back past the scan that heard nothing; taking that one as the
    // last would mark all five devices new. The later rounds compare with the round before, and
    // repeating gives the twins a chance to answer in another order.
    for (int scan = 0; scan < 3; ++scan) {
        SCOPED_TRACE(scan);
        ASSERT_EQ(Cli({"scan", "--seconds", "2", "--compare", "last", "--json"}, &out, &err), 0)
            << err;
        EXPECT_NE(err.find("Compared with the scan of "), std::string::npos) << err;
        const nlohmann::json rows = nlohmann::json::parse(out, nullptr, false);
        ASSERT_EQ(rows.size(), 5u) << out;
        for (const auto& row : rows) EXPECT_EQ(row["change"], "same") << row.dump();
    }
    const nlohmann::json history = Json({"history", "--mac", "02:56:54:00:00:AA", "--json"});
    for (const auto& event : history) {
        EXPECT_EQ(event["mac"], "02:56:54:00:00:AA") << event.dump();
        // Events without a change text give an empty string here and pass. Only a change that
        // speaks of an address fails, which is how a twin taken for a device that moved would
        // show.
        EXPECT_EQ(event.value("change", "").find("address"), std::string::npos) << history.dump(1);
    }
    // A scan picked by the number journal shows.
    const nlohmann::json journal = Json({"journal", "--json"});
    // One scan before the firewall, one that heard nothing and three in the loop make five. The
    // ASSERT guards the indexing below.
    ASSERT_EQ(journal.size(), 5u) << journal.dump(1);
    EXPECT_EQ(journal[1]["result"], "heard nothing") << journal.dump(1);
    const std::string first = std::to_string(journal[0]["scan"].get<std::int64_t>());
    ASSERT_EQ(Cli({"scan", "--seconds", "2", "--compare", "scan:" + first, "--json"}, &out, &err),
              0)
        << err;
    EXPECT_NE(err.find("Compared with the scan of "), std::string::npos) << err;
    // A scan number that isn't a number is a usage error with status 2, told apart from a scan
    // that ran.
    EXPECT_EQ(Cli({"scan", "--compare", "scan:x1"}, &out, &err), 2) << err;
}

// Two devices at one address in turn: two timelines, and a reboot sent to the address lands in
// the history of the device that held it.
TEST_F(CliStore, SwappedAddressesAreTwoTimelinesAndARebootByAddressFindsItsHolder) {
    const std::string camera = "02:56:54:47:01:0A";
    std::string out, err;
    ASSERT_EQ(Cli({"scan", "--seconds", "2"}, &out, &err), 0) << err;
    ASSERT_EQ(
        Cli({"set-ip", "--mac", camera, "--new-ip", "192.168.71.30", "--mask", "255.255.255.0"},
            &out, &err),
        0)
        << err;
    ASSERT_EQ(Cli({"set-ip", "--mac", FACTORY_DEVICE, "--new-ip", "192.168.71.10", "--mask",
                   "255.255.255.0"},
                  &out, &err),
              0)
        << err;
    // The reboot below names only an address. This scan gives the store the address's present
    // holder, so the job can be put down to the factory device and not to the camera that had it
    // in the first scan.
    ASSERT_EQ(Cli({"scan", "--seconds", "2"}, &out, &err), 0) << err;
    ASSERT_EQ(Cli({"reboot", "--ip", "192.168.71.10"}, &out, &err), 0) << err;

    const nlohmann::json history = Json({"history", "--ip", "192.168.71.10", "--json"});
    std::set<std::string> macs;
    for (const auto& event : history) {
        SCOPED_TRACE(event.dump());
        macs.insert(event["mac"].get<std::string>());
        // If both devices were read as one timeline, the step from the camera to the factory
        // device would appear as a change of name.
        EXPECT_EQ(event.value("change", "").find("name"), std::string::npos) << "one device's own";
        if (event["event"] == "job" && event["command"] == "reboot") {
            EXPECT_EQ(event["mac"], FACTORY_DEVICE);
            EXPECT_EQ(event["result"], "sent");
        }
    }
    EXPECT_EQ(macs, (std::set<std::string>{camera, FACTORY_DEVICE})) << history.dump(1);
    ASSERT_EQ(Cli({"history", "--ip", "192.168.71.10"}, &out, &err), 0) << err;
    EXPECT_TRUE(out.starts_with("Time  ")) << out;
    EXPECT_NE(out.find("MAC"), std::string::npos) << out;
    // The same rule from the other side: the camera's own history must not hold the reboot,
    // although it once had that address.
    for (const auto& event : Json({"history", "--mac", camera, "--json"})) {
        EXPECT_NE(event.value("command", ""), "reboot") << "not the camera's: " << event.dump();
    }
    // Each device's last job and its result in one text. A reboot wrongly given to the camera
    // would replace its "set-ip ok".
    std::map<std::string, std::string> lastJob;
    for (const auto& device : Json({"inventory", "--json"})) {
        lastJob[device["mac"]] =
            device["last_job"].get<std::string>() + " " + device["last_result"].get<std::string>();
    }
    EXPECT_EQ(lastJob[FACTORY_DEVICE], "reboot sent");
    EXPECT_EQ(lastJob[camera], "set-ip ok");
}

// SQLite in write-ahead mode keeps new pages in the -wal file until a checkpoint, so the database
// file alone would understate the growth. A file that doesn't exist counts as 0 bytes.
long long StoreBytes(const std::string& path) {
    long long total = 0;
    for (const char* suffix : {"", "-wal"}) {
        std::error_code ignored;
        const auto size = fs::file_size(path + suffix, ignored);
        if (!ignored) total += static_cast<long long>(size);
    }
    return total;
}

// A /16 asked by unicast is one short record, and a 2-second scan of it ends in about 2 seconds.
TEST_F(CliStore, ALargeTargetBlockIsKeptOnceAndItsScanEndsInTime) {
    AddRoutedLan(*m_lab, m_names.host);
    RunAll(*m_lab, m_names.host, {{"ip", "route", "add", "10.88.0.0/16", "via", "10.71.9.2"}});
    std::string out, err;
    // This scan creates the store, so the size taken next holds the schema already and the
    // difference is what the /16 scan adds.
    ASSERT_EQ(Cli({"scan", "--seconds", "1"}, &out, &err), 0) << err;
    // VANTREL_STORE has to be set when this runs, as a std::string can't be made from a null
    // pointer.
    const std::string store = std::getenv("VANTREL_STORE");
    const long long before = StoreBytes(store);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Cli({"scan", "--seconds", "2", "--target", "10.88.0.0/16"}, &out, &err), 0) << err;
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    EXPECT_EQ(err.find("Not remembered"), std::string::npos) << err;
    EXPECT_LE(StoreBytes(store) - before, 512 * 1024);
    // Generous for a loaded machine: the scan's own time is 2 s, the /16's passes once 26 s.
    EXPECT_LT(seconds.count(), 10.0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT targets FROM scans ORDER BY id DESC LIMIT 1", -1,
                                 &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "10.88.0.0/16");
    // The text read above belongs to the statement and is gone after this call. The statement also
    // has to go before the database: sqlite3_close refuses while one is open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

/// Creates a store of a later schema, in the rollback journal so that it is one file.
void WriteNewerStore(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // A newer Vantrel's: our application id, a schema beyond this build's.
    sqlite3_exec(
        db, "CREATE TABLE later(x); PRAGMA user_version = 42; PRAGMA application_id = 1448365105",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

TEST_F(CliStore, AStoreThatCantBeUsedLeavesTheScanAsItWas) {
    // The call serves to get a path inside the lab's folder. The file it makes is removed at once
    // so that a directory can take its name.
    const std::string folder = m_lab->WriteFile("stores", "");
    fs::remove(folder);
    fs::create_directories(folder + "/junk");
    fs::create_directories(folder + "/newer");
    fs::create_directories(folder + "/read-only");
    const std::string junk = folder + "/junk/inventory.db";
    // 3000 characters that are no SQLite header. The temporary stream closes at the end of the
    // statement, so the file is complete before a scan opens it, and its size is checked again at
    // the end.
    std::ofstream(junk) << std::string(3000, '#');
    const std::string newer = folder + "/newer/inventory.db";
    WriteNewerStore(newer);
    // Root writes any folder whatever its mode: a file system mounted read-only is what stops it.
    ASSERT_EQ(mount("tmpfs", (folder + "/read-only").c_str(), "tmpfs", MS_RDONLY, "size=64k"), 0);
    // The loop below can leave the test early through an ASSERT. The destructor unmounts in that
    // case too, so the mount doesn't stay behind on the machine.
    struct Unmount {
        std::string at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{folder + "/read-only"};
    // Taken before the scan runs against this store, to show afterwards that it was not written
    // to.
    const auto newerBytes = fs::file_size(newer);
    const auto newerTime = fs::last_write_time(newer);

    const struct {
        const char* name;
        std::string path;
        std::string said;
    } cases[] = {
        {"junk", junk, "moved aside to " + junk + ".broken-"},
        {"newer", newer, "Not remembered: " + newer + " was written by a newer Vantrel"},
        {"read-only folder", folder + "/read-only/inventory.db", "Not remembered: "},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        std::string out, err;
        ASSERT_EQ(Cli({"--store", each.path, "scan", "--seconds", "2"}, &out, &err), 0) << err;
        EXPECT_NE(out.find("02:56:54:47:01:0A"), std::string::npos) << "the table: " << out;
        EXPECT_NE(err.find(each.said), std::string::npos) << err;
        EXPECT_NE(err.find("Scan finished."), std::string::npos) << err;
        // One line about the store, whatever it was.
        std::size_t storeLines = 0;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);) {
            // Lines are counted, not mentions. For the junk file the new name begins with the old
            // path, so the line about moving it aside counts as its one line.
            if (line.find(each.path) != std::string::npos) ++storeLines;
        }
        EXPECT_EQ(storeLines, 1u) << err;
    }
    int movedAside = 0;
    for (const auto& entry : fs::directory_iterator(folder + "/junk")) {
        if (entry.path().filename().string().starts_with("inventory.db.broken-")) {
            // The unusable file is kept whole under its new name: still 3000 bytes, and one copy,
            // as one scan ran against it.
            EXPECT_EQ(fs::file_size(entry.path()), 3000u);
            ++movedAside;
        }
    }
    EXPECT_EQ(movedAside, 1);
    EXPECT_EQ(fs::file_size(newer), newerBytes);
    EXPECT_EQ(fs::last_write_time(newer), newerTime);
    // Without a store at all the scan says nothing of one.
    std::string out, err;
    ASSERT_EQ(Cli({"scan", "--seconds", "1", "--no-store"}, &out, &err), 0) << err;
    EXPECT_EQ(err.find("remembered"), std::string::npos) << err;
}

}  // namespace
}  // namespace vantrel::test
