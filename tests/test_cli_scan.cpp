// vantrel-cli scan as a user runs it: in the lab, with no usable interface, with bad arguments.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "discovery/device_scanner.h"
#include "lab_test.h"
#include "netns_lab.h"
#include "platform/socket_library.h"
#include "ui/cli/address_plan.h"
#include "ui/cli/console_scan.h"
#include "ui/common/device_rows.h"
#include "ui/common/row_export.h"

namespace vantrel::test {
namespace {

// Adds nothing to LabTest, which supplies m_lab; it gives the tests that run the real program
// inside network namespaces a suite name of their own. The ConsoleScan tests below use plain TEST,
// as they call the console code in this process and need no lab.
class CliScan : public LabTest {
  protected:
};

// Reads in binary mode, so line ends and odd bytes reach the caller unchanged. A file that can't
// be opened gives an empty string rather than an error, so a missing output file shows up as a
// failed search or a JSON parse error in the calling test.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(CliScan, ListsEveryLabDeviceOnceAsJson) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    StartTwoLanDevices(*m_lab, names);
    std::string out, err;
    // The exit code is asserted, not merely expected: parsing below would only add a confusing
    // second failure if the command had stopped early. On failure the command's own stderr becomes
    // the message.
    ASSERT_EQ(m_lab->RunIn(names.host, {VANTREL_CLI_PATH, "scan", "--seconds", "2", "--json"}, &out,
                           &err),
              0)
        << err;
    // Status lines belong on stderr, so that stdout holds nothing but the JSON and can be parsed
    // whole.
    EXPECT_NE(err.find("Scanning ..."), std::string::npos) << err;
    EXPECT_NE(err.find("Scan finished."), std::string::npos) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << "a progress bar outside a terminal";
    const nlohmann::json rows = nlohmann::json::parse(out);
    ASSERT_TRUE(rows.is_array());
    // insert().second is false when the MAC is already in the set, which is how a device listed
    // twice is caught.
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
    // This address lies in neither of the host's subnets, yet the row must name lan1's address:
    // the local interface tells where the device was heard and can't be worked out from the
    // device's IP.
    EXPECT_EQ(localByIp["10.200.0.50"], "192.168.71.1");
    EXPECT_EQ(localByIp["192.168.71.10"], "192.168.71.1");
    EXPECT_EQ(localByIp["10.71.2.10"], "10.71.2.1");
    EXPECT_EQ(localByIp["172.20.71.10"], "172.20.71.1");
    // The twins share a MAC, and either may answer first, so the test can't say which address is
    // listed, only that exactly one is: 1 + 0 or 0 + 1. count() is used because operator[] would
    // insert the address it asks about.
    EXPECT_EQ(localByIp.count("192.168.71.12") + localByIp.count("10.71.2.11"), 1u);
}

// Two scans at once in one network namespace (two consoles, the window and an agent) would bind
// the management port both, and each device's unicast reply would reach only the newer one's
// sockets: the older scan ended "finished" with no devices. One waits for the other, and says so.
TEST_F(CliScan, TwoScansAtOnceBothListEveryDevice) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    StartTwoLanDevices(*m_lab, names);
    // Both files are created empty to obtain their paths; the shell script below then redirects
    // each scan's stdout into one of them, and its stderr into the same path with ".err" added.
    const std::string first = m_lab->WriteFile("first", "");
    const std::string second = m_lab->WriteFile("second", "");
    // Ends in "--seconds " so that the script can append a number. The space it puts between that
    // number and ">" matters: "3 >file" passes 3 as the argument, while "3>file" would redirect
    // descriptor 3 and leave --seconds without a value.
    const std::string scan = std::string(VANTREL_CLI_PATH) + " scan --no-store --json --seconds ";
    // The script runs the 3-second scan in the background and looks for "Scanning" in its stderr
    // every 0.05 s, giving up after 400 tries, some 20 s. Then the 2-second scan runs in the
    // foreground. Its exit code is saved in b at once, because wait replaces $? with the first
    // scan's code.
    std::string codes, err;
    // The second starts once the first is scanning, which then has seconds to go, however slow
    // the machine.
    ASSERT_EQ(m_lab->RunIn(names.host,
                           {"sh", "-c",
                            scan + "3 >" + first + " 2>" + first + ".err & a=$!; n=0; " +
                                "until grep -q Scanning " + first + ".err || [ $n -ge 400 ]; " +
                                "do sleep 0.05; n=$((n+1)); done; " + scan + "2 >" + second +
                                " 2>" + second + ".err; b=$?; wait $a; echo $? $b"},
                           &codes, &err),
              0)
        << err;
    // The first scan's code comes first, then the second's; both must have succeeded, the one that
    // waited included.
    EXPECT_EQ(codes, "0 0\n");
    for (const std::string& output : {first, second}) {
        SCOPED_TRACE(output);
        const std::string said = FileText(output + ".err");
        EXPECT_NE(said.find("Scan finished."), std::string::npos) << said;
        // Compares two truths: the waiting text must be present in the second scan's stderr and
        // absent from the first's. A text printed by both, or by neither, fails.
        EXPECT_EQ(said.find(SCAN_WAITING_TEXT) != std::string::npos, output == second) << said;
        // Five devices, the twins' MAC once, as one scan alone lists them.
        EXPECT_EQ(nlohmann::json::parse(FileText(output)).size(), 5u) << FileText(output);
    }
}

