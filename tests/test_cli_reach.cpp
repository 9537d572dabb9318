// vantrel-cli beyond the broadcast: a search by address across a router, a stream of devices as
// they answer, and waiting for a device through its reboot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "lab_test.h"
#include "net/management_packets.h"
#include "net/udp_endpoint.h"
#include "netns_lab.h"
#include "ui/common/front_end.h"

namespace vantrel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the command-line program in a lab of network namespaces and judges it by its exit code, its
// output and the log of a simulated device behind a router at 10.71.3.10. Each test builds a host,
// starts that device, then runs scan, wait or reboot from the host. The device's process id is
// shared through the fixture, so the device must be started before a test reads its log. Since
// broadcasts stay on the LAN, the commands reach this device only when they ask its address
// directly.
class CliReach : public LabTest {
  protected:
    /// A host with only the wan toward the router, and the remote device behind it.
    std::string HostWithRemoteDevice(int rebootSeconds = 5) {
        const std::string host = m_lab->AddNamespace("host");
        StartRemoteDevice(host, rebootSeconds);
        return host;
    }

    void StartRemoteDevice(const std::string& host, int rebootSeconds = 5) {
        const std::string lan3 = AddRoutedLan(*m_lab, host);
        const std::string path = m_lab->WriteFile(
            "lan3.json", R"({"devices": [{"ip": "10.71.3.10", "mac": "02:56:54:47:03:0A",
                "name": "Remote", "type": "VT-RC1", "gateway": "10.71.3.254", "reboot_seconds": )" +
                             std::to_string(rebootSeconds) + "}]}");
        m_remote = m_lab->Spawn(lan3,
                                {VANTREL_DEVSIM_PATH, "--verbose", "--config", path,
                                 "--assign-addresses", "--interface", "eth0"},
                                "ready");
    }

    // Set by StartRemoteDevice and -1 until then. It is the key to the simulator's log, where the
    // tests look for "request from" lines.
    pid_t m_remote = -1;
};

// Keyed by address, so the size of the map counts distinct addresses, not printed rows. Output
// that is not JSON makes the parse throw, which fails the test.
std::map<std::string, nlohmann::json> RowsByIp(const std::string& jsonArray) {
    std::map<std::string, nlohmann::json> rows;
    for (const auto& row : nlohmann::json::parse(jsonArray)) rows[row["ip"]] = row;
    return rows;
}

TEST_F(CliReach, DeviceBehindTheRouterIsFoundOnlyByAddressFromTheRoutesSource) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    StartTwoLanDevices(*m_lab, names);
    StartRemoteDevice(names.host);

    // A scan without targets comes first as the control: it shows that the second scan finds the
    // device because of --target and nothing else.
    std::string out, err;
    ASSERT_EQ(m_lab->RunIn(names.host, {VANTREL_CLI_PATH, "scan", "--seconds", "2", "--json"}, &out,
                           &err),
              0)
        << err;
    EXPECT_EQ(RowsByIp(out).count("10.71.3.10"), 0u) << "a broadcast crossed the router: " << out;

    ASSERT_EQ(m_lab->RunIn(names.host,
                           {VANTREL_CLI_PATH, "scan", "--seconds", "2", "--json", "--target",
                            "10.71.3.0/24", "--target", "192.168.71.10"},
                           &out, &err),
              0)
        << err;
    // The two LANs give five rows, as two of their devices share a MAC, and the remote device
    // makes the sixth.
    const auto rows = RowsByIp(out);
    ASSERT_EQ(rows.count("10.71.3.10"), 1u) << out;
    // Its reply came to the address the route to it leaves from, and that is its interface.
    EXPECT_EQ(rows.at("10.71.3.10")["local_interface"], "10.71.9.1");
    EXPECT_EQ(rows.at("10.71.3.10")["name"], "Remote");
    // The broadcast's devices join the same list, each once (a LAN device asked by address too).
    EXPECT_EQ(rows.size(), 6u) << out;
    EXPECT_EQ(rows.at("192.168.71.10")["local_interface"], "192.168.71.1");

    // Asked in two seconds of the scan at least: one lost request must not hide it.
    const std::string log = m_lab->LogOf(m_remote);
    std::size_t requests = 0;
    // Stepping one past each match keeps find from returning the same line again.
    for (std::size_t at = 0; (at = log.find("request from 10.71.9.1", at)) != std::string::npos;
         ++at) {
        ++requests;
    }
    EXPECT_GE(requests, 2u) << log;
}

TEST_F(CliReach, RefusedTargetsAreUsageErrorsAndSendNothing) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    // This device is here to be left alone: its log is read after the last case to show that no
    // request arrived.
    StartRemoteDevice(names.host);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"10.71.0.0/15", "larger than /16"},
        {"192.168.71.255", "broadcast"},  // the broadcast address of a local subnet
        {"10.71.3.0/24,10.71.3.255", "broadcast"},
        {"224.0.0.1", "multicast"},
        {"127.0.0.1", "loopback"},
        {"0.0.0.0", "no device's address"},
        {"10.71.3.300", "not an IPv4 address"},
    };
    for (const auto& [target, why] : cases) {
        std::vector<std::string> argv = {VANTREL_CLI_PATH, "scan", "--seconds", "1"};
        // Several targets in one text are separate options here.
        std::stringstream list(target);
        for (std::string one; std::getline(list, one, ',');) {
            argv.push_back("--target");
            argv.push_back(one);
        }
        std::string out, err;
        EXPECT_EQ(m_lab->RunIn(names.host, argv, &out, &err), 2) << target << ": " << err;
        EXPECT_NE(err.find(why), std::string::npos) << target << ": " << err;
        EXPECT_EQ(err.find("Scanning"), std::string::npos) << target << ": a scan ran";
    }
    EXPECT_EQ(m_lab->LogOf(m_remote).find("request from"), std::string::npos);
}

