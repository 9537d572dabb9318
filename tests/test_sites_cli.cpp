// The console on a shared store: store init and add-site, sites, and the readers' --site and
// Site column, which a file store never shows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "store/store.h"
#include "tests/pg_server.h"

namespace vantrel::test {
namespace {

// `code` stays -1 when nothing ran or the command didn't exit normally, so it equals none of the
// exit codes the tests expect (0, 1 or 2).
struct Output {
    int code = -1;
    std::string out, err;
};

// A file that can't be opened reads as an empty string, not as an error.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// vantrel-cli with `arguments` (shell words, already quoted where needed).
Output Cli(const std::string& arguments) {
    // mkdtemp writes the folder's real name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/vantrel-cli-out-XXXXXX";
    if (mkdtemp(folder) == nullptr) return {};
    const std::string out = std::string(folder) + "/out", err = std::string(folder) + "/err";
    // The shell splits `arguments` and does the redirections. With stdin at /dev/null, a command
    // that reads input gets end of file instead of hanging the test.
    const int status = std::system(
        (std::string(VANTREL_CLI_PATH) + " " + arguments + " >" + out + " 2>" + err + " </dev/null")
            .c_str());
    // WEXITSTATUS means something only after a normal exit, hence the test with WIFEXITED first.
    // Both files are read here, before their folder is removed.
    Output result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
    std::filesystem::remove_all(folder);
    return result;
}

class SitesCli : public PgDatabaseTest {
  protected:
    // Writes a scan through the store library, without the console or an agent, so the readers
    // have known rows to show. A failed ASSERT returns from this helper only, not from the test
    // that called it.
    void RecordAt(const std::string& site, const std::string& mac, std::int64_t ms) {
        std::string problem;
        auto store = OpenStore(m_uri, &problem);
        ASSERT_TRUE(store) << problem;
        ScanRecord scan;
        scan.site = site;
        scan.startedMs = ms;
        scan.interfaces = {"192.168.1.1/24"};
        // The address is the same whichever site is given, so two calls differ in site, MAC and
        // time only.
        const std::vector<SeenDevice> seen = {{mac, mac, "192.168.1.10", site, "T", "192.168.1.1"}};
        ASSERT_TRUE(store->RecordScan(scan, seen, &problem)) << problem;
    }
};

// The steps build on each other: the schema, then the sites, then one scan for each site, and last
// the commands that read them.
TEST_F(SitesCli, InitAddSiteAndTheReadersNameEachRecordsSite) {
    const std::string store = " --store '" + m_uri + "'";
    Output init = Cli("store init" + store);
    ASSERT_EQ(init.code, 0) << init.err;
    // Running init again on a store already set up must succeed, and say on stderr that it is
    // current.
    init = Cli("store init" + store);
    EXPECT_EQ(init.code, 0) << init.err;
    EXPECT_NE(init.err.find("current"), std::string::npos) << init.err;
    // The capital is what is refused: "north" is accepted just below. Exit 2 is the code for a
    // usage error.
    EXPECT_EQ(Cli("store add-site North" + store).code, 2);
    // Adding a site also names its agent's database role on stderr, vantrel_agent_north for north.
    for (const char* site : {"north", "south"}) {
        const Output added = Cli(std::string("store add-site ") + site + store);
        ASSERT_EQ(added.code, 0) << added.err;
        EXPECT_NE(added.err.find(std::string("vantrel_agent_") + site), std::string::npos);
    }
    RecordAt("north", "02:00:00:00:0A:01", 1'700'000'000'000);
    // South's scan starts 100,000 ms, or 100 seconds, after north's.
    RecordAt("south", "02:00:00:00:0B:01", 1'700'000'100'000);

    const Output all = Cli("inventory" + store);
    ASSERT_EQ(all.code, 0) << all.err;
    EXPECT_TRUE(all.out.starts_with("Device")) << all.out;
    // Cuts the output at its first newline, so "Site" has to be in the heading and not in some
    // row.
    EXPECT_NE(all.out.substr(0, all.out.find('\n')).find("Site"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("north"), std::string::npos);
    EXPECT_NE(all.out.find("south"), std::string::npos);
    const Output south = Cli("inventory --json --site south" + store);
    ASSERT_EQ(south.code, 0) << south.err;
    const auto devices = nlohmann::json::parse(south.out);
    // Must be an ASSERT: indexing a const JSON array past its end is undefined, so devices[0]
    // needs the size proven first.
    ASSERT_EQ(devices.size(), 1u) << south.out;
    EXPECT_EQ(devices[0]["site"], "south");
    const Output journal = Cli("journal --csv --site north" + store);
    ASSERT_EQ(journal.code, 0) << journal.err;
    EXPECT_TRUE(journal.out.starts_with("Time,Site,")) << journal.out;
    EXPECT_EQ(journal.out.find("south"), std::string::npos) << journal.out;
    // No --site here: the MAC alone finds the record, which has to name its own site.
    const Output history = Cli("history --json --mac 02:00:00:00:0B:01" + store);
    ASSERT_EQ(history.code, 0) << history.err;
    EXPECT_EQ(nlohmann::json::parse(history.out)[0]["site"], "south");

    const Output sites = Cli("sites --json" + store);
    ASSERT_EQ(sites.code, 0) << sites.err;
    const auto list = nlohmann::json::parse(sites.out);
    ASSERT_EQ(list.size(), 2u) << sites.out;
    EXPECT_EQ(list[0]["site"], "north");
    EXPECT_EQ(list[0]["agent_role"], "vantrel_agent_north");
    // No agent has run in this test, so there is no heartbeat, while the scans stored by RecordAt
    // do give a last scan.
    EXPECT_TRUE(list[0]["heartbeat"].is_null());
    EXPECT_FALSE(list[1]["last_scan"].is_null());
}

TEST_F(SitesCli, AQueuedJobIsCheckedAsTheDirectCommandIsAndListedWithItsParameters) {
    MakeTwoSites();
    const std::string store = " --store '" + m_server->Uri(m_database, "alice") + "'";
    const std::string device = " --site north --mac 02:56:54:47:01:0A";
    char folder[] = "/tmp/vantrel-queue-fw-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string firmware = std::string(folder) + "/cam.bin";
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // command reads it. It has to exist, so that the campaigns given it are refused for their
    // other arguments.
    std::ofstream(firmware) << "firmware";
    // Refused before anything is queued: exit 2, as the direct commands refuse them.
    const std::vector<std::string> refusals = {
        "queue reboot --site north --mac 02:56:54:47:01:0O",
        "queue reboot --site North --mac 02:56:54:47:01:0A",
        "queue reboot --site north --mac 01:00:5E:00:00:01",
        "queue set-ip" + device + " --new-ip 255.255.255.255 --mask 255.255.255.0",
        "queue set-ip" + device + " --new-ip 192.168.71.50 --mask 255.0.255.0",
        "queue set-ip" + device + " --new-ip 192.168.71.50",
        "queue upload --site north --ip 192.168.71.10 /no/such/firmware.bin",
        "queue campaign --site north " + firmware,
        "queue campaign --site north --mac 02:56:54:47:01:0A --wave 0 " + firmware,
        "queue campaign --site north --mac 02:56:54:47:01:0A --mac 02:56:54:47:01:0a " + firmware,
        "queue campaign --site north --mac 02:56:54:47:01:0A /no/such/firmware.bin",
    };
    for (const std::string& refused : refusals) {
        SCOPED_TRACE(refused);
        const Output result = Cli(refused + store);
        EXPECT_EQ(result.code, 2) << result.err;
    }
    const Output queued =
        Cli("queue set-ip" + device +
            " --new-ip 192.168.71.50 --mask 255.255.255.0 --gateway 192.168.71.1" + store);
    ASSERT_EQ(queued.code, 0) << queued.err;
    const Output jobs = Cli("jobs --json --site north" + store);
    ASSERT_EQ(jobs.code, 0) << jobs.err;
    const auto list = nlohmann::json::parse(jobs.out);
    // One job in the list also proves that the eleven refused commands left none behind.
    ASSERT_EQ(list.size(), 1u) << jobs.out;
    // stdout carries the id and a newline, nothing else, so a script can read it: job 7 prints
    // "7\n".
    EXPECT_EQ(std::to_string(list[0]["id"].get<long long>()) + "\n", queued.out);
    EXPECT_EQ(list[0]["state"], "queued");
    EXPECT_EQ(list[0]["mac"], "02:56:54:47:01:0A");
    EXPECT_EQ(list[0]["new_ip"], "192.168.71.50");
    EXPECT_EQ(list[0]["gateway"], "192.168.71.1");
    // No agent runs here to take the job, so it stays queued and has no start time.
    EXPECT_TRUE(list[0]["started"].is_null());
    // A site that isn't there is the server's refusal, not a queued job.
    EXPECT_EQ(Cli("queue reboot --site east --mac 02:56:54:47:01:0A" + store).code, 1);
    std::filesystem::remove_all(folder);
}

TEST_F(SitesCli, AFileStoreKeepsItsOutputsAndRefusesSites) {
    char folder[] = "/tmp/vantrel-sites-file-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The folder is new and holds no inventory.db yet; reading the inventory must still exit 0.
    const std::string file = " --store " + std::string(folder) + "/inventory.db";
    const Output inventory = Cli("inventory --json" + file);
    EXPECT_EQ(inventory.code, 0) << inventory.err;
    // An option that a file store can't honour is a usage error, 2; a command that needs a shared
    // store fails with 1, as the next ones do.
    EXPECT_EQ(Cli("inventory --site north" + file).code, 2);
    EXPECT_EQ(Cli("store init" + file).code, 1);
    const Output queue = Cli("queue reboot --site north --mac 02:56:54:47:01:0A" + file);
    EXPECT_EQ(queue.code, 1);
    EXPECT_NE(queue.err.find("shared store"), std::string::npos) << queue.err;
    const Output journal = Cli("journal --csv" + file);
    EXPECT_TRUE(journal.out.starts_with("Time,Program,")) << journal.out;
    // A file store is pruned as a shared one is, a date or a usage error.
    const Output pruned = Cli("store prune --before 2000-01-01" + file);
    EXPECT_EQ(pruned.code, 0) << pruned.err;
    EXPECT_NE(pruned.err.find("removed 0 scans, 0 sightings and 0 jobs"), std::string::npos)
        << pruned.err;
    EXPECT_EQ(Cli("store prune --before yesterday" + file).code, 2);
    std::filesystem::remove_all(folder);
    // A password in the address is refused, and said nowhere.
    const std::string secret = "Sw0rdf1sh-74";
    // Keeps what follows the '@' in m_uri (server and database) and puts a user and password
    // before it, so m_uri must contain an '@'.
    const std::string withPassword =
        "postgresql://postgres:" + secret + "@" + m_uri.substr(m_uri.find('@') + 1);
    for (const std::string command : {"inventory", "store init", "sites"}) {
        const Output refused = Cli(command + " --store '" + withPassword + "'");
        EXPECT_EQ(refused.code, 1) << command;
        // Searches stdout and stderr together, since an error message that quotes the address
        // would give the password away.
        EXPECT_EQ((refused.out + refused.err).find(secret), std::string::npos) << refused.err;
    }
}

}  // namespace
}  // namespace vantrel::test