TEST_F(CliScan, PrintsATableUnderTheListHeadings) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    StartTwoLanDevices(*m_lab, names);
    std::string out, err;
    ASSERT_EQ(m_lab->RunIn(names.host, {VANTREL_CLI_PATH, "scan", "--seconds", "2"}, &out, &err), 0)
        << err;
    const std::string firstLine = out.substr(0, out.find('\n'));
    // Each search starts where the previous heading was found, so the loop checks the order of the
    // columns as well as their presence.
    std::size_t at = 0;
    for (const char* heading : {"Name", "Type", "Local interface", "Device MAC", "Device IP"}) {
        at = firstLine.find(heading, at);
        ASSERT_NE(at, std::string::npos) << heading << " in " << firstLine;
    }
    EXPECT_NE(out.find("02:56:54:47:01:0A"), std::string::npos) << out;
}

TEST_F(CliScan, DevicesThatNameNoMacAreListedOnePerAddress) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    // The two "Bare" devices give no MAC, while the third does and serves as the comparison. A
    // list that merged rows by MAC alone would fold the first two into one.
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
    // Keyed by name, since two of the three rows are expected to show the same all-zero MAC and
    // would overwrite each other in a map keyed by MAC.
    std::map<std::string, std::string> macByName;
    for (const auto& row : nlohmann::json::parse(out)) macByName[row["name"]] = row["mac"];
    EXPECT_EQ(macByName, (std::map<std::string, std::string>{{"Bare A", "00:00:00:00:00:00"},
                                                             {"Bare B", "00:00:00:00:00:00"},
                                                             {"With MAC", "02:56:54:00:00:32"}}))
        << out;
}

// The notes on a technician's laptop: lan2's two primary addresses are one network, a MAC at two
// addresses is told once, and a device found by a search by address beyond a router is not
// "outside". The window's lab test checks the same devices (tst_list_export).
TEST_F(CliScan, NotesTreatOneInterfaceAsOneNetworkAndASearchedDeviceAsBeyondARouter) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    StartTwoLanDevices(*m_lab, names);
    StartTwoAddressAndRoutedDevices(*m_lab, names);
    std::string out, err;
    ASSERT_EQ(m_lab->RunIn(
                  names.host,
                  {VANTREL_CLI_PATH, "scan", "--seconds", "3", "--json", "--target", "10.71.3.10"},
                  &out, &err),
              0)
        << err;
    std::map<std::string, std::string> noteByName;
    for (const auto& row : nlohmann::json::parse(out)) noteByName[row["name"]] = row["note"];
    EXPECT_EQ(noteByName["Gateway"], "") << out;
    EXPECT_EQ(noteByName["Meter"], "") << out;
    EXPECT_EQ(noteByName["Remote"], "found beyond a router") << out;
    // The device has one MAC and two addresses, and whichever answers first takes the row. The
    // note names the other address, so both outcomes are right.
    const std::string twoFaces = noteByName["Two Faces"];
    EXPECT_TRUE(twoFaces == "also answered as 10.71.2.21" ||
                twoFaces == "also answered as 10.71.2.22")
        << out;
}

