// vantrel-cli campaign in a namespace lab: the simulator's devices with their TFTP servers, the
// lab's own store. Waves as the simulator's log shows them, the failure threshold, a device that
// never comes back, a SIGKILL in the second wave and the resume, a dry run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "lab_test.h"
#include "store/store.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

std::string Ip(int i) { return "10.77.0." + std::to_string(10 + i); }

std::string Mac(int i) {
    char text[32];
    std::snprintf(text, sizeof(text), "02:56:54:77:00:%02X", 10 + i);
    return text;
}

/// A host at 10.77.0.1 on a link to the devices' namespace; the devices at 10.77.0.10 on.
class CampaignLab : public LabTest {
  protected:
    void SetUp() override {
        LabTest::SetUp();
        if (IsSkipped()) return;
        m_host = m_lab->AddNamespace("host");
        m_devicesNs = m_lab->AddNamespace("lan");
        m_lab->Link(m_host, "lan0", m_devicesNs, "eth0");
        m_lab->Address(m_host, "lan0", "10.77.0.1/24");
        m_store = fs::path(m_lab->WriteFile("fw.bin", "")).parent_path() / "store";
        fs::create_directories(m_store);
        // Small, yet a few hundred blocks: the uploads of a wave overlap.
        std::string content(60 * 512 + 9, '\0');
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i * 7 + i / 512);
        m_firmware = m_lab->WriteFile("fw.bin", content);
        m_content = content;
    }

    /// `count` devices; `extra(i)` adds JSON keys to device i ("" for none).
    void StartDevices(int count, const std::function<std::string(int)>& extra,
                      const std::vector<std::string>& options = {}) {
        std::string json = R"({"devices": [)";
        for (int i = 0; i < count; ++i) {
            const std::string more = extra ? extra(i) : "";
            json += std::string(i == 0 ? "" : ",") + R"({"ip": ")" + Ip(i) + R"(", "mac": ")" +
                    Mac(i) + R"(", "tftp_write_delay_ms": 1)" + (more.empty() ? "" : ", " + more) +
                    "}";
        }
        json += "]}";
        std::vector<std::string> argv = {
            VANTREL_DEVSIM_PATH,  "--config",      m_lab->WriteFile("devices.json", json),
            "--assign-addresses", "--interface",   "eth0",
            "--tftp-dir",         m_store.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        m_simulator = m_lab->Spawn(m_devicesNs, argv, "ready");
    }

    std::vector<std::string> CampaignArgs(int count, const std::vector<std::string>& options) {
        std::vector<std::string> argv = {VANTREL_CLI_PATH, "campaign", m_firmware, "--seconds",
                                         "2"};
        for (int i = 0; i < count; ++i) {
            argv.push_back("--mac");
            argv.push_back(Mac(i));
        }
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }

    /// Runs the campaign; with `rows`, its report read as JSON, else the text in `*out`.
    int Campaign(int count, const std::vector<std::string>& options, nlohmann::json* rows,
                 std::string* err, std::string* out = nullptr) {
        std::string text;
        const int code = m_lab->RunIn(m_host, CampaignArgs(count, options), &text, err);
        if (rows != nullptr) *rows = nlohmann::json::parse(text, nullptr, false);
        if (out != nullptr) *out = text;
        return code;
    }

    std::string Log() const { return m_lab->LogOf(m_simulator); }

    /// The simulator's log lines of one device's TFTP transfers beginning, from `from` on.
    static int Started(const std::string& log, int device, std::size_t from = 0) {
        const std::string line = "tftp: " + Ip(device) + ": write of ";
        int count = 0;
        for (std::size_t at = log.find(line, from); at != std::string::npos;
             at = log.find(line, at + 1)) {
            if (log.find(" started, transfer port", at) < log.find('\n', at)) ++count;
        }
        return count;
    }

    /// How many whole copies of the file the device stored, by the simulator's log.
    static int StoredCount(const std::string& log, int device) {
        const std::string line = "tftp: " + Ip(device) + ": write of ";
        int count = 0;
        for (std::size_t at = log.find(line); at != std::string::npos;
             at = log.find(line, at + 1)) {
            if (log.find(": stored ", at) < log.find('\n', at)) ++count;
        }
        return count;
    }

    bool Stored(int device) const {
        std::ifstream in(m_store / Ip(device) / "fw.bin", std::ios::binary);
        const std::string stored((std::istreambuf_iterator<char>(in)), {});
        return in.is_open() && stored == m_content;
    }

    std::string m_host, m_devicesNs, m_firmware, m_content;
    fs::path m_store;
    pid_t m_simulator = -1;
};

