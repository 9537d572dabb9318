// The console's memory in the lab: scans and jobs recorded by the programs a user runs, read
// back by journal, history and scan --compare last, and a store that can't be used leaving the
// scan as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lab_test.h"
#include "netns_lab.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* FACTORY_DEVICE = "02:56:54:C8:00:32";  // at 10.200.0.50 on lan1

class CliStore : public LabTest {
  protected:
    void SetUp() override {
        LabTest::SetUp();
        if (IsSkipped()) return;
        m_names = BuildTwoLanLab(*m_lab);
        StartTwoLanDevices(*m_lab, m_names);
    }

    int Cli(const std::vector<std::string>& args, std::string* out, std::string* err) {
        std::vector<std::string> argv{VANTREL_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return m_lab->RunIn(m_names.host, argv, out, err);
    }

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
    EXPECT_EQ(err.find("Not remembered"), std::string::npos) << err;
    ASSERT_EQ(Cli({"set-ip", "--mac", FACTORY_DEVICE, "--new-ip", "192.168.71.50", "--mask",
                   "255.255.255.0"},
                  &out, &err),
              0)
        << err;
    const nlohmann::json compared = Json({"scan", "--seconds", "2", "--compare", "last", "--json"});
    std::map<std::string, std::string> changeByMac;
    for (const auto& row : compared) changeByMac[row["mac"]] = row["change"];
    EXPECT_EQ(changeByMac[FACTORY_DEVICE], "changed") << compared.dump();
    EXPECT_EQ(changeByMac["02:56:54:47:01:0A"], "same") << compared.dump();

    const nlohmann::json history = Json({"history", "--mac", FACTORY_DEVICE, "--json"});
    std::vector<std::string> events;
    for (const auto& event : history) {
        events.push_back(event["event"].get<std::string>() + " " +
                         (event.contains("ip") ? event["ip"].get<std::string>() : ""));
    }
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
    const nlohmann::json after = Json({"journal", "--json", "--since", "2000-01-01"});
    ASSERT_EQ(after.size(), 4u) << after.dump(1);
    EXPECT_EQ(after[3]["command"], "set-ip");
    EXPECT_EQ(after[3]["mac"], "02:56:54:47:02:0A");
    EXPECT_EQ(after[3]["result"], "ok");
}

TEST_F(CliStore, ScansAndARebootAtOnceAreAllRemembered) {
    const std::string errors = m_lab->WriteFile("at-once", "");
    std::string out, err;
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
    std::map<std::string, int> commands;
    for (const auto& line : Json({"journal", "--json"})) ++commands[line["command"]];
    EXPECT_EQ(commands["scan"], 2);
    EXPECT_EQ(commands["reboot"], 1);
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
    const std::string folder = m_lab->WriteFile("stores", "");
    fs::remove(folder);
    fs::create_directories(folder + "/junk");
    fs::create_directories(folder + "/newer");
    fs::create_directories(folder + "/read-only");
    const std::string junk = folder + "/junk/inventory.db";
    std::ofstream(junk) << std::string(3000, '#');
    const std::string newer = folder + "/newer/inventory.db";
    WriteNewerStore(newer);
    // Root writes any folder whatever its mode: a file system mounted read-only is what stops it.
    ASSERT_EQ(mount("tmpfs", (folder + "/read-only").c_str(), "tmpfs", MS_RDONLY, "size=64k"), 0);
    struct Unmount {
        std::string at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{folder + "/read-only"};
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
            if (line.find(each.path) != std::string::npos) ++storeLines;
        }
        EXPECT_EQ(storeLines, 1u) << err;
    }
    int movedAside = 0;
    for (const auto& entry : fs::directory_iterator(folder + "/junk")) {
        if (entry.path().filename().string().starts_with("inventory.db.broken-")) {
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