// What the scan saw, in the Note: two devices on one address, one MAC answering on both LANs, a
// factory-default address outside the interface's subnet.
TEST_F(CliScan, NotesNameADuplicateIpATwinMacAndADeviceOutsideItsSubnet) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    // One simulator configuration for each LAN. "First" and "Second" share an IP but not a MAC, so
    // both keep a row. The twins share a MAC across the two LANs, so they need two simulators and
    // end up as one row.
    const std::pair<std::string, std::string> configs[] = {{names.lan1, R"({"devices": [
            {"ip": "192.168.71.40", "mac": "02:56:54:00:00:01", "name": "First"},
            {"ip": "192.168.71.40", "mac": "02:56:54:00:00:02", "name": "Second"},
            {"ip": "192.168.71.12", "mac": "02:56:54:00:00:AA", "name": "Twin A"},
            {"ip": "10.200.0.50", "mac": "02:56:54:C8:00:32", "name": "Factory Default",
             "reply": "broadcast"}]})"},
                                                           {names.lan2, R"({"devices": [
            {"ip": "10.71.2.11", "mac": "02:56:54:00:00:AA", "name": "Twin B"}]})"}};
    for (const auto& [ns, config] : configs) {
        // The file name is built from the namespace name, so the second configuration doesn't
        // overwrite the first.
        m_lab->Spawn(ns,
                     {VANTREL_DEVSIM_PATH, "--config", m_lab->WriteFile(ns + ".json", config),
                      "--assign-addresses", "--interface", "eth0"},
                     "ready");
    }
    std::string out, err;
    ASSERT_EQ(m_lab->RunIn(names.host, {VANTREL_CLI_PATH, "scan", "--seconds", "3", "--json"}, &out,
                           &err),
              0)
        << err;
    // Keyed by MAC here, because the duplicate address makes the IP ambiguous, while each expected
    // row has a MAC of its own.
    std::map<std::string, std::string> noteByMac;
    for (const auto& row : nlohmann::json::parse(out)) noteByMac[row["mac"]] = row["note"];
    // The notes mirror each other: each of the two rows names the MAC of the other one, so the
    // user can tell the devices apart from either row.
    EXPECT_EQ(noteByMac["02:56:54:00:00:01"], "IP also used by 02:56:54:00:00:02") << out;
    EXPECT_EQ(noteByMac["02:56:54:00:00:02"], "IP also used by 02:56:54:00:00:01") << out;
    // Whichever twin answered first holds the row; the note names the other's address and name.
    const std::string twin = noteByMac["02:56:54:00:00:AA"];
    // Several findings about one device are joined by "; " in a single note, the address before
    // the name.
    EXPECT_TRUE(twin == "also answered as 10.71.2.11; also answered as name 'Twin B'" ||
                twin == "also answered as 192.168.71.12; also answered as name 'Twin A'")
        << out;
    EXPECT_EQ(noteByMac["02:56:54:C8:00:32"],
              "outside 192.168.71.0/24: reachable by MAC only; Set IP to fix")
        << out;

    // The table shows the same notes in its last column.
    ASSERT_EQ(m_lab->RunIn(names.host, {VANTREL_CLI_PATH, "scan", "--seconds", "3"}, &out, &err),
              0);
    // The last heading is taken as whatever follows the final space of the first line, so this
    // also requires that no padding comes after "Note".
    const std::string headings = out.substr(0, out.find('\n'));
    EXPECT_EQ(headings.substr(headings.rfind(' ') + 1), "Note") << out;
    EXPECT_NE(out.find("IP also used by 02:56:54:00:00:02"), std::string::npos) << out;
}