// The devices from an address plan's mac column.
TEST_F(CampaignLab, TwelveDevicesGoInThreeWavesOfAtMostFive) {
    StartDevices(12, nullptr);
    std::string plan = "mac,dhcp\n";
    for (int i = 0; i < 12; ++i) plan += Mac(i) + ",yes\n";
    nlohmann::json rows;
    std::string err;
    ASSERT_EQ(Campaign(0,
                       {"--from", m_lab->WriteFile("plan.csv", plan), "--wave", "5", "--wait-back",
                        "5", "--retries", "3", "--json"},
                       &rows, &err),
              0)
        << err;
    for (const char* line :
         {"wave 1 of 3: 5 devices", "wave 2 of 3: 5 devices", "wave 3 of 3: 2 devices"}) {
        EXPECT_NE(err.find(line), std::string::npos) << err;
    }
    ASSERT_EQ(rows.size(), 12u) << rows;
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(rows[i]["mac"], Mac(i));
        EXPECT_EQ(rows[i]["ip"], Ip(i));
        EXPECT_EQ(rows[i]["result"], "done") << rows[i];
        EXPECT_TRUE(rows[i]["upload_seconds"].is_number()) << rows[i];
        EXPECT_TRUE(rows[i]["back_seconds"].is_number()) << rows[i];
        EXPECT_TRUE(Stored(i)) << Ip(i);
    }
    EXPECT_EQ(MostTftpWritesAtOnce(Log()), 5) << Log();
}

// Two devices whose TFTP server isn't there (nothing listens on its port), one in each of the
// first two waves: the first failure is within the limit, the second stops the campaign before
// its third wave.
TEST_F(CampaignLab, StopsStartingDevicesOnceMoreThanKFailed) {
    StartDevices(6, [](int i) { return i == 0 || i == 2 ? R"("tftp_port": 6999)" : ""; });
    std::string out, err;
    EXPECT_EQ(Campaign(6,
                       {"--wave", "2", "--max-failures", "1", "--retries", "0", "--wait-back", "3",
                        "--csv"},
                       nullptr, &err, &out),
              1)
        << err;
    std::vector<std::string> results;
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "MAC,IP,NAME,RESULT,UPLOAD S,BACK S,NOTE\r");
    while (std::getline(lines, line)) {
        const std::size_t result = line.find(',', line.find(',', line.find(',') + 1) + 1) + 1;
        results.push_back(line.substr(result, line.find(',', result) - result));
    }
    EXPECT_EQ(results,
              (std::vector<std::string>{"failed: network error", "done", "failed: network error",
                                        "done", "not started", "not started"}))
        << out;
    EXPECT_NE(err.find("Campaign stopped: 2 failed, more than the 1 allowed; 2 not started"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("wave 3 of 3"), std::string::npos) << err;
    EXPECT_EQ(Started(Log(), 4) + Started(Log(), 5), 0) << Log();
    EXPECT_TRUE(Stored(1));
    EXPECT_TRUE(Stored(3));
}

