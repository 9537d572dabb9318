// vantrel-cli scan as a user runs it: in the lab, with no usable interface, with bad arguments.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "lab_test.h"
#include "netns_lab.h"
#include "platform/socket_library.h"
#include "ui/cli/console_scan.h"
#include "ui/common/device_rows.h"

namespace vantrel::test {
namespace {

class CliScan : public LabTest {
  protected:
};

TEST_F(CliScan, ListsEveryLabDeviceOnceAsJson) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    StartTwoLanDevices(*m_lab, names);
    std::string out, err;
    ASSERT_EQ(m_lab->RunIn(names.host, {VANTREL_CLI_PATH, "scan", "--seconds", "2", "--json"}, &out,
                           &err),
              0)
        << err;
    EXPECT_NE(err.find("Scanning ..."), std::string::npos) << err;
    EXPECT_NE(err.find("Scan finished."), std::string::npos) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << "a progress bar outside a terminal";
    const nlohmann::json rows = nlohmann::json::parse(out);
    ASSERT_TRUE(rows.is_array());
    std::set<std::string> macs;
    std::map<std::string, std::string> localByIp;
    for (const auto& row : rows) {
        for (const char* key : {"name", "type", "local_interface", "mac", "ip"}) {
            ASSERT_TRUE(row.contains(key)) << row.dump();
        }
        EXPECT_TRUE(macs.insert(row["mac"].get<std::string>()).second) << "MAC listed twice";
        localByIp[row["ip"]] = row["local_interface"];
    }
    // Five devices: the two that share a MAC are one row, the first to answer.
    EXPECT_EQ(rows.size(), 5u) << out;
    EXPECT_EQ(localByIp["10.200.0.50"], "192.168.71.1");
    EXPECT_EQ(localByIp["192.168.71.10"], "192.168.71.1");
    EXPECT_EQ(localByIp["10.71.2.10"], "10.71.2.1");
    EXPECT_EQ(localByIp["172.20.71.10"], "172.20.71.1");
    EXPECT_EQ(localByIp.count("192.168.71.12") + localByIp.count("10.71.2.11"), 1u);
}

TEST_F(CliScan, PrintsATableUnderTheListHeadings) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    StartTwoLanDevices(*m_lab, names);
    std::string out, err;
    ASSERT_EQ(m_lab->RunIn(names.host, {VANTREL_CLI_PATH, "scan", "--seconds", "2"}, &out, &err), 0)
        << err;
    const std::string firstLine = out.substr(0, out.find('\n'));
    std::size_t at = 0;
    for (const char* heading : {"Name", "Type", "Local interface", "Device MAC", "Device IP"}) {
        at = firstLine.find(heading, at);
        ASSERT_NE(at, std::string::npos) << heading << " in " << firstLine;
    }
    EXPECT_NE(out.find("02:56:54:47:01:0A"), std::string::npos) << out;
}

TEST_F(CliScan, DevicesThatNameNoMacAreListedOnePerAddress) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    const std::string path = m_lab->WriteFile("nomac.json", R"({"devices": [
        {"ip": "192.168.71.30", "name": "Bare A", "source_block": "ipv4"},
        {"ip": "192.168.71.31", "name": "Bare B", "source_block": "ipv4"},
        {"ip": "192.168.71.32", "mac": "02:56:54:00:00:32", "name": "With MAC"}]})");
    m_lab->Spawn(
        names.lan1,
        {VANTREL_DEVSIM_PATH, "--config", path, "--assign-addresses", "--interface", "eth0"},
        "ready");
    std::string out, err;
    ASSERT_EQ(m_lab->RunIn(names.host, {VANTREL_CLI_PATH, "scan", "--seconds", "3", "--json"}, &out,
                           &err),
              0)
        << err;
    std::map<std::string, std::string> macByName;
    for (const auto& row : nlohmann::json::parse(out)) macByName[row["name"]] = row["mac"];
    EXPECT_EQ(macByName, (std::map<std::string, std::string>{{"Bare A", "00:00:00:00:00:00"},
                                                             {"Bare B", "00:00:00:00:00:00"},
                                                             {"With MAC", "02:56:54:00:00:32"}}))
        << out;
}

