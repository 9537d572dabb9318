// vantrel-cli doctor: its checks over tables of what a computer may hold, and the whole command
// in namespaces holding each trap, next to a scan that shows what the trap hides.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "lab_test.h"
#include "net/management_packets.h"
#include "net/udp_endpoint.h"
#include "netns_lab.h"
#include "ui/cli/console_doctor.h"
#include "upload/firmware_uploader.h"

namespace vantrel::test {
namespace {

// Tests the doctor at two levels. The first starts from CleanFacts, a made-up computer on which
// each check passes, changes a few facts and calls one check or RunDoctorChecks, so the real
// machine's settings don't matter. The second, DoctorLab, builds network namespaces, runs
// vantrel-cli doctor --json in one and indexes the printed checks by name; two of its tests also
// scan, to show that the flagged setting hides devices. Between them, FindNft is tried on planted
// files. Throughout, a failed check makes the exit code 1, a warning leaves it 0 and a usage error
// gives 2.
const char* const ROUTE_HEADINGS =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// 192.168.71.254 on eth0, and the pair of /1 routes a VPN lays over it.
const char* const DEFAULT_VIA_ETH0 =
    "eth0\t00000000\tFE47A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
const char* const VPN_OVER_DEFAULT =
    "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n"
    "tun0\t00000080\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n";
const char* const LAN_ROUTE = "eth0\t0047A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";

LocalAddressRow Row(const char* address, const char* mask, unsigned ifIndex, const char* ifName,
                    bool primary) {
    return {AddressNet(address), AddressNet(mask), ifIndex, ifName, primary};
}

// The baseline the fact-based tests alter. Each check passes on it, as the first test proves, so
// any other status comes from the test's own change.
DoctorFacts CleanFacts() {
    DoctorFacts facts;
    facts.addressTableRead = true;
    facts.addresses = {Row("127.0.0.1", "255.0.0.0", 1, "lo", true),
                       Row("192.168.71.1", "255.255.255.0", 2, "eth0", true)};
    // The values keep the line break a /proc/sys file ends with; other tests leave it out, so the
    // checks must take both forms.
    facts.rpFilter = {{"all", "0\n"}, {"eth0", "0\n"}, {"lo", "0\n"}};
    facts.routeTable = std::string(ROUTE_HEADINGS) + DEFAULT_VIA_ETH0 + LAN_ROUTE;
    facts.firewall = FirewallReading::Read;
    // nft's JSON for an empty ruleset: no chain that could drop a reply.
    facts.nftJson = R"({"nftables": [{"metainfo": {"json_schema_version": 1}}]})";
    // 8 MiB asked for and 16 MiB read back is a full grant, since the kernel reports double. The
    // rmem_max below, 8388608, is exactly those 8 MiB.
    facts.receiveBufferAsked = 8 * 1024 * 1024;
    facts.receiveBufferBytes = 16 * 1024 * 1024;
    facts.rmemMax = "8388608\n";
    facts.privileged = true;
    return facts;
}

// Returns a pointer into the given vector, so it is valid only while that vector lives unchanged,
// or null when no check has the name.
const DoctorCheck* Find(const std::vector<DoctorCheck>& checks, const std::string& name) {
    for (const DoctorCheck& check : checks) {
        if (check.name == name) return &check;
    }
    return nullptr;
}

TEST(DoctorChecks, CleanComputerPassesEveryCheck) {
    const std::vector<DoctorCheck> checks = RunDoctorChecks(CleanFacts());
    for (const DoctorCheck& check : checks) {
        EXPECT_EQ(check.status, DoctorStatus::Ok) << check.name << ": " << check.found;
        EXPECT_TRUE(check.fix.empty()) << check.name;
    }
    EXPECT_EQ(DoctorExitCode(checks), 0);
    // The loop above sees only the checks that were returned, so one that is left out would go
    // unnoticed without this lookup by name.
    for (const char* name : {"interfaces", "rp_filter eth0", "firewall", "port 17784", "port 54321",
                             "receive buffer", "default route"}) {
        EXPECT_NE(Find(checks, name), nullptr) << name;
    }
}

TEST(DoctorChecks, OneWorkerPerPrimaryAddressAndNoneIsAFailure) {
    DoctorFacts facts = CleanFacts();
    // A secondary address on eth0 must be listed without adding a worker, while eth1's primary
    // address adds one: with CleanFacts' own eth0 address that makes two.
    facts.addresses.push_back(Row("192.168.71.2", "255.255.255.0", 2, "eth0", false));
    facts.addresses.push_back(Row("10.71.2.1", "255.255.255.0", 3, "eth1", true));
    DoctorCheck check = CheckInterfaces(facts);
    EXPECT_EQ(check.status, DoctorStatus::Ok);
    EXPECT_NE(check.found.find("2 scan workers: 192.168.71.1/24 on eth0, 10.71.2.1/24 on eth1"),
              std::string::npos)
        << check.found;
    EXPECT_NE(check.found.find("192.168.71.2 on eth0 (secondary"), std::string::npos);
    EXPECT_NE(check.found.find("127.0.0.1 on lo (loopback)"), std::string::npos);

    facts.addresses = {Row("127.0.0.1", "255.0.0.0", 1, "lo", true)};
    const std::vector<DoctorCheck> checks = RunDoctorChecks(facts);
    check = *Find(checks, "interfaces");
    EXPECT_EQ(check.status, DoctorStatus::Fail);
    EXPECT_FALSE(check.fix.empty());
    EXPECT_EQ(DoctorExitCode(checks), 1);
    // The rpFilter map still holds eth0, so an empty result shows that the checks follow the
    // address table, not the map.
    EXPECT_EQ(CheckReversePathFilter(facts).size(), 0u) << "no interface, nothing to filter";
}

// The two rp_filter values are raw text, so that a row can hold a line break or something that is
// no number. The routes are put below ROUTE_HEADINGS.
struct RpFilterCase {
    const char* all;
    const char* own;
    std::string routes;
    DoctorStatus expected;
    const char* fixHas;  // part of the fix; "" when there is none
};

class DoctorRpFilter : public ::testing::TestWithParam<RpFilterCase> {};

TEST_P(DoctorRpFilter, FlagsWhatDropsRepliesFromForeignSubnets) {
    const RpFilterCase& c = GetParam();
    DoctorFacts facts = CleanFacts();
    facts.rpFilter = {{"all", c.all}, {"eth0", c.own}};
    facts.routeTable = std::string(ROUTE_HEADINGS) + c.routes;
    const std::vector<DoctorCheck> checks = CheckReversePathFilter(facts);
    // Loopback gets no check, so CleanFacts' two addresses yield one. This is asserted because
    // checks[0] is read below.
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].name, "rp_filter eth0");
    EXPECT_EQ(checks[0].status, c.expected) << checks[0].found;
    EXPECT_NE(checks[0].fix.find(c.fixHas), std::string::npos) << checks[0].fix;
    // Searching for an empty text succeeds in any fix, so a row that expects none needs this
    // further test.
    if (*c.fixHas == '\0') {
        EXPECT_TRUE(checks[0].fix.empty()) << checks[0].fix;
    }
}