// One device stays silent after its firmware (a reboot of an hour); the others come back from
// theirs within the wait.
TEST_F(CampaignLab, ADeviceThatNeverAnswersAgainIsNotBack) {
    StartDevices(
        3, [](int i) { return i == 2 ? R"("reboot_seconds": 3600)" : R"("reboot_seconds": 1)"; },
        {"--reboot-after-upload"});
    nlohmann::json rows;
    std::string err;
    EXPECT_EQ(Campaign(3, {"--wait-back", "3", "--retries", "3", "--json"}, &rows, &err), 1) << err;
    ASSERT_EQ(rows.size(), 3u) << rows;
    EXPECT_EQ(rows[0]["result"], "done");
    EXPECT_EQ(rows[1]["result"], "done");
    EXPECT_EQ(rows[2]["result"], "not back");
    EXPECT_TRUE(rows[2]["back_seconds"].is_null());
    EXPECT_TRUE(Stored(2));
    // Back after the reboot, not before it.
    EXPECT_GE(rows[0]["back_seconds"].get<double>(), 0.5) << rows;
}

// Killed in its second wave once the wave's fast device is recorded uploaded, the slow one still
// sending, then resumed: neither the first wave nor the device whose transfer ended is sent the
// file again, the one cut off is. The journal holds a job for each device its transfer reached
// by the time of the kill, and over both runs one job per device, none twice.
TEST_F(CampaignLab, ASigkillInTheSecondWaveResumesWithoutSendingTwice) {
    // Device 3's upload takes over a second: the kill lands in it.
    StartDevices(4, [](int i) { return i == 3 ? R"("tftp_write_delay_ms": 20)" : ""; });
    const std::vector<std::string> options = {
        "--wave", "2", "--wait-back", "5", "--retries", "3", "--name", "night", "--json"};
    const pid_t cli = m_lab->Spawn(m_host, CampaignArgs(4, options), "wave 2 of 2");
    std::string problem;
    const std::unique_ptr<Store> store = OpenStore(std::getenv("VANTREL_STORE"), &problem);
    ASSERT_NE(store, nullptr) << problem;
    const auto stepsNow = [&] {
        std::map<std::string, std::string> states;
        for (const CampaignStep& step : store->CampaignState("night", &problem)) {
            states[step.key] = step.state;
        }
        return states;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (stepsNow()[Mac(2)] != "uploaded" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(cli, SIGKILL);
    int status = 0;
    waitpid(cli, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::size_t killedAt = Log().size();
    const auto uploadJobs = [&](int device) {
        int count = 0;
        for (const JournalEntry& entry : store->Journal(0, &problem)) {
            if (entry.command != "upload" || entry.address != Ip(device)) continue;
            EXPECT_EQ(entry.result, "ok") << Ip(device) << ": " << entry.message;
            ++count;
        }
        return count;
    };
    const std::map<std::string, std::string> cut = stepsNow();
    ASSERT_EQ(cut.at(Mac(2)), "uploaded");
    std::vector<bool> reached(4);
    for (int i = 0; i < 4; ++i) {
        const std::string& state = cut.at(Mac(i));
        reached[i] = state == "uploaded" || state == "done";
        EXPECT_EQ(uploadJobs(i), reached[i] ? 1 : 0) << Ip(i) << " " << state;
    }

    std::vector<std::string> resumed = options;
    resumed.push_back("--resume");
    nlohmann::json rows;
    std::string err;
    ASSERT_EQ(Campaign(4, resumed, &rows, &err), 0) << err;
    const std::string log = Log();
    // Those the file reached before the kill get nothing more; each device stores it once. (The
    // resume's request may join the transfer the kill left open on a device, as a repeated
    // request from the same port does: then no second start shows in the device's log.)
    for (int i = 0; i < 4; ++i) {
        if (reached[i]) {
            EXPECT_EQ(Started(log, i, killedAt), 0) << i << log.substr(killedAt);
        }
        EXPECT_EQ(StoredCount(log, i), 1) << i << log.substr(killedAt);
    }
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i]["result"], "done") << rows[i];
        EXPECT_EQ(rows[i]["note"], i < 2 ? "done before" : "") << rows[i];
        EXPECT_TRUE(Stored(i)) << i;
        EXPECT_EQ(uploadJobs(i), 1) << Ip(i);
    }
    EXPECT_EQ(problem, "");
}