// The devices found, in a list kept from the last visit: one the same, one moved, one renamed,
// one gone, one not in the list. Each format the list can be kept in, each the scan can print.
TEST_F(CliScan, CompareMarksNewChangedAndMissingDevices) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    StartTwoLanDevices(*m_lab, names);
    const std::vector<DeviceRowTexts> earlier = {
        {"Camera", "VT-CAM200", "192.168.71.1", "02:56:54:47:01:0A", "192.168.71.10", ""},
        {"Meter", "VT-PM3", "172.20.71.1", "02:56:54:14:47:0A", "172.20.71.99", ""},
        {"Old gateway", "VT-GW1", "10.71.2.1", "02:56:54:47:02:0A", "10.71.2.10", ""},
        {"Gone", "VT-IO4", "192.168.71.1", "02:56:54:99:99:99", "192.168.71.99", ""}};
    // The third format has one JSON object on each line, with no array around them.
    std::string jsonLines;
    for (const DeviceRowTexts& row : earlier) jsonLines += DeviceRowJsonLine(row) + "\n";
    const std::pair<const char*, std::string> kept[] = {{"earlier.csv", DeviceRowsCsv(earlier)},
                                                        {"earlier.json", DeviceRowsJson(earlier)},
                                                        {"earlier.jsonl", jsonLines}};
    // Rows are paired by MAC, which is why a device with a new address or name is "changed" rather
    // than one missing and one new. The five devices a scan lists, plus the one that is gone, make
    // six entries.
    const std::map<std::string, std::string> expected = {
        {"02:56:54:47:01:0A", "same"},    {"02:56:54:14:47:0A", "changed"},
        {"02:56:54:47:02:0A", "changed"}, {"02:56:54:99:99:99", "missing"},
        {"02:56:54:C8:00:32", "new"},     {"02:56:54:00:00:AA", "new"}};
    // Three kept formats times three printed ones make nine scans; the trace names the pair at
    // work when a check fails.
    for (const auto& [fileName, text] : kept) {
        const std::string path = m_lab->WriteFile(fileName, text);
        for (const char* format : {"--json", "--csv", "--stream"}) {
            SCOPED_TRACE(std::string(fileName) + " " + format);
            std::string out, err;
            ASSERT_EQ(m_lab->RunIn(
                          names.host,
                          {VANTREL_CLI_PATH, "scan", "--seconds", "2", "--compare", path, format},
                          &out, &err),
                      0)
                << err;
            // Every output format is reduced to the same four named values, so the checks after
            // the parsing are written once for all of them.
            std::vector<std::map<std::string, std::string>> rows;
            if (std::string(format) == "--csv") {
                // With --compare a Change column comes first and moves the others along by one:
                // the MAC, fourth in a plain list, is at index 4, the IP at 5 and the note at 6.
                // Record 0 holds the headings, so the rows start at 1.
                std::vector<CsvRecord> records;
                int errorLine = 0;
                std::string error;
                ASSERT_TRUE(ParseCsv(out, &records, &errorLine, &error)) << error;
                ASSERT_EQ(records[0].fields.front(), "Change") << out;
                for (std::size_t r = 1; r < records.size(); ++r) {
                    rows.push_back({{"change", records[r].fields[0]},
                                    {"mac", records[r].fields[4]},
                                    {"ip", records[r].fields[5]},
                                    {"note", records[r].fields[6]}});
                }
            } else {
                const auto add = [&rows](const nlohmann::json& row) {
                    rows.push_back({{"change", row["change"]},
                                    {"mac", row["mac"]},
                                    {"ip", row["ip"]},
                                    {"note", row["note"]}});
                };
                if (std::string(format) == "--json") {
                    for (const auto& row : nlohmann::json::parse(out)) add(row);
                } else {
                    // A stream is parsed line by line, since several objects in a row aren't one
                    // JSON document.
                    std::istringstream lines(out);
                    for (std::string line; std::getline(lines, line);) {
                        add(nlohmann::json::parse(line));
                    }
                }
            }
            std::map<std::string, std::string> changeByMac;
            // at() throws if a column is absent, where operator[] would quietly supply an empty
            // text. The map comparison that follows also fails on a device that shouldn't be
            // there.
            for (const auto& row : rows) changeByMac[row.at("mac")] = row.at("change");
            EXPECT_EQ(changeByMac, expected) << out;
            // The missing device last, with its old address; a moved one says where it was.
            ASSERT_FALSE(rows.empty());
            EXPECT_EQ(rows.back().at("change"), "missing") << out;
            EXPECT_EQ(rows.back().at("ip"), "192.168.71.99") << out;
            for (const auto& row : rows) {
                if (row.at("mac") == "02:56:54:14:47:0A") {
                    EXPECT_EQ(row.at("note"), "was 172.20.71.99") << out;
                }
                if (row.at("mac") == "02:56:54:47:02:0A") {
                    EXPECT_EQ(row.at("note"), "name was Old gateway") << out;
                }
            }
        }
    }

    // The table: the change first, empty where nothing changed.
    const std::string path = m_lab->WriteFile("earlier.csv", DeviceRowsCsv(earlier));
    std::string out, err;
    ASSERT_EQ(
        m_lab->RunIn(names.host, {VANTREL_CLI_PATH, "scan", "--seconds", "2", "--compare", path},
                     &out, &err),
        0);
    // rfind with position 0 can match only at the very start, so this checks that the table begins
    // with "Change" without searching the rest.
    EXPECT_EQ(out.rfind("Change", 0), 0u) << out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // The line with its indentation removed. An unchanged row leaves the first column blank,
        // so its line must begin with a space while its first visible text is already the device's
        // name. This needs every table line to hold some text, as substr throws when nothing but
        // spaces is found.
        const std::string start = line.substr(line.find_first_not_of(' '));
        if (line.find("02:56:54:47:01:0A") != std::string::npos) {
            EXPECT_TRUE(line.starts_with(" ") && start.starts_with("Camera")) << line;
        }
        if (line.find("02:56:54:99:99:99") != std::string::npos) {
            EXPECT_TRUE(line.starts_with("missing")) << line;
        }
    }

    // A file that is no device list is refused before the scan.
    const std::string other = m_lab->WriteFile("other.csv", "Name,Address\r\na,10.0.0.1\r\n");
    EXPECT_EQ(
        m_lab->RunIn(names.host, {VANTREL_CLI_PATH, "scan", "--seconds", "2", "--compare", other},
                     &out, &err),
        2);
    EXPECT_NE(err.find("other.csv: line 1: no \"Device MAC\" heading: not a device list"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("Scanning"), std::string::npos) << err;
}