// The fix names the sysctl that holds the offending value, and its number depends on the routes: 0
// where there is no default route, 2 where there is one, since loose filtering then lets foreign
// addresses through. The VPN row turns strict filtering from Warn to Fail, because the way back to
// a foreign address then leads out of tun0 instead of eth0. In the last row "junk" can't be
// judged, which gives a warning and not a pass.
INSTANTIATE_TEST_SUITE_P(
    Table, DoctorRpFilter,
    ::testing::Values(
        RpFilterCase{"0", "0", LAN_ROUTE, DoctorStatus::Ok, ""},
        // The larger of the two applies.
        RpFilterCase{"1", "0", LAN_ROUTE, DoctorStatus::Fail, "net.ipv4.conf.all.rp_filter=0"},
        RpFilterCase{"0", "1", LAN_ROUTE, DoctorStatus::Fail, "net.ipv4.conf.eth0.rp_filter=0"},
        // Loose passes what a route leads back to: everything, given a default route.
        RpFilterCase{"2", "0", LAN_ROUTE, DoctorStatus::Fail, "rp_filter=0"},
        RpFilterCase{"2", "0", std::string(LAN_ROUTE) + DEFAULT_VIA_ETH0, DoctorStatus::Ok, ""},
        RpFilterCase{"0", "2", std::string(LAN_ROUTE) + DEFAULT_VIA_ETH0, DoctorStatus::Ok, ""},
        // Strict passes them only while the way back is the interface they came in on.
        RpFilterCase{"1", "1", std::string(LAN_ROUTE) + DEFAULT_VIA_ETH0, DoctorStatus::Warn,
                     "net.ipv4.conf.all.rp_filter=2"},
        RpFilterCase{"1", "0", std::string(LAN_ROUTE) + DEFAULT_VIA_ETH0 + VPN_OVER_DEFAULT,
                     DoctorStatus::Fail, "net.ipv4.conf.all.rp_filter=2"},
        RpFilterCase{"1\n", "junk", LAN_ROUTE, DoctorStatus::Warn, "sysctl"}));