// kill -9 at 20 moments drawn from a seed (printed; VANTREL_KILL_SEED replays it) during a
// 20-device campaign whose devices reboot after their upload, resumed after each kill and once
// more to its end: every device holds the file, none was stored twice, none was dropped.
TEST_F(CampaignLab, KilledAtRandomMomentsEveryDeviceGetsTheFileOnce) {
    StartDevices(20, [](int) { return std::string(R"("reboot_seconds": 1)"); },
                 {"--reboot-after-upload"});
    const char* replay = std::getenv("VANTREL_KILL_SEED");
    const unsigned seed = replay != nullptr
                              ? static_cast<unsigned>(std::strtoul(replay, nullptr, 10))
                              : std::random_device{}();
    std::cout << "kill moments from seed " << seed << " (VANTREL_KILL_SEED=" << seed
              << " replays them)\n";
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(0, 3000);
    const std::vector<std::string> options = {"--wave", "5",     "--wait-back", "8",
                                              "--name", "kills", "--resume",    "--json"};
    std::vector<int> moments;
    for (int kill = 0; kill < 20; ++kill) {
        moments.push_back(moment(random));
        const pid_t cli = m_lab->Spawn(m_host, CampaignArgs(20, options));
        std::this_thread::sleep_for(std::chrono::milliseconds(moments.back()));
        ::kill(cli, SIGKILL);
        int status = 0;
        waitpid(cli, &status, 0);
    }
    nlohmann::json rows;
    std::string err;
    const int code = Campaign(20, options, &rows, &err);
    std::string at;
    for (const int ms : moments) at += " " + std::to_string(ms);
    ASSERT_EQ(code, 0) << "seed " << seed << ", killed at" << at << " ms\n" << err;
    ASSERT_EQ(rows.size(), 20u) << rows;
    const std::string log = Log();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(rows[i]["result"], "done") << rows[i];
        EXPECT_TRUE(Stored(i)) << Ip(i);
        EXPECT_EQ(StoredCount(log, i), 1) << Ip(i) << ", seed " << seed << ", killed at" << at;
    }
}

// 2 % of the file's blocks lost on their way to the devices: with the campaign's own default
// resends every device is done; without them (--retries 0) a loss fails its device.
TEST_F(CampaignLab, TheDefaultResendsCarryAFleetThroughLostBlocks) {
    StartDevices(10, nullptr);
    // The devices' side of the link drops DATA packets (TFTP opcode 3) only: every block is
    // still acknowledged once it arrives, so each loss costs a resend and nothing else.
    const std::string rules =
        "table netdev loss {\n"
        "  chain in { type filter hook ingress device eth0 priority 0; "
        "udp dport != 17784 @th,64,16 3 numgen random mod 100 < 2 drop; }\n"
        "}\n";
    std::string err;
    ASSERT_EQ(m_lab->RunIn(m_devicesNs, {"nft", "-f", m_lab->WriteFile("loss.nft", rules)}, nullptr,
                           &err),
              0)
        << err;
    nlohmann::json rows;
    ASSERT_EQ(Campaign(10, {"--wave", "10", "--wait-back", "5", "--json"}, &rows, &err), 0) << err;
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(Stored(i)) << Ip(i);
    EXPECT_NE(Campaign(10,
                       {"--wave", "10", "--wait-back", "5", "--retries", "0", "--json", "--name",
                        "no resends"},
                       &rows, &err),
              0)
        << err;
    EXPECT_NE(err.find("failed"), std::string::npos) << err;
}