// A worker that fails at once (its address's port is held by a program that doesn't share it)
// while the others search on without fault: the scan is an error, though the last to end is not.
TEST_F(CliScan, AWorkerThatFailedEarlyMakesTheScanAnError) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    StartTwoLanDevices(*m_lab, names);
    int blocker;
    {
        // A socket belongs to the network namespace it was created in, so the guard is needed only
        // while creating and binding. The descriptor is declared outside this block because it
        // must outlive it and hold the port throughout the scan.
        NetnsLab::Enter inHost(names.host);
        blocker = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(blocker, 0);
        const char device[] = "lan1";
        // Ties the socket to lan1, so that only the worker on that interface meets a taken port.
        // The length leaves out the terminating zero: 4 bytes for "lan1".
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
    // Closed only once the scan has ended; releasing the port earlier could let the blocked worker
    // succeed.
    close(blocker);
    // 1 stands for a scan that failed, as opposed to 2 for bad arguments. The final message has to
    // agree with the code, so "Scan finished." must not appear either.
    EXPECT_EQ(code, 1) << err;
    EXPECT_NE(err.find("Scan error."), std::string::npos) << err;
    EXPECT_EQ(err.find("Scan finished."), std::string::npos) << err;
}

// The arguments are valid here, so the failure is 1 and not the 2 of a usage error. Nothing goes
// to stdout, which a calling script might take for an empty list of devices.
TEST_F(CliScan, NoUsableInterfaceIsAStartError) {
    const std::string alone = m_lab->AddNamespace("alone");  // only 127.0.0.1
    std::string out, err;
    EXPECT_EQ(m_lab->RunIn(alone, {VANTREL_CLI_PATH, "scan", "--seconds", "1"}, &out, &err), 1);
    EXPECT_NE(err.find("Error starting device scan."), std::string::npos) << err;
    EXPECT_TRUE(out.empty()) << out;
}

TEST(ConsoleScan, SocketLibraryThatWontStartEndsBeforeAnyScan) {
    // Makes the library's start fail within this process, and is switched back right after the
    // call so that later tests in the same process aren't affected.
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
    // The second argument chooses the format: false prints the table, true the JSON. Only the
    // control byte itself is replaced, so the escape sequence loses its effect but its printable
    // rest stays: "Cam", "?", "[2J", "era".
    PrintDeviceRows(
        {{"Cam\x1b[2Jera", "T\x07", "192.168.71.1", "02:56:54:00:00:01", "192.168.71.9"}}, false,
        out);
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find('\x07'), std::string::npos);
    EXPECT_NE(out.str().find("Cam?[2Jera"), std::string::npos);
}

