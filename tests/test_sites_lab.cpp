// Two sites, each an agent in a namespace of its own with its own simulated device (the same
// address at both), and one PostgreSQL server: one inventory, jobs that reach only their own
// site, an agent killed during a job, a stop on SIGTERM, a campaign run by a site's agent, a
// service file's password kept out of every process title and output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "store/store.h"
#include "tests/lab_test.h"
#include "tests/pg_server.h"

namespace vantrel::test {
namespace {

using Clock = std::chrono::steady_clock;

/// The device each site has, at the same address.
constexpr const char* NORTH_MAC = "02:56:54:0A:00:01";
// Differs from NORTH_MAC in the fourth byte only, 0B against 0A. Both must end in 1, the digit
// SetUp writes for a site's first device, or the tests' comparisons with these constants would
// fail.
constexpr const char* SOUTH_MAC = "02:56:54:0B:00:01";

// LabTest brings the namespaces and processes, PgTestDatabase the server and its database.
// Throughout, index 0 is north and 1 is south in m_hosts, m_tftpDirs and m_devices.
class SitesLab : public LabTest, protected PgTestDatabase {
  protected:
    void SetUp() override {
        LabTest::SetUp();
        // A skip or fatal failure inside a called function returns from that function only, so
        // SetUp has to look for it after the calls and stop by itself.
        if (IsSkipped()) return;
        Create();
        if (IsSkipped() || HasFatalFailure()) return;
        MakeTwoSites();
        if (HasFatalFailure()) return;
        // The order of this list sets the indexes that StartAgent and the tests use.
        for (const auto& [site, mac] : {std::pair{"north", NORTH_MAC}, {"south", SOUTH_MAC}}) {
            // Each site gets two namespaces joined by a link: one for the agent, one for the
            // simulated devices. Being separate networks, both sites can use 192.168.50.x without
            // a clash.
            const std::string host = m_lab->AddNamespace(std::string(site));
            const std::string lan = m_lab->AddNamespace(std::string(site) + "lan");
            m_lab->Link(host, "eth0", lan, "eth0");
            // Only the agent's end is given an address here; the simulator is started with
            // --assign-addresses for its own.
            m_lab->Address(host, "eth0", "192.168.50.1/24");
            // North's further devices (a campaign's) follow its first, at .11, .12, ...
            std::string devices;
            // `site` is a C string, so one side is made a std::string to compare the text and not
            // the pointers.
            for (int i = 0; i < (site == std::string("north") ? m_northDevices : 1); ++i) {
                std::string each = mac;
                // Replaces the MAC's last digit: for north, i = 2 gives 02:56:54:0A:00:03 at
                // 192.168.50.12. This holds for up to nine devices, as the character after '9' is
                // no hex digit.
                each.back() = static_cast<char>('1' + i);
                devices += std::string(i == 0 ? "" : ", ") + R"({"ip": "192.168.50.)" +
                           std::to_string(10 + i) + R"(", "mac": ")" + each + R"(", "name": ")" +
                           site + R"(", "type": "VT-CAM200"})";
            }
            const std::string config =
                m_lab->WriteFile(std::string(site) + ".json", R"({"devices": [)" + devices + "]}");
            const std::string tftp =
                (std::filesystem::path(config).parent_path() / (std::string(site) + "-tftp"))
                    .string();
            // Made here even if nothing is ever sent to it, because the campaign test calls
            // is_empty on south's, which throws for a missing folder.
            std::filesystem::create_directory(tftp);
            m_tftpDirs.push_back(tftp);
            m_devices.push_back(
                m_lab->Spawn(lan,
                             {VANTREL_DEVSIM_PATH, "--config", config, "--assign-addresses",
                              "--interface", "eth0", "--tftp-dir", tftp},
                             "ready"));
            m_hosts.push_back(host);
        }
    }

    // `index` picks the namespace and the site name together, so they can't disagree. With --every
    // 3600 no second scheduled scan falls within a test, and the short --lease lets a killed
    // agent's job be given up in seconds.
    pid_t StartAgent(std::size_t index, const std::string& store) {
        const std::string site = index == 0 ? "north" : "south";
        return m_lab->Spawn(m_hosts[index],
                            {VANTREL_AGENT_PATH, "--site", site, "--store", store, "--every",
                             "3600", "--seconds", "2", "--lease", "3"},
                            "started");
    }

    /// vantrel-cli in the machine's namespace: it speaks to the server only, over its socket.
    int Cli(const std::string& arguments, std::string* out, std::string* err = nullptr) {
        // Every call uses the same two files, so calls must not overlap. `out` must not be null;
        // `err` may be, and then stderr is dropped.
        const std::string outPath = m_lab->WriteFile("cli.out", "");
        const std::string errPath = m_lab->WriteFile("cli.err", "");
        const int status = std::system((std::string(VANTREL_CLI_PATH) + " " + arguments + " >" +
                                        outPath + " 2>" + errPath + " </dev/null")
                                           .c_str());
        const auto slurp = [](const std::string& path) {
            std::ifstream in(path);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        *out = slurp(outPath);
        if (err) *err = slurp(errPath);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    /// Polls `ready` every 100 ms for up to `seconds`.
    static bool Within(double seconds, const std::function<bool()>& ready) {
        // A steady clock, so a change of the system time can't shorten or stretch the wait.
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // One last try after the deadline: a condition that came true during the final sleep still
        // counts. A slow `ready` can therefore make the whole wait longer than `seconds`.
        return ready();
    }

    nlohmann::json Jobs(const std::string& store) {
        std::string out;
        // An empty array lets polling go on after a failed call: on this non-const value, [0] adds
        // a null and ["state"] turns that into an object, so the comparison is just false.
        if (Cli("jobs --json --store '" + store + "'", &out) != 0) return nlohmann::json::array();
        return nlohmann::json::parse(out, nullptr, false);
    }

    /// psql as the server's superuser: its output, or "ERROR: ..." when it failed.
    std::string Sql(const std::string& sql) {
        std::string output;
        return m_server->Psql(m_database, "postgres", sql, &output) == 0 ? output
                                                                         : "ERROR: " + output;
    }

    // SetUp reads this, so it must be set before then, in a constructor.
    int m_northDevices = 1;
    std::vector<std::string> m_hosts, m_tftpDirs;
    std::vector<pid_t> m_devices;
};

/// North with three devices, for a campaign run by its agent.
class SitesCampaignLab : public SitesLab {
  protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the value is in place when
    // north's devices are written.
    SitesCampaignLab() { m_northDevices = 3; }
};

// One long story whose order matters: both agents scan, south does two jobs, north is killed
// during one, and south then scans on demand and stops. Later counts and positions in the job list
// depend on the earlier steps.
TEST_F(SitesLab, TwoAgentsFillOneInventoryAndEachSitesJobsReachOnlyItsDevices) {
    const std::string office = m_server->Uri(m_database, "alice");
    // The office works as alice, while each agent connects with its own site's role; the checks on
    // who may see and queue jobs rest on that difference.
    const std::string northStore = m_server->Uri(m_database, "vantrel_agent_north");
    const pid_t north = StartAgent(0, northStore);
    const pid_t south = StartAgent(1, m_server->Uri(m_database, "vantrel_agent_south"));
    std::string out, err;
    ASSERT_TRUE(Within(10,
                       [&] {
                           return Cli("inventory --json --store '" + office + "'", &out) == 0 &&
                                  nlohmann::json::parse(out, nullptr, false).size() == 2;
                       }))
        << out << m_lab->LogOf(north) << m_lab->LogOf(south);
    // `out` still holds the output of the poll that succeeded.
    const auto inventory = nlohmann::json::parse(out);
    EXPECT_EQ(inventory[0]["key"], NORTH_MAC);
    EXPECT_EQ(inventory[0]["site"], "north");
    EXPECT_EQ(inventory[1]["site"], "south");
    // The shared address has to give two rows, one for each site, rather than one merged device.
    EXPECT_EQ(inventory[1]["ip"], "192.168.50.10");

    // A reboot for the south's device, by MAC: south's simulator hears it, north's never does.
    ASSERT_EQ(Cli(std::string("queue reboot --wait --site south --mac ") + SOUTH_MAC +
                      " --store '" + office + "'",
                  &out, &err),
              0)
        << err << m_lab->LogOf(south);
    EXPECT_NE(m_lab->LogOf(m_devices[1]).find("reboot by MAC"), std::string::npos)
        << m_lab->LogOf(m_devices[1]);
    EXPECT_EQ(m_lab->LogOf(m_devices[0]).find("reboot"), std::string::npos)
        << m_lab->LogOf(m_devices[0]);
    EXPECT_NE(m_lab->LogOf(south).find(": done: "), std::string::npos) << m_lab->LogOf(south);
    // And an upload: both recorded with the message the console would have shown.
    const std::string image = m_lab->WriteFile("south.bin", std::string(3000, 's'));
    ASSERT_EQ(Cli("queue upload --wait --site south --ip 192.168.50.10 " + image + " --store '" +
                      office + "'",
                  &out, &err),
              0)
        << err << m_lab->LogOf(south);
    ASSERT_EQ(Cli("journal --json --site south --store '" + office + "'", &out, &err), 0) << err;
    std::map<std::string, std::string> messages;
    for (const auto& line : nlohmann::json::parse(out)) {
        // Keeps the agent's own lines, and leaves out its scans, so each job's command maps to its
        // message. A command that was never recorded reads back as an empty string below and fails
        // the comparison.
        if (line["program"] == "vantrel-agent" && line["command"] != "scan") {
            messages[line["command"]] = line["message"];
        }
    }
    EXPECT_EQ(messages["reboot"], std::string("Reboot packet sent to: ") + SOUTH_MAC) << out;
    EXPECT_EQ(messages["upload"], "Firmware upload finished OK.") << out;
    // The newest job comes first: the upload was queued after the reboot and is at [0].
    EXPECT_EQ(Jobs(office)[0]["message"], "Firmware upload finished OK.") << Jobs(office).dump();

    // North's agent role sees none of south's jobs and can queue none.
    EXPECT_TRUE(Jobs(northStore).empty()) << Jobs(northStore).dump();
    EXPECT_EQ(Cli(std::string("queue reboot --site south --mac ") + SOUTH_MAC + " --store '" +
                      northStore + "'",
                  &out, &err),
              1);
    // Still the reboot and the upload: the refused command added no job.
    EXPECT_EQ(Jobs(office).size(), 2u);

    // An upload to an address where no one answers holds the job; the agent is killed in it.
    const std::string firmware = m_lab->WriteFile("cam.bin", std::string(4096, 'f'));
    // Without --wait the command returns as soon as the job is queued, leaving the test free to
    // act while the upload is under way.
    ASSERT_EQ(Cli("queue upload --site north --ip 192.168.50.99 " + firmware + " --store '" +
                      office + "'",
                  &out, &err),
              0)
        << err;
    // The kill has to come after the agent has taken the job; before that, the job would merely
    // stay queued.
    ASSERT_TRUE(Within(5, [&] { return Jobs(office)[0]["state"] == "running"; }))
        << Jobs(office).dump() << m_lab->LogOf(north);
    // SIGKILL can't be caught, so the agent has no chance to report on the job or give it back.
    kill(north, SIGKILL);
    // Interrupted once its three-second lease runs out, and never run again.
    ASSERT_TRUE(Within(6, [&] { return Jobs(office)[0]["state"] == "interrupted"; }))
        << Jobs(office).dump();
    // A double negative: the search finding nothing is expected to be false, so the message must
    // contain "not run again".
    EXPECT_EQ(
        Jobs(office)[0]["message"].get<std::string>().find("not run again") == std::string::npos,
        false);

    // A scan on demand, between the hourly ones.
    const auto scans = [&] {
        const std::string log = m_lab->LogOf(south);
        std::size_t count = 0;
        // Searching on from at + 1 steps past the match just counted, so each one counts once.
        for (std::size_t at = log.find("scan finished"); at != std::string::npos;
             at = log.find("scan finished", at + 1)) {
            ++count;
        }
        return count;
    };
    // Exactly one scan so far, the one made at the start; otherwise a total of two below wouldn't
    // show that the signal caused it.
    ASSERT_EQ(scans(), 1u) << m_lab->LogOf(south);
    kill(south, SIGUSR1);
    EXPECT_TRUE(Within(5, [&] { return scans() == 2; })) << m_lab->LogOf(south);

    // A stop: within two seconds, said in the log.
    const auto stopAt = Clock::now();
    kill(south, SIGTERM);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the agent runs and its pid once it has ended. That
    // call also reaps the process, so it can succeed only once; Within stops at the first success.
    ASSERT_TRUE(Within(2, [&] { return waitpid(south, &status, WNOHANG) == south; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << m_lab->LogOf(south);
    // Within's last try may come after its deadline, so the limit is checked against the clock as
    // well.
    EXPECT_LT(Clock::now() - stopAt, std::chrono::seconds(2));
    EXPECT_NE(m_lab->LogOf(south).find("stopped"), std::string::npos) << m_lab->LogOf(south);
    std::string sites;
    ASSERT_EQ(Cli("sites --json --store '" + office + "'", &sites), 0);
    // [1] is south. Its heartbeat remains on record after its agent has stopped.
    EXPECT_FALSE(nlohmann::json::parse(sites)[1]["heartbeat"].is_null()) << sites;
}

TEST_F(SitesCampaignLab, AQueuedCampaignReachesTheSitesDevicesAndRecordsItsStepsWithTheSite) {
    const std::string office = m_server->Uri(m_database, "alice");
    const pid_t north = StartAgent(0, m_server->Uri(m_database, "vantrel_agent_north"));
    // 10,247 bytes: twenty full blocks of 512, TFTP's standard size, and a short last one of 7.
    std::string content(20 * 512 + 7, '\0');
    // Gives 5, 18, 31 and so on, wrapping at 256. As 13 is odd, every byte value occurs, zeros and
    // line ends included, so a transfer that treated the file as text would show.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + 5);
    const std::string firmware = m_lab->WriteFile("cam-3.0.bin", content);
    std::string out, err;
    // The second MAC is in lower case and must still find its device. The firmware path comes
    // before the options here, so its place among them is free.
    ASSERT_EQ(Cli("queue campaign --wait --site north " + firmware +
                      " --mac 02:56:54:0A:00:01 --mac 02:56:54:0a:00:02 --mac 02:56:54:0A:00:03 "
                      "--wave 2 --wait-back 5 --seconds 2 --retries 3 --store '" +
                      office + "'",
                  &out, &err),
              0)
        << err << m_lab->LogOf(north) << m_lab->LogOf(m_devices[0]);
    // The first line of stdout is the job's id, which also forms the campaign's name: id 4 gives
    // "job-4".
    const std::string id = out.substr(0, out.find('\n'));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The simulator keeps what it receives in a folder named after the device's address, here
        // .10, .11 and .12. A file that never arrived reads as empty and fails the comparison.
        std::ifstream in(m_tftpDirs[0] + "/192.168.50.1" + std::to_string(i) + "/cam-3.0.bin",
                         std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
    }
    const nlohmann::json job = Jobs(office)[0];
    EXPECT_EQ(job["state"], "done") << job.dump();
    EXPECT_EQ(job["message"], "Campaign job-" + id + ": 3 of 3 done") << job.dump();
    EXPECT_EQ(job["campaign"]["macs"].size(), 3u) << job.dump();
    // The plain listing sums a campaign up as its number of devices and the firmware's file name
    // without the folder.
    ASSERT_EQ(Cli("jobs --store '" + office + "'", &out), 0);
    EXPECT_NE(out.find("3 devices cam-3.0.bin"), std::string::npos) << out;
    // Each device's steps, with the site, under the campaign's default name: a resume's key.
    EXPECT_EQ(Sql("SELECT site, count(DISTINCT device) FROM campaign_steps WHERE campaign = "
                  "'job-" +
                  id + "' AND state = 'done' GROUP BY site"),
              "north|3");
    EXPECT_TRUE(std::filesystem::is_empty(m_tftpDirs[1])) << "south's device was sent nothing";
}

TEST_F(SitesLab, APasswordInAServiceFileNeverShowsInAProcessTitleOrAnyOutput) {
    const std::string secret = "Sw0rdf1sh-75";
    const std::string file =
        m_lab->WriteFile("pg_service.conf", "[north]\nhost=" + m_server->SocketFolder() +
                                                "\nuser=vantrel_agent_north\npassword=" + secret +
                                                "\ndbname=" + m_database + "\n");
    // Set before the agent and the console start, as they get it through their environment. libpq
    // then looks the service up in this file.
    setenv("PGSERVICEFILE", file.c_str(), 1);
    // The store address names only the service, so the password isn't on the command line to begin
    // with.
    const pid_t agent = StartAgent(0, "postgresql:///?service=north");
    std::string out, err;
    ASSERT_EQ(Cli("sites --store 'postgresql:///?service=north'", &out, &err), 0) << err;
    EXPECT_NE(out.find("north"), std::string::npos) << out;
    std::string titles;
    m_lab->RunIn(m_hosts[0], {"ps", "-eo", "args"}, &titles, nullptr);
    // Removed again so that later tests in this process don't pick the file up.
    unsetenv("PGSERVICEFILE");
    // Without this the search below would prove little: a list that lacked the agent couldn't show
    // the password either.
    EXPECT_NE(titles.find("service=north"), std::string::npos) << "the agent is in the list";
    // Covers the four places where it could appear: the process list, the console's two streams
    // and the agent's log.
    for (const std::string& text : {titles, out, err, m_lab->LogOf(agent)}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace vantrel::test