// sysctl separates the parts of a key with dots, so eth0.105 written as it stands would be taken
// for two parts. The facts keep the plain interface name; only the command in the fix has the
// slash.
TEST(DoctorChecks, SysctlNamesAnInterfaceWithADotBySlash) {
    DoctorFacts facts = CleanFacts();
    facts.addresses = {Row("10.0.5.1", "255.255.255.0", 7, "eth0.105", true)};
    facts.rpFilter = {{"all", "0"}, {"eth0.105", "1"}};
    facts.routeTable = std::string(ROUTE_HEADINGS) + LAN_ROUTE;
    const std::vector<DoctorCheck> checks = CheckReversePathFilter(facts);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_NE(checks[0].fix.find("net.ipv4.conf.eth0/105.rp_filter="), std::string::npos)
        << checks[0].fix;
}

TEST(DoctorChecks, DefaultRouteAndTheVpnThatTakesOverIt) {
    DoctorFacts facts = CleanFacts();
    DoctorCheck check = CheckDefaultRoute(facts);
    EXPECT_EQ(check.status, DoctorStatus::Ok);
    EXPECT_NE(check.found.find("via 192.168.71.254 dev eth0"), std::string::npos) << check.found;

    // The default route stays in the table, so finding one is not enough: the check must also see
    // that the two /1 routes cover it.
    facts.routeTable += VPN_OVER_DEFAULT;
    check = CheckDefaultRoute(facts);
    EXPECT_EQ(check.status, DoctorStatus::Warn);
    EXPECT_NE(check.found.find("tun0"), std::string::npos) << check.found;

    // An unreachable default (reject flag 0x0200) and a route that is down lead nowhere.
    facts.routeTable = std::string(ROUTE_HEADINGS) + LAN_ROUTE +
                       "eth0\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n"
                       "eth0\t00000000\tFE47A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";
    // 0201 is up plus reject, and 0002 is gateway without up. With both rows passed over, only the
    // LAN route is left, so the fix is to add a default route.
    check = CheckDefaultRoute(facts);
    EXPECT_EQ(check.status, DoctorStatus::Warn) << check.found;
    EXPECT_NE(check.fix.find("ip route add default"), std::string::npos);
}

// The size obtained is what the socket reports, already doubled, while rmemMax is the sysctl's raw
// text and not doubled.
struct BufferCase {
    bool privileged;
    int obtained;
    const char* rmemMax;
    DoctorStatus expected;
    const char* replies;  // the figure of replies that fit, as printed
};

class DoctorReceiveBuffer : public ::testing::TestWithParam<BufferCase> {};

// For a privileged run the figure follows rmem_max and not the socket: 212992 doubled is 425984,
// hence 184 replies although the socket got 16777216. In the last row rmem_max is above the 8 MiB
// asked for, and the figure stays at 7281, so the amount asked for caps it.
TEST_P(DoctorReceiveBuffer, CountsTheRepliesANormalUsersBufferHolds) {
    const BufferCase& c = GetParam();
    DoctorFacts facts = CleanFacts();
    facts.privileged = c.privileged;
    facts.receiveBufferBytes = c.obtained;
    facts.rmemMax = c.rmemMax;
    const DoctorCheck check = CheckReceiveBuffer(facts);
    EXPECT_EQ(check.status, c.expected) << check.found;
    // The figures fit 2304 bytes of the doubled size for each reply, rounded down: 425984 / 2304
    // is 184.9 and 16777216 / 2304 is 7281.8.
    EXPECT_NE(check.found.find(std::string("about ") + c.replies + " replies"), std::string::npos)
        << check.found;
    if (c.expected == DoctorStatus::Warn) {
        EXPECT_EQ(check.fix, "sudo sysctl -w net.core.rmem_max=8388608");
    }
}