TEST(ConsoleScan, JsonCarriesDeviceTextsAsSentWithControlCharactersEscaped) {
    DeviceRecord record{};
    // 0xE9 would open a three-byte UTF-8 sequence, but a space follows, so the text can't be UTF-8
    // and is read as Latin-1: the one byte becomes 0xC3 0xA9 in the JSON. The type below already
    // is valid UTF-8 and must not be converted a second time.
    std::strcpy(record.name, "Caf\xe9 \x1b[2J");    // Latin-1, with an escape sequence
    std::strcpy(record.type, "Caf\xc3\xa9\nline");  // UTF-8, with a newline
    std::ostringstream out;
    PrintDeviceRows({MakeDeviceRowTexts(record)}, true, out);
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos) << "raw escape in the JSON";
    const nlohmann::json rows = nlohmann::json::parse(out.str());
    // The parser undoes the escaping, so the escape character is back in the value even though the
    // printed JSON held no raw one. Programs reading the JSON get the device's text in full.
    EXPECT_EQ(rows[0]["name"], "Caf\xc3\xa9 \x1b[2J");
    EXPECT_EQ(rows[0]["type"], "Caf\xc3\xa9\nline");
}

// Every IPv4 UDP packet that leaves or arrives in the namespace it was opened in, on any
// interface, loopback included.
class UdpCapture {
  public:
    // The namespace is entered just to create the socket, which then stays tied to it. SOCK_DGRAM
    // strips the link header, so byte 0 of a packet is the start of its IP header. ETH_P_ALL is
    // needed because a packet socket for ETH_P_IP alone isn't shown outgoing packets.
    // SOCK_NONBLOCK lets Drain stop when the queue is empty.
    explicit UdpCapture(const std::string& ns) {
        NetnsLab::Enter inside(ns);
        m_socket = socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK, htons(ETH_P_ALL));
    }
    ~UdpCapture() {
        if (m_socket >= 0) close(m_socket);
    }
    // The object owns the descriptor; a copy would close it a second time.
    UdpCapture(const UdpCapture&) = delete;
    UdpCapture& operator=(const UdpCapture&) = delete;
    bool Opened() const { return m_socket >= 0; }

    /// The destinations ("A.B.C.D:port") of the packets seen since the last call.
    std::vector<std::string> Drain() {
        std::vector<std::string> seen;
        std::uint8_t packet[2048];
        sockaddr_ll from{};
        socklen_t fromSize = sizeof(from);
        // Runs until recvfrom fails, normally because nothing is waiting. A packet longer than the
        // buffer is cut short, which does no harm as only its headers are read.
        for (;;) {
            const ssize_t n = recvfrom(m_socket, packet, sizeof(packet), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (n < 0) break;
            // Loopback traffic shows twice, going out and coming in: count it once.
            if (from.sll_pkttype == PACKET_OUTGOING && from.sll_ifindex == 1) continue;
            // The low four bits of the first byte give the IP header's length in 32-bit words:
            // 0x45 means 5 * 4 = 20 bytes. The UDP header begins there, so its position must not
            // be taken as fixed.
            const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
            // 28 bytes are the shortest IP header, 20, plus the 8 of UDP. Byte 9 is the protocol,
            // and the destination address starts at byte 16.
            if (ntohs(from.sll_protocol) != ETH_P_IP || n < 28 || packet[9] != IPPROTO_UDP)
                continue;
            char dotted[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, packet + 16, dotted, sizeof(dotted));
            // The destination port is the second 16-bit field of the UDP header, high byte first:
            // 0x45 0x78 gives 0x4500 + 0x78 = 17784.
            seen.push_back(std::string(dotted) + ":" +
                           std::to_string((packet[header + 2] << 8) | packet[header + 3]));
        }
        return seen;
    }

  private:
    int m_socket = -1;
};

