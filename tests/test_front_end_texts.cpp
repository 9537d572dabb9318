// The scan's target texts and the list's CSV, JSON and clipboard texts: pure code, by tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/address_text.h"
#include "netns_lab.h"
#include "ui/common/row_export.h"
#include "ui/common/scan_targets.h"

namespace vantrel::test {
namespace {

struct TargetCase {
    const char* name;
    std::vector<std::string> texts;
    // The addresses expected, dotted, when accepted; the first and last and the count.
    const char* first;
    const char* last;
    std::size_t count;
    // Empty when accepted; else a piece of the refusal.
    const char* refusal;
};

class ScanTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ScanTargets, ExpandsOrRefusesAsAUserExpects) {
    const TargetCase& c = GetParam();
    // This computer: 192.168.71.1/24 and a point-to-point /31, which has no broadcast address.
    const std::vector<LocalNetwork> local = {
        {AddressNet("192.168.71.1"), AddressNet("255.255.255.0")},
        {AddressNet("10.9.9.0"), AddressNet("255.255.255.254")}};
    std::vector<std::uint32_t> addresses;
    std::string error;
    const bool accepted = ParseScanTargets(c.texts, local, &addresses, &error);
    if (*c.refusal != '\0') {
        EXPECT_FALSE(accepted);
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        EXPECT_TRUE(addresses.empty());
        return;
    }
    ASSERT_TRUE(accepted) << error;
    ASSERT_EQ(addresses.size(), c.count);
    EXPECT_EQ(DottedAddress(addresses.front()), c.first);
    EXPECT_EQ(DottedAddress(addresses.back()), c.last);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanTargets,
    ::testing::Values(
        TargetCase{"Address", {"10.1.2.7"}, "10.1.2.7", "10.1.2.7", 1, ""},
        // A block's own network and broadcast addresses are nobody's.
        TargetCase{"Block", {"10.1.2.0/24"}, "10.1.2.1", "10.1.2.254", 254, ""},
        TargetCase{"BlockFromAnyAddressInIt", {"10.1.2.77/30"}, "10.1.2.77", "10.1.2.78", 2, ""},
        TargetCase{"PointToPointBlockKeepsBoth", {"10.1.2.6/31"}, "10.1.2.6", "10.1.2.7", 2, ""},
        TargetCase{"LargestBlock", {"10.1.0.0/16"}, "10.1.0.1", "10.1.255.254", 65534, ""},
        TargetCase{"Range", {"10.1.2.10-10.1.2.60"}, "10.1.2.10", "10.1.2.60", 51, ""},
        TargetCase{"RangeAcrossOctets", {"10.1.2.250-10.1.3.5"}, "10.1.2.250", "10.1.3.5", 12, ""},
        // Each address once, in the order first given.
        TargetCase{"Overlaps", {"10.1.2.9", "10.1.2.8-10.1.2.10"}, "10.1.2.9", "10.1.2.10", 3, ""},
        // A range over a local subnet leaves out its broadcast address; so does a block.
        TargetCase{"RangeOverLocalBroadcast",
                   {"192.168.71.250-192.168.72.1"},
                   "192.168.71.250",
                   "192.168.72.1",
                   7,
                   ""},
        TargetCase{"LocalPointToPoint", {"10.9.9.1"}, "10.9.9.1", "10.9.9.1", 1, ""},
        TargetCase{"LimitedBroadcast", {"255.255.255.255"}, "", "", 0, "broadcast"},
        TargetCase{"LocalSubnetBroadcast", {"192.168.71.255"}, "", "", 0, "broadcast"},
        TargetCase{"GivenBlockBroadcast", {"10.1.2.0/24", "10.1.2.255"}, "", "", 0, "broadcast"},
        TargetCase{
            "RangeEndingOnBroadcast", {"192.168.71.200-192.168.71.255"}, "", "", 0, "broadcast"},
        TargetCase{"Multicast", {"224.0.0.1"}, "", "", 0, "multicast"},
        TargetCase{"MulticastBlock", {"239.1.0.0/16"}, "", "", 0, "multicast"},
        TargetCase{"Loopback", {"127.0.0.1"}, "", "", 0, "loopback"},
        TargetCase{"RangeIntoLoopback", {"126.255.255.250-127.0.0.3"}, "", "", 0, "loopback"},
        TargetCase{"RangeOverMulticast", {"223.255.255.250-224.0.0.3"}, "", "", 0, "multicast"},
        TargetCase{"Zero", {"0.0.0.0"}, "", "", 0, "no device's address"},
        TargetCase{"BlockTooLarge", {"10.0.0.0/15"}, "", "", 0, "larger than /16"},
        TargetCase{"RangeTooLarge", {"10.1.0.0-10.2.0.0"}, "", "", 0, "larger than a /16"},
        // In all, too: a line of many blocks is refused before it is all read.
        TargetCase{"TooManyInAll",
                   {"10.1.0.0/16", "10.2.0.0/24", "10.3.0.0/16", "10.4.0.0/16"},
                   "",
                   "",
                   0,
                   "too many to ask in one scan"},
        TargetCase{"LargestBlockAndOneMore",
                   {"10.1.0.0/16", "10.2.0.1", "10.1.0.0/16"},
                   "10.1.0.1",
                   "10.2.0.1",
                   65535,
                   ""},
        TargetCase{"RangeBackwards", {"10.1.2.9-10.1.2.8"}, "", "", 0, "ends before"},
        TargetCase{"ShortForm", {"10.1"}, "", "", 0, "not an IPv4 address"},
        TargetCase{"OctetTooLarge", {"10.1.2.256"}, "", "", 0, "not an IPv4 address"},
        TargetCase{"BadPrefix", {"10.1.2.0/33"}, "", "", 0, "not an address block"},
        TargetCase{"HalfRange", {"10.1.2.9-"}, "", "", 0, "not an address range"}),
    [](const ::testing::TestParamInfo<TargetCase>& testCase) {
        return std::string(testCase.param.name);
    });

TEST(ScanTargetLine, SplitsOnSpacesAndCommas) {
    EXPECT_EQ(SplitTargetLine(" 10.1.2.7, 10.1.3.0/24,,10.1.4.1-10.1.4.9  "),
              (std::vector<std::string>{"10.1.2.7", "10.1.3.0/24", "10.1.4.1-10.1.4.9"}));
    EXPECT_TRUE(SplitTargetLine("  , ").empty());
}

// Names a spreadsheet must not split: a comma, quotes, a line break, and non-ASCII text.
const std::vector<DeviceRowTexts> AWKWARD_ROWS = {
    {"Pump, north", "VT-IO4", "192.168.71.1", "02:56:54:00:00:01", "192.168.71.10"},
    {"The \"big\" one", "Zähler €", "192.168.71.1", "02:56:54:00:00:02", "192.168.71.11"},
    {"two\nlines", "", "10.71.9.1", "00:00:00:00:00:00", "10.71.3.10"},
};

TEST(DeviceRowsCsv, QuotesWhatWouldSplitAFieldAndKeepsUtf8) {
    EXPECT_EQ(DeviceRowsCsv(AWKWARD_ROWS),
              "Name,Type,Local interface,Device MAC,Device IP\r\n"
              "\"Pump, north\",VT-IO4,192.168.71.1,02:56:54:00:00:01,192.168.71.10\r\n"
              "\"The \"\"big\"\" one\",Zähler €,192.168.71.1,02:56:54:00:00:02,192.168.71.11\r\n"
              "\"two\nlines\",,10.71.9.1,00:00:00:00:00:00,10.71.3.10\r\n");
    EXPECT_EQ(DeviceRowsCsv({}), "Name,Type,Local interface,Device MAC,Device IP\r\n");
}

TEST(DeviceRowsJson, TheArrayAndTheStreamLineCarryTheSameKeys) {
    const nlohmann::json array = nlohmann::json::parse(DeviceRowsJson(AWKWARD_ROWS));
    ASSERT_EQ(array.size(), AWKWARD_ROWS.size());
    const std::string line = DeviceRowJsonLine(AWKWARD_ROWS[2]);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "a stream line must stay one line";
    EXPECT_EQ(nlohmann::json::parse(line), array[2]);
    EXPECT_EQ(array[1]["type"], "Zähler €");
    EXPECT_EQ(array[2]["name"], "two\nlines");
    EXPECT_EQ(array[0]["local_interface"], "192.168.71.1");
}

TEST(DeviceRowsTabText, OneLinePerRowUnderTheHeadings) {
    EXPECT_EQ(DeviceRowsTabText({AWKWARD_ROWS[2]}),
              "Name\tType\tLocal interface\tDevice MAC\tDevice IP\n"
              "two?lines\t\t10.71.9.1\t00:00:00:00:00:00\t10.71.3.10\n");
}

}  // namespace
}  // namespace vantrel::test