TEST_F(CliReach, StreamPrintsTheFirstDeviceWhileTheScanStillRuns) {
    const std::string host = HostWithRemoteDevice();
    // Spawned rather than run to its end, because the log has to be read while the scan is still
    // going.
    const pid_t scan = m_lab->Spawn(
        host, {VANTREL_CLI_PATH, "scan", "--stream", "--seconds", "4", "--target", "10.71.3.10"});
    const auto start = Clock::now();
    std::string firstLine;
    bool runningAtFirstLine = false;
    // Ten seconds is well beyond the four of the scan, so a scan that prints nothing ends in a
    // failed check and not in a hang.
    while (Clock::now() - start < std::chrono::seconds(10)) {
        const std::string log = m_lab->LogOf(scan);
        const std::size_t at = log.find('{');
        // The line counts only once its newline is there: a log read in the middle of a write
        // would hold half an object, which could not be parsed.
        if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
            // With WNOHANG, waitpid gives 0 while the child runs. Had the child ended, this call
            // would have reaped it and the waitpid further down would fail as well.
            runningAtFirstLine = waitpid(scan, nullptr, WNOHANG) == 0;
            firstLine = log.substr(at, log.find('\n', at) - at);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(firstLine.empty()) << m_lab->LogOf(scan);
    EXPECT_TRUE(runningAtFirstLine) << "the line came only with the scan's end";
    const nlohmann::json row = nlohmann::json::parse(firstLine);
    EXPECT_EQ(row["ip"], "10.71.3.10");
    for (const char* key : {"name", "type", "local_interface", "mac", "ip"}) {
        EXPECT_TRUE(row.contains(key)) << firstLine;
    }
    int status = 0;
    ASSERT_EQ(waitpid(scan, &status, 0), scan);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Asked every second, it answered every time, and is printed once.
    const std::string log = m_lab->LogOf(scan);
    // A row is a flat object with one opening brace, so a second brace would mean a second row.
    EXPECT_EQ(log.find('{', log.find('{') + 1), std::string::npos) << log;
}

TEST_F(CliReach, WaitFollowsADeviceThroughItsRebootAndGivesUpOnOneThatNeverAnswers) {
    const std::string host = HostWithRemoteDevice(4);
    std::string out, err;
    ASSERT_EQ(m_lab->RunIn(host, {VANTREL_CLI_PATH, "reboot", "--ip", "10.71.3.10"}, &out, &err), 0)
        << err;
    auto start = Clock::now();
    // By address: asked by unicast across the router without a --target of its own.
    ASSERT_EQ(
        m_lab->RunIn(host,
                     {VANTREL_CLI_PATH, "wait", "--ip", "10.71.3.10", "--timeout", "30", "--json"},
                     &out, &err),
        0)
        << err;
    // The device stays away for 4 seconds. Asking for only 2 leaves room for the time the reboot
    // command itself took before the clock started.
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(2)) << "answered while rebooting?";
    // Wait prints one object here, where scan prints an array.
    const nlohmann::json row = nlohmann::json::parse(out);
    EXPECT_EQ(row["mac"], "02:56:54:47:03:0A");
    EXPECT_EQ(row["local_interface"], "10.71.9.1");

    start = Clock::now();
    // The MAC differs from the device's in its last octet, 0B for 0A. The device at the target can
    // answer, but it is not the one waited for, so the command must run into its timeout.
    EXPECT_EQ(m_lab->RunIn(host,
                           {VANTREL_CLI_PATH, "wait", "--mac", "02:56:54:47:03:0B", "--timeout",
                            "2", "--target", "10.71.3.10"},
                           &out, &err),
              1);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
    EXPECT_NE(err.find("did not answer within 2 seconds"), std::string::npos) << err;
    EXPECT_TRUE(out.empty()) << out;
}

TEST_F(CliReach, WaitEndsAtOnceWhenTheScanFailsAsScanReportsIt) {
    const std::string host = HostWithRemoteDevice();
    // Another program holds the port without sharing it: every scan's bind fails.
    UdpSocket holder;
    {
        NetnsLab::Enter inHost(host);
        holder.Reset(OpenUdpSocket(0, MANAGEMENT_PORT));
    }
    ASSERT_TRUE(holder);
    std::string out, err;
    // The plain scan shows first how this failure is reported, so that wait can be held to the
    // same text.
    EXPECT_EQ(m_lab->RunIn(host, {VANTREL_CLI_PATH, "scan", "--seconds", "1"}, &out, &err), 1);
    EXPECT_NE(err.find(STATUS_SCAN_ERROR), std::string::npos) << err;

    const auto start = Clock::now();
    EXPECT_EQ(
        m_lab->RunIn(host, {VANTREL_CLI_PATH, "wait", "--ip", "10.71.3.10", "--timeout", "30"},
                     &out, &err),
        1);
    // Far below the 30 seconds allowed, so the command ended on the error and not on its timeout.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the failing scan was retried";
    EXPECT_NE(err.find(STATUS_SCAN_ERROR), std::string::npos) << err;
    EXPECT_EQ(err.find("did not answer"), std::string::npos) << err;
    EXPECT_TRUE(out.empty()) << out;
}

}  // namespace
}  // namespace vantrel::test