// Nothing leaves for an address no device can have: refused as a usage error before any socket.
TEST_F(CliScan, CommandsToAnAddressNoDeviceCanHaveSendNothing) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    UdpCapture capture(names.host);
    // Has to stop the test: with no socket every Drain returns an empty list, and the checks that
    // nothing was sent would pass without having looked.
    ASSERT_TRUE(capture.Opened()) << strerror(errno);
    const std::string firmware = m_lab->WriteFile("fw.bin", std::string(1000, 'x'));
    // Two multicast addresses, the unspecified address, the limited broadcast address and one from
    // the reserved range above multicast.
    for (const char* address :
         {"224.0.0.1", "239.255.255.250", "0.0.0.0", "255.255.255.255", "240.0.0.1"}) {
        const std::string plan =
            m_lab->WriteFile("plan.csv", std::string("ip,dhcp\n") + address + ",yes\n");
        // Some commands put a usable address ahead of the bad one. They must be refused as a
        // whole, so every address has to be checked before the first packet goes out, not each one
        // as its turn comes.
        const std::vector<std::vector<std::string>> commands = {
            {VANTREL_CLI_PATH, "reboot", "--ip", address},
            {VANTREL_CLI_PATH, "reboot", "--ip", "192.168.71.10", "--ip", address},
            {VANTREL_CLI_PATH, "set-ip", "--ip", address, "--dhcp"},
            {VANTREL_CLI_PATH, "set-ip", "--plan", plan},
            {VANTREL_CLI_PATH, "upload", "--ip", address, firmware},
            {VANTREL_CLI_PATH, "upload", "--reboot-first", "--ip", "192.168.71.10", "--ip", address,
             firmware},
            {VANTREL_CLI_PATH, "wait", "--ip", address, "--timeout", "1"},
        };
        for (const auto& argv : commands) {
            std::string out, err;
            EXPECT_EQ(m_lab->RunIn(names.host, argv, &out, &err), 2) << argv[1] << ": " << err;
            EXPECT_NE(err.find(std::string(address) + " is "), std::string::npos) << err;
            EXPECT_NE(err.find("no device can have it"), std::string::npos) << err;
            // Draining after each command also clears the queue, so a packet is charged to the
            // command that sent it.
            EXPECT_EQ(capture.Drain(), std::vector<std::string>{}) << argv[1] << " " << address;
        }
    }
    // The capture sees what a command sends: to a simulator on this computer, which is a target.
    std::string out, err;
    EXPECT_EQ(
        m_lab->RunIn(names.host, {VANTREL_CLI_PATH, "reboot", "--ip", "127.0.0.1"}, &out, &err), 0)
        << err;
    EXPECT_EQ(capture.Drain(), std::vector<std::string>{"127.0.0.1:17784"});
}

// Whether the text holds a control character (C0 but the line ends `allowed`, DEL, C1, a
// bidirectional control) or a byte that is no UTF-8.
bool HoldsControl(const std::string& text, const std::string& allowed) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) return true;
        if (IsTextControl(text, i, length) && allowed.find(text[i]) == std::string::npos) {
            return true;
        }
        i += length;
    }
    return false;
}

// Names and types as anyone on the LAN may set them: formulas, an escape sequence, a raw CSI
// byte (0x9B, read as Latin-1) and a right-to-left override.
TEST_F(CliScan, DeviceTextsAreShownNeverRun) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    // The raw string needs its own delimiter, since the text contains )" after SUM(A1 and would
    // otherwise end there. The third device's name is null and comes through raw_options, because
    // JSON text can't carry a lone 0x9B byte.
    const std::string path = m_lab->WriteFile("hostile.json", R"json({"devices": [
        {"ip": "192.168.71.40", "name": "=1+2", "type": "+cmd"},
        {"ip": "192.168.71.41", "name": "Cam\u001b[2J", "type": "abc\u202exe.pdf"},
        {"ip": "192.168.71.42", "name": null, "type": "@SUM(A1)",
         "raw_options": "02 06 50756d709b32"}]})json");
    m_lab->Spawn(
        names.lan1,
        {VANTREL_DEVSIM_PATH, "--config", path, "--assign-addresses", "--interface", "eth0"},
        "ready");
    std::map<std::string, std::string> output;
    // "--table" is only a key for the output map. The table is what a scan prints by default, so
    // that word is never passed to the program.
    for (const char* format : {"--csv", "--table", "--json"}) {
        std::vector<std::string> argv = {VANTREL_CLI_PATH, "scan", "--seconds", "2"};
        if (std::string(format) != "--table") argv.push_back(format);
        std::string out, err;
        ASSERT_EQ(m_lab->RunIn(names.host, argv, &out, &err), 0) << err;
        output[format] = out;
    }

    EXPECT_FALSE(HoldsControl(output["--table"], "\n")) << output["--table"];
    EXPECT_NE(output["--table"].find("Cam?[2J"), std::string::npos) << output["--table"];
    EXPECT_NE(output["--table"].find("abc?xe.pdf"), std::string::npos);

    EXPECT_FALSE(HoldsControl(output["--csv"], "\r\n")) << output["--csv"];
    // Parsed back instead of searched as text, so quoting is undone and the check on first
    // characters sees each field as a spreadsheet would.
    std::vector<CsvRecord> records;
    int errorLine = 0;
    std::string error;
    ASSERT_TRUE(ParseCsv(output["--csv"], &records, &errorLine, &error)) << error;
    std::map<std::string, std::string> typeByName;
    for (const CsvRecord& record : records) {
        for (const std::string& field : record.fields) {
            // A spreadsheet may run a field that begins with one of these characters. The expected
            // cure is a leading apostrophe, so =1+2 is written as '=1+2. The empty test comes
            // first because strchr would find the terminating zero of the list for an empty field.
            EXPECT_TRUE(field.empty() || std::strchr("=+-@", field[0]) == nullptr)
                << "a live formula: " << field;
        }
        typeByName[record.fields[0]] = record.fields[1];
    }
    EXPECT_EQ(typeByName["'=1+2"], "'+cmd");
    EXPECT_EQ(typeByName["Cam?[2J"], "abc?xe.pdf");
    EXPECT_EQ(typeByName["Pump?2"], "'@SUM(A1)");

    EXPECT_FALSE(HoldsControl(output["--json"], "\n")) << output["--json"];
    // The JSON replaces nothing: a control is written as an escape, so the text stays complete
    // without a raw control reaching the terminal.
    EXPECT_NE(output["--json"].find("\\u009b"), std::string::npos) << output["--json"];
    std::map<std::string, std::string> jsonTypeByName;
    for (const auto& row : nlohmann::json::parse(output["--json"])) {
        jsonTypeByName[row["name"]] = row["type"];
    }
    // No apostrophes and no question marks here, unlike the CSV. The literal for Pump is split in
    // two because a \x escape takes every hex digit that follows, and "\x9b2" would be read as a
    // single escape.
    EXPECT_EQ(jsonTypeByName,
              (std::map<std::string, std::string>{{"=1+2", "+cmd"},
                                                  {"Cam\x1b[2J", "abc\xe2\x80\xaexe.pdf"},
                                                  {"Pump\xc2\x9b"
                                                   "2",
                                                   "@SUM(A1)"}}));
}