// The kernel reports twice what it granted; Debian's rmem_max is 212992.
INSTANTIATE_TEST_SUITE_P(
    Table, DoctorReceiveBuffer,
    ::testing::Values(BufferCase{false, 425984, "212992", DoctorStatus::Warn, "184"},
                      BufferCase{false, 16777216, "8388608", DoctorStatus::Ok, "7281"},
                      // Root gets it all, but says what the normal user who scans gets.
                      BufferCase{true, 16777216, "212992", DoctorStatus::Warn, "184"},
                      BufferCase{true, 16777216, "16777216", DoctorStatus::Ok, "7281"}));

TEST(DoctorChecks, FirewallThatCantBeReadIsAWarningWithTheWayToReadIt) {
    const std::pair<FirewallReading, const char*> cases[] = {
        {FirewallReading::NeedsRoot, "sudo vantrel-cli doctor"},
        {FirewallReading::NoNft, "iptables"},
        {FirewallReading::Failed, "nft list ruleset"},
    };
    for (const auto& [reading, fix] : cases) {
        DoctorFacts facts = CleanFacts();
        // CleanFacts' empty ruleset is still in nftJson, so the warning shows that the outcome of
        // the reading counts before the JSON does.
        facts.firewall = reading;
        const DoctorCheck check = CheckFirewall(facts);
        EXPECT_EQ(check.status, DoctorStatus::Warn) << check.found;
        EXPECT_NE(check.fix.find(fix), std::string::npos) << check.fix;
    }
    DoctorFacts facts = CleanFacts();
    // JSON that breaks off must end as a warning, neither as an exception nor as an empty ruleset
    // that passes.
    facts.nftJson = "{\"nftables\": [";
    EXPECT_EQ(CheckFirewall(facts).status, DoctorStatus::Warn);
}

TEST(DoctorChecks, PrintsOneLinePerCheckOrOneJsonArray) {
    DoctorFacts facts = CleanFacts();
    // Strict filtering without a default route gives a failure for eth0 and a warning for the
    // missing route, so the output below holds all three status words.
    facts.rpFilter["all"] = "1";
    facts.routeTable = std::string(ROUTE_HEADINGS) + LAN_ROUTE;
    const std::vector<DoctorCheck> checks = RunDoctorChecks(facts);
    std::ostringstream text;
    PrintDoctorChecks(checks, false, text);
    std::istringstream lines(text.str());
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_TRUE(line.rfind("OK    ", 0) == 0 || line.rfind("WARN  ", 0) == 0 ||
                    line.rfind("FAIL  ", 0) == 0)
            << line;
    }
    EXPECT_EQ(count, checks.size());
    EXPECT_NE(text.str().find("FAIL  rp_filter eth0: strict"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Fix: sudo sysctl -w net.ipv4.conf.all.rp_filter=0\n"),
              std::string::npos)
        << text.str();

    std::ostringstream json;
    PrintDoctorChecks(checks, true, json);
    const nlohmann::json array = nlohmann::json::parse(json.str());
    ASSERT_EQ(array.size(), checks.size());
    // The array is read by position, so the order of the checks is part of what is expected. A
    // check without a fix still carries the key, with an empty text.
    EXPECT_EQ(array[1]["check"], "rp_filter eth0");
    EXPECT_EQ(array[1]["status"], "FAIL");
    EXPECT_EQ(array[0]["fix"], "");
}

// Another user's process names itself as it likes, and the doctor run as root prints it.
TEST(DoctorChecks, APortHoldersNameIsShownNeverRun) {
    DoctorFacts facts = CleanFacts();
    facts.managementAloneBindError = EADDRINUSE;
    // Holds a terminal title sequence, a lone control byte 9b and a right-to-left override. The
    // literal is split after \x9b because a hex escape takes in every hex digit that follows, here
    // the 2.
    const std::string name =
        "x\x1b]0;owned\x07\x9b"
        "2J\xe2\x80\xae";
    facts.managementPortHolders = {name + " (pid 4242)"};
    const std::vector<DoctorCheck> checks = RunDoctorChecks(facts);

    std::ostringstream text;
    PrintDoctorChecks(checks, false, text);
    for (const char* raw : {"\x1b", "\x07", "\x9b", "\xe2\x80\xae"}) {
        EXPECT_EQ(text.str().find(raw), std::string::npos) << text.str();
    }
    // Each control becomes one question mark, however many bytes it has: ESC, BEL, 9b and the
    // three-byte override give four, while the printable parts of the sequences stay as text.
    EXPECT_NE(text.str().find("held by x?]0;owned??2J? (pid 4242)"), std::string::npos)
        << text.str();

    std::ostringstream json;
    PrintDoctorChecks(checks, true, json);
    for (const char* raw : {"\x1b", "\x07", "\xc2\x9b", "\xe2\x80\xae"}) {
        EXPECT_EQ(json.str().find(raw), std::string::npos) << json.str();
    }
}