// A worker that fails at once (its address's port is held by a program that doesn't share it)
// while the others search on without fault: the scan is an error, though the last to end is not.
TEST_F(CliScan, AWorkerThatFailedEarlyMakesTheScanAnError) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    StartTwoLanDevices(*m_lab, names);
    int blocker;
    {
        NetnsLab::Enter inHost(names.host);
        blocker = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(blocker, 0);
        const char device[] = "lan1";
        ASSERT_EQ(setsockopt(blocker, SOL_SOCKET, SO_BINDTODEVICE, device, sizeof(device) - 1), 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = AddressNet("192.168.71.1");
        local.sin_port = htons(17784);
        ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    }
    std::string out, err;
    const int code =
        m_lab->RunIn(names.host, {VANTREL_CLI_PATH, "scan", "--seconds", "2"}, &out, &err);
    close(blocker);
    EXPECT_EQ(code, 1) << err;
    EXPECT_NE(err.find("Scan error."), std::string::npos) << err;
    EXPECT_EQ(err.find("Scan finished."), std::string::npos) << err;
}

TEST_F(CliScan, NoUsableInterfaceIsAStartError) {
    const std::string alone = m_lab->AddNamespace("alone");  // only 127.0.0.1
    std::string out, err;
    EXPECT_EQ(m_lab->RunIn(alone, {VANTREL_CLI_PATH, "scan", "--seconds", "1"}, &out, &err), 1);
    EXPECT_NE(err.find("Error starting device scan."), std::string::npos) << err;
    EXPECT_TRUE(out.empty()) << out;
}

TEST(ConsoleScan, SocketLibraryThatWontStartEndsBeforeAnyScan) {
    FailSocketLibraryStartForTesting(true);
    std::ostringstream out, err;
    const int code = RunConsoleScan(ConsoleScanOptions{}, out, err);
    FailSocketLibraryStartForTesting(false);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err.str(), "Cannot initialize Winsock ver. 2.2\n");
    EXPECT_TRUE(out.str().empty());
}

TEST(ConsoleScan, TableKeepsDeviceControlCharactersOffTheTerminal) {
    std::ostringstream out;
    PrintDeviceRows(
        {{"Cam\x1b[2Jera", "T\x07", "192.168.71.1", "02:56:54:00:00:01", "192.168.71.9"}}, false,
        out);
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find('\x07'), std::string::npos);
    EXPECT_NE(out.str().find("Cam?[2Jera"), std::string::npos);
}

TEST(ConsoleScan, JsonCarriesDeviceTextsAsSentWithControlCharactersEscaped) {
    DeviceRecord record{};
    std::strcpy(record.name, "Caf\xe9 \x1b[2J");    // Latin-1, with an escape sequence
    std::strcpy(record.type, "Caf\xc3\xa9\nline");  // UTF-8, with a newline
    std::ostringstream out;
    PrintDeviceRows({MakeDeviceRowTexts(record)}, true, out);
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos) << "raw escape in the JSON";
    const nlohmann::json rows = nlohmann::json::parse(out.str());
    EXPECT_EQ(rows[0]["name"], "Caf\xc3\xa9 \x1b[2J");
    EXPECT_EQ(rows[0]["type"], "Caf\xc3\xa9\nline");
}

TEST_F(CliScan, UsageErrorsExitWithTwo) {
    const std::string alone = m_lab->AddNamespace("alone");
    const std::vector<std::vector<std::string>> cases = {
        {VANTREL_CLI_PATH},
        {VANTREL_CLI_PATH, "scan", "--seconds", "ten"},
        {VANTREL_CLI_PATH, "scan", "--seconds", "-1"},
        {VANTREL_CLI_PATH, "scan", "--bogus"},
        {VANTREL_CLI_PATH, "frobnicate"},
    };
    for (const auto& argv : cases) {
        std::string out, err;
        EXPECT_EQ(m_lab->RunIn(alone, argv, &out, &err), 2) << argv.back() << ": " << err;
    }
    std::string out, err;
    EXPECT_EQ(m_lab->RunIn(alone, {VANTREL_CLI_PATH, "--version"}, &out, &err), 0);
    EXPECT_NE(out.find("vantrel-cli"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::test