// A resumed campaign is refused another file under its name, with nothing sent; a dry run of a
// resume lists only the devices that would be sent the file.
TEST_F(CampaignLab, AResumeRefusesAnotherFileAndItsDryRunListsOnlyWhatWouldBeSent) {
    // The middle one refuses the file at its first block.
    StartDevices(3, [](int i) { return i == 1 ? R"("tftp_error": 1)" : ""; });
    const std::vector<std::string> options = {"--wait-back", "3", "--name", "shop"};
    std::string out, err;
    EXPECT_EQ(Campaign(3, options, nullptr, &err, &out), 1) << err;
    const std::size_t before = Log().size();

    std::vector<std::string> dryRun = options;
    dryRun.insert(dryRun.end(), {"--resume", "--dry-run"});
    ASSERT_EQ(Campaign(3, dryRun, nullptr, &err, &out), 0) << err;
    EXPECT_EQ(out, "wave 1 of 1: " + Mac(1) + " (" + Ip(1) + ")\n");
    EXPECT_NE(err.find("resume: 1 to send, 0 uploaded before and only looked for, 2 done before"),
              std::string::npos)
        << err;

    std::ofstream(m_firmware, std::ios::binary | std::ios::app) << "another build";
    std::vector<std::string> resumed = options;
    resumed.push_back("--resume");
    EXPECT_EQ(Campaign(3, resumed, nullptr, &err, &out), 1) << err;
    EXPECT_NE(err.find("campaign shop was run with another file"), std::string::npos) << err;
    EXPECT_NE(err.find("nothing was sent"), std::string::npos) << err;
    EXPECT_EQ(Log().find("tftp: ", before), std::string::npos) << Log().substr(before);
}

// A list exported by a scan, with a device that sends no MAC: it is sent to its address and is
// back when a scan hears it there, still without MAC; the other by its MAC.
TEST_F(CampaignLab, TakesTheDevicesOfAnExportedListWithOneWithoutMac) {
    StartDevices(2, [](int i) { return i == 1 ? R"("source_block": "ipv4")" : ""; });
    std::string list, err;
    ASSERT_EQ(
        m_lab->RunIn(m_host, {VANTREL_CLI_PATH, "scan", "--seconds", "2", "--csv"}, &list, &err), 0)
        << err;
    nlohmann::json rows;
    EXPECT_EQ(Campaign(0,
                       {"--from", m_lab->WriteFile("site.csv", list), "--wait-back", "3",
                        "--retries", "3", "--json"},
                       &rows, &err),
              0)
        << err << list;
    ASSERT_EQ(rows.size(), 2u) << rows;
    EXPECT_EQ(rows[0]["mac"], Mac(0));
    EXPECT_EQ(rows[1]["mac"], "");
    EXPECT_EQ(rows[1]["ip"], Ip(1));
    EXPECT_EQ(rows[1]["result"], "done") << rows;
    EXPECT_TRUE(Stored(0));
    EXPECT_TRUE(Stored(1));
}

// The devices by type from a first scan, in waves printed, and not one packet to their TFTP
// servers nor a reboot.
TEST_F(CampaignLab, ADryRunSendsNothing) {
    StartDevices(3, [](int i) { return i == 1 ? R"("type": "VT-OTHER")" : ""; });
    std::string out, err;
    ASSERT_EQ(m_lab->RunIn(m_host,
                           {VANTREL_CLI_PATH, "campaign", m_firmware, "--type", "VT-SIM",
                            "--seconds", "2", "--wave", "1", "--reboot-first", "--dry-run"},
                           &out, &err),
              0)
        << err;
    EXPECT_EQ(out, "wave 1 of 2: " + Mac(0) + " (" + Ip(0) + ")\nwave 2 of 2: " + Mac(2) + " (" +
                       Ip(2) + ")\n");
    EXPECT_EQ(Log().find("tftp: "), std::string::npos) << Log();
    EXPECT_EQ(Log().find("silent for"), std::string::npos) << Log();
    // A firmware that is no regular file is refused before any scan.
    EXPECT_EQ(
        m_lab->RunIn(m_host, {VANTREL_CLI_PATH, "campaign", m_store.string(), "--mac", Mac(0)},
                     &out, &err),
        2);
    EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
    EXPECT_EQ(err.find("Scanning"), std::string::npos) << err;
}

}  // namespace
}  // namespace vantrel::test