TEST_F(CliScan, TargetsThatAskTooManyOrNobodyAreUsageErrors) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    // A long pasted line: one /16 many times over.
    std::vector<std::string> repeated = {VANTREL_CLI_PATH, "scan"};
    // A /16 covers 65,536 addresses, so 5000 of them ask for 327,680,000 if repeats are counted
    // one by one. The command must refuse such a list rather than start on it.
    for (int i = 0; i < 5000; ++i) {
        repeated.push_back("--target");
        repeated.push_back("10.1.0.0/16");
    }
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {repeated, "too many to ask in one scan"},
        // The host's lan1 is 192.168.71.1/24.
        {{VANTREL_CLI_PATH, "scan", "--target", "192.168.71.255/32"}, "leaves no address"},
        {{VANTREL_CLI_PATH, "scan", "--target", "240.0.0.0/24"}, "reserved"},
        // A scan asks no loopback address; the refusal names the option given.
        {{VANTREL_CLI_PATH, "wait", "--ip", "127.0.0.1", "--timeout", "1"},
         "--ip 127.0.0.1: a loopback address"},
    };
    for (const auto& [argv, refusal] : cases) {
        std::string out, err;
        EXPECT_EQ(m_lab->RunIn(names.host, argv, &out, &err), 2) << err;
        EXPECT_NE(err.find(refusal), std::string::npos) << err;
        EXPECT_TRUE(out.empty()) << out;
    }
}

// Run where no interface is usable, so a command that got as far as starting a scan would exit
// with 1. A 2 therefore shows that the arguments were judged first.
TEST_F(CliScan, UsageErrorsExitWithTwo) {
    const std::string alone = m_lab->AddNamespace("alone");
    const std::vector<std::vector<std::string>> cases = {
        {VANTREL_CLI_PATH},
        {VANTREL_CLI_PATH, "scan", "--seconds", "ten"},
        {VANTREL_CLI_PATH, "scan", "--seconds", "-1"},
        {VANTREL_CLI_PATH, "scan", "--bogus"},
        {VANTREL_CLI_PATH, "frobnicate"},
    };
    // The message uses argv.back() since the first case is the bare program name and has no
    // argv[1].
    for (const auto& argv : cases) {
        std::string out, err;
        EXPECT_EQ(m_lab->RunIn(alone, argv, &out, &err), 2) << argv.back() << ": " << err;
    }
    std::string out, err;
    // Asking for the version is no error and needs no interface: it exits with 0 and answers on
    // stdout.
    EXPECT_EQ(m_lab->RunIn(alone, {VANTREL_CLI_PATH, "--version"}, &out, &err), 0);
    EXPECT_NE(out.find("vantrel-cli"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::test