// As root, a directory on PATH is whoever could write to it: only the system's own count.
TEST(DoctorNft, RootFindsNftOnlyInTheSystemsDirectories) {
    // mkdtemp writes the name it chose over the X's, so this must be a writable array.
    char scratch[] = "/tmp/vantrel-nft-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string planted = std::string(scratch) + "/bin";
    ASSERT_EQ(mkdir(planted.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((std::string(scratch) + "/rel").c_str(), 0755), 0);
    // Both files are executable, so only their place can be the reason to pass them over.
    for (const std::string& path : {planted + "/nft", std::string(scratch) + "/rel/nft"}) {
        std::ofstream(path) << "#!/bin/sh\n";
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    // chdir moves the whole process, so the old directory is kept and restored; later tests would
    // otherwise run from a folder that is removed below.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof(here)), nullptr);
    // A relative PATH entry is resolved from the current directory: only from here would "rel"
    // lead to the planted rel/nft.
    ASSERT_EQ(chdir(scratch), 0);

    const std::string path = planted + ":rel:.";
    EXPECT_EQ(FindNft(path.c_str(), false), planted + "/nft");
    for (const bool asRoot : {true, false}) {
        // Relative entries never count; as root, no PATH entry does.
        const std::string found = FindNft(asRoot ? path.c_str() : "rel:", asRoot);
        // Whether nft is installed depends on the machine, so an empty result passes as well as a
        // system path. A planted file does not.
        EXPECT_TRUE(found.empty() || found == "/usr/sbin/nft" || found == "/sbin/nft" ||
                    found == "/usr/bin/nft" || found == "/bin/nft")
            << found;
    }

    ASSERT_EQ(chdir(here), 0);
    // The files go first, since rmdir removes only empty directories.
    for (const std::string& file : {planted + "/nft", std::string(scratch) + "/rel/nft"}) {
        unlink(file.c_str());
    }
    rmdir(planted.c_str());
    rmdir((std::string(scratch) + "/rel").c_str());
    rmdir(scratch);
}

// ---- The command in namespaces ---------------------------------------------------------------

class DoctorLab : public LabTest {
  protected:
    /// Runs the doctor in the namespace: its exit code, its checks by name.
    int Doctor(const std::string& ns, std::map<std::string, nlohmann::json>* checks) {
        std::string out, err;
        const int code = m_lab->RunIn(ns, {VANTREL_CLI_PATH, "doctor", "--json"}, &out, &err);
        // With exceptions off, output that is no JSON gives a discarded value, which is no array:
        // the test then fails with the output shown instead of throwing.
        const nlohmann::json array = nlohmann::json::parse(out, nullptr, false);
        EXPECT_TRUE(array.is_array()) << out << err;
        // A test may run the doctor twice with one map, so the checks of the earlier run must not
        // stay in it.
        checks->clear();
        if (array.is_array()) {
            for (const nlohmann::json& check : array) (*checks)[check["check"]] = check;
        }
        return code;
    }

    /// Device IPs a short scan from the namespace finds.
    std::set<std::string> Scan(const std::string& ns) {
        std::string out, err;
        // A scan that finds no device must exit with 0 too: the firewall test relies on it.
        EXPECT_EQ(
            m_lab->RunIn(ns, {VANTREL_CLI_PATH, "scan", "--seconds", "2", "--json"}, &out, &err), 0)
            << err;
        std::set<std::string> ips;
        const nlohmann::json rows = nlohmann::json::parse(out, nullptr, false);
        if (rows.is_array()) {
            for (const nlohmann::json& row : rows) ips.insert(row["ip"].get<std::string>());
        }
        return ips;
    }

    /// Loads the rules, written compactly: nft wants each block's last line ended before its
    /// closing brace, which the line breaks added here do.
    void Nft(const std::string& ns, const std::string& rules) {
        // The flush replaces whatever an earlier call loaded, so tests that load one ruleset after
        // another don't pile them up.
        std::string text = "flush ruleset\n";
        for (const char c : rules) text += c == '}' ? std::string("\n}") : std::string(1, c);
        const std::string path = m_lab->WriteFile("rules.nft", text);
        std::string err;
        // ASSERT_EQ can stand only in a function returning void, and it ends this helper, not the
        // test that called it.
        ASSERT_EQ(m_lab->RunIn(ns, {"nft", "-f", path}, nullptr, &err), 0) << rules << err;
    }

    static bool HaveNft() {
        return access("/usr/sbin/nft", X_OK) == 0 || access("/sbin/nft", X_OK) == 0;
    }

    /// One host with one LAN, a router on it as the default route, no filtering at all.
    std::string CleanHost() {
        const std::string host = m_lab->AddNamespace("host");
        const std::string peer = m_lab->AddNamespace("peer");
        m_lab->Link(host, "lan1", peer, "eth0");
        m_lab->Address(host, "lan1", "192.168.71.1/24");
        m_lab->Address(peer, "eth0", "192.168.71.254/24");
        // Both "all" and lan1 must be 0, because the larger applies; "default" only sets what
        // later interfaces start with. lan1 has an entry only once Link has made it.
        for (const char* conf : {"all", "default", "lan1"}) {
            EXPECT_EQ(
                m_lab->RunIn(
                    host, {"sysctl", "-qw", std::string("net.ipv4.conf.") + conf + ".rp_filter=0"},
                    nullptr, nullptr),
                0);
        }
        // The kernel takes a gateway only if it can be reached directly, so lan1 must have its
        // address by now.
        EXPECT_EQ(m_lab->RunIn(host, {"ip", "route", "add", "default", "via", "192.168.71.254"},
                               nullptr, nullptr),
                  0);
        return host;
    }
};

/// Whether this machine's rmem_max (shared by every namespace) gives a normal user the buffer a
/// scan asks for; the doctor warns when not.
DoctorStatus ExpectedBufferStatus() {
    long long rmemMax = 0;
    // A failed read leaves 0, for which a warning is expected.
    std::ifstream("/proc/sys/net/core/rmem_max") >> rmemMax;
    return rmemMax >= 8 * 1024 * 1024 ? DoctorStatus::Ok : DoctorStatus::Warn;
}

const char* StatusText(DoctorStatus status) {
    return status == DoctorStatus::Ok ? "OK" : status == DoctorStatus::Warn ? "WARN" : "FAIL";
}

TEST_F(DoctorLab, CleanNamespacePassesEveryCheck) {
    // Without nft the firewall check warns, so the OK expected below could not come.
    if (!HaveNft()) GTEST_SKIP() << "nft (nftables) missing";
    const std::string host = CleanHost();
    std::map<std::string, nlohmann::json> checks;
    // This holds even where the receive buffer warns, since warnings leave the exit code at 0.
    EXPECT_EQ(Doctor(host, &checks), 0);
    for (const char* name : {"interfaces", "rp_filter lan1", "firewall", "port 17784", "port 54321",
                             "default route"}) {
        ASSERT_EQ(checks.count(name), 1u) << name;
        EXPECT_EQ(checks[name]["status"], "OK") << checks[name].dump();
    }
    EXPECT_EQ(checks["receive buffer"]["status"], StatusText(ExpectedBufferStatus()))
        << checks["receive buffer"].dump();
    EXPECT_NE(checks["interfaces"]["found"].get<std::string>().find("192.168.71.1/24 on lan1"),
              std::string::npos);
}

TEST_F(DoctorLab, StrictReversePathFilterIsFlaggedAndHidesTheForeignSubnetDevice) {
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    StartTwoLanDevices(*m_lab, names);
    // Only lan1's own value is raised: raising "all" would make lan2 fail as well.
    ASSERT_EQ(m_lab->RunIn(names.host, {"sysctl", "-qw", "net.ipv4.conf.lan1.rp_filter=1"}, nullptr,
                           nullptr),
              0);
    std::map<std::string, nlohmann::json> checks;
    EXPECT_EQ(Doctor(names.host, &checks), 1);
    EXPECT_EQ(checks["rp_filter lan1"]["status"], "FAIL") << checks["rp_filter lan1"].dump();
    EXPECT_EQ(checks["rp_filter lan1"]["fix"], "sudo sysctl -w net.ipv4.conf.lan1.rp_filter=0");
    EXPECT_EQ(checks["rp_filter lan2"]["status"], "OK");

    // What the doctor says is what a scan meets: the device at a factory address is gone.
    const std::set<std::string> found = Scan(names.host);
    EXPECT_EQ(found.count("10.200.0.50"), 0u);
    // This device is still found, so the other one is not missing because the whole scan failed.
    EXPECT_EQ(found.count("192.168.71.10"), 1u);
}

TEST_F(DoctorLab, FirewallRuleDroppingTheRepliesIsFlaggedAndHidesEveryDevice) {
    if (!HaveNft()) GTEST_SKIP() << "nft (nftables) missing";
    const TwoLanLab names = BuildTwoLanLab(*m_lab);
    StartTwoLanDevices(*m_lab, names);
    // The policy accepts, so this one rule on the port replies come in on is all that hides the
    // devices.
    Nft(names.host,
        "table inet filter {\n"
        "  chain input { type filter hook input priority 0; policy accept;\n"
        "    udp dport 17784 drop\n  }\n}\n");
    std::map<std::string, nlohmann::json> checks;
    EXPECT_EQ(Doctor(names.host, &checks), 1);
    EXPECT_EQ(checks["firewall"]["status"], "FAIL") << checks["firewall"].dump();
    // The fix says insert, not add: the first verdict decides, and a rule added at the chain's end
    // would come after the drop.
    EXPECT_EQ(checks["firewall"]["fix"],
              "sudo nft insert rule inet filter input udp dport 17784 accept");
    EXPECT_TRUE(Scan(names.host).empty());

    // The fix the doctor names lets them in.
    std::string err;
    ASSERT_EQ(m_lab->RunIn(names.host,
                           {"nft", "insert", "rule", "inet", "filter", "input", "udp", "dport",
                            "17784", "accept"},
                           nullptr, &err),
              0)
        << err;
    EXPECT_EQ(Doctor(names.host, &checks), 0);
    EXPECT_EQ(checks["firewall"]["status"], "OK") << checks["firewall"].dump();
    EXPECT_EQ(Scan(names.host).count("10.200.0.50"), 1u);
}

// The text in "what" labels a failure, the rules are in the compact form Nft takes, and "expected"
// is the status word of the doctor's JSON.
struct RulesetCase {
    const char* what;
    const char* rules;
    const char* expected;
};

// Rulesets as people write them, read back through nft's own JSON.
const RulesetCase RULESETS[] = {
    {"connection tracking knows no reply to a broadcast",
     "table inet filter { chain input { type filter hook input priority 0; policy drop;\n"
     "  ct state established,related accept\n  iif lo accept\n  tcp dport 22 accept\n}\n}\n",
     "FAIL"},
    {"the port let in before the policy",
     "table inet filter { chain input { type filter hook input priority 0; policy drop;\n"
     "  ct state established,related accept\n  udp dport 17784 accept\n}\n}\n",
     "OK"},
    {"all UDP rejected",
     "table ip filter { chain input { type filter hook input priority 0;\n"
     "  meta l4proto udp reject\n}\n}\n",
     "FAIL"},
    {"a port range",
     "table inet f { chain i { type filter hook input priority 0;\n"
     "  udp dport 17000-18000 drop\n}\n}\n",
     "FAIL"},
    {"other ports",
     "table inet f { chain i { type filter hook input priority 0;\n"
     "  udp dport { 53, 67, 5353 } drop\n  tcp dport 17784 drop\n}\n}\n",
     "OK"},
    {"a named set",
     "table inet f { set blocked { type inet_service; elements = { 161, 17784 }; }\n"
     "  chain i { type filter hook input priority 0; udp dport @blocked drop; } }",
     "FAIL"},
    {"a verdict map on the state",
     "table inet f { chain i { type filter hook input priority 0;\n"
     "  ct state vmap { established : accept, related : accept, invalid : drop, new : drop }\n"
     "} }",
     "FAIL"},
    {"a jump to a chain for the interface",
     "table inet f { chain lan { udp dport 17784 drop; }\n"
     "  chain i { type filter hook input priority 0; iifname \"lan*\" jump lan; } }",
     "FAIL"},
    {"another interface's rules",
     "table inet f { chain i { type filter hook input priority 0;\n"
     "  iifname \"wlan0\" drop\n} }",
     "OK"},
    {"early in prerouting",
     "table ip raw { chain pre { type filter hook prerouting priority -300;\n"
     "  udp sport 17784 drop\n} }",
     "FAIL"},
    {"outbound only",
     "table inet f { chain o { type filter hook output priority 0;\n"
     "  udp dport 17784 drop\n} }",
     "OK"},
    {"only some source addresses let in",
     "table inet f { chain i { type filter hook input priority 0; policy drop;\n"
     "  ip saddr 192.168.71.0/24 accept\n} }",
     "WARN"},
    {"returns the doctor can't judge, then the policy (ufw's shape)",
     "table ip f { chain notlocal { fib daddr type local return\n"
     "    fib daddr type broadcast return\n    drop\n  }\n"
     "  chain i { type filter hook input priority 0; policy drop; jump notlocal; } }",
     "FAIL"},
};

// Each status tells what becomes of a device's reply to a broadcast. Connection tracking has no
// entry for such a reply, so its state is new: the verdict map drops it, and "established,related
// accept" doesn't help against a drop policy. A rule that lets in only some sources settles it for
// part of the devices, hence WARN. In the ufw-shaped row, a return leads to the drop policy and no
// return leads to the chain's own drop, so it is FAIL either way.
TEST_F(DoctorLab, ReadsRulesetsAsNftPrintsThem) {
    if (!HaveNft()) GTEST_SKIP() << "nft (nftables) missing";
    const std::string host = CleanHost();
    for (const RulesetCase& c : RULESETS) {
        Nft(host, c.rules);
        std::map<std::string, nlohmann::json> checks;
        const int code = Doctor(host, &checks);
        EXPECT_EQ(checks["firewall"]["status"], std::string(c.expected))
            << c.what << ": " << checks["firewall"].dump();
        EXPECT_EQ(code, std::string(c.expected) == "FAIL" ? 1 : 0) << c.what;
    }
}

TEST_F(DoctorLab, PortHeldByAnotherSocketIsFlagged) {
    struct PortCase {
        const char* what;
        bool tftpPort;
        bool shared;
        const char* check;
        const char* expected;
        int exitCode;
    };
    // One port held in two ways gives FAIL or WARN, so the doctor must tell a holder that has it
    // alone from one that shares it.
    const PortCase cases[] = {
        {"17784 held alone", false, false, "port 17784", "FAIL", 1},
        {"17784 shared, as another scan holds it", false, true, "port 17784", "WARN", 0},
        {"54321 held", true, false, "port 54321", "WARN", 0},
    };
    const std::string host = CleanHost();
    for (const PortCase& c : cases) {
        SocketHandle held;
        {
            // A socket stays in the namespace it was made in, so it goes on holding the port there
            // after the test has left at the end of this block.
            NetnsLab::Enter inside(host);
            const std::uint16_t port = c.tftpPort ? TFTP_CLIENT_PORT : MANAGEMENT_PORT;
            held = c.shared ? OpenSharedUdpSocket(0, port) : OpenUdpSocket(0, port);
        }
        ASSERT_NE(held, NO_SOCKET) << c.what;
        std::map<std::string, nlohmann::json> checks;
        EXPECT_EQ(Doctor(host, &checks), c.exitCode) << c.what;
        EXPECT_EQ(checks[c.check]["status"], std::string(c.expected))
            << c.what << checks[c.check].dump();
        if (!c.tftpPort) {
            // It names the holder: this test.
            EXPECT_NE(checks[c.check]["found"].get<std::string>().find(
                          "(pid " + std::to_string(getpid()) + ")"),
                      std::string::npos)
                << checks[c.check].dump();
        }
        // The next row may need the same port, which a socket still holding it alone would refuse.
        CloseUdpSocket(held);
    }
}

TEST_F(DoctorLab, UsageErrorsExitWithTwo) {
    const std::string alone = m_lab->AddNamespace("alone");
    // Exit code 2 keeps a mistyped command apart from a failed check, and the empty output keeps a
    // script from reading it as a result.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{VANTREL_CLI_PATH, "doctor", "--bogus"},
          std::vector<std::string>{VANTREL_CLI_PATH, "doctor", "extra"}}) {
        std::string out, err;
        EXPECT_EQ(m_lab->RunIn(alone, argv, &out, &err), 2) << argv.back() << err;
        EXPECT_TRUE(out.empty()) << out;
    }
}

}  // namespace
}  // namespace vantrel::test
