// The scan's target texts and the list's CSV, JSON and clipboard texts: pure code, by tables.
#include <arpa/inet.h>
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

// Checks, mostly by tables, the pure text functions behind scanning and exporting.
// ParseScanTargets turns addresses, blocks and ranges into a list or a refusal, and
// ImpossibleTargetReason judges a single address. The same awkward device rows then go through the
// CSV, tab and JSON writers, which treat them differently: CSV and tab text are for reading, so
// they show a control as a question mark and put an apostrophe before a formula, while JSON
// escapes controls and gives the exact text back.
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
        // Holds even when earlier targets were good, as in GivenBlockBroadcast, where a whole
        // valid block comes before the refused address.
        EXPECT_TRUE(addresses.empty());
        return;
    }
    ASSERT_TRUE(accepted) << error;
    // Asserted because front and back need a list that isn't empty; each accepted row expects at
    // least one address.
    ASSERT_EQ(addresses.size(), c.count);
    EXPECT_EQ(DottedAddress(addresses.front()), c.first);
    EXPECT_EQ(DottedAddress(addresses.back()), c.last);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanTargets,
    // One case a line, as a table reads.
    // clang-format off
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
        TargetCase{"RangeOverLocalBroadcast", {"192.168.71.250-192.168.72.1"}, "192.168.71.250", "192.168.72.1", 7, ""},
        TargetCase{"LocalPointToPoint", {"10.9.9.1"}, "10.9.9.1", "10.9.9.1", 1, ""},
        TargetCase{"LimitedBroadcast", {"255.255.255.255"}, "", "", 0, "broadcast"},
        TargetCase{"LocalSubnetBroadcast", {"192.168.71.255"}, "", "", 0, "broadcast"},
        TargetCase{"GivenBlockBroadcast", {"10.1.2.0/24", "10.1.2.255"}, "", "", 0, "broadcast"},
        TargetCase{"RangeEndingOnBroadcast", {"192.168.71.200-192.168.71.255"}, "", "", 0, "broadcast"},
        TargetCase{"Multicast", {"224.0.0.1"}, "", "", 0, "multicast"},
        TargetCase{"MulticastBlock", {"239.1.0.0/16"}, "", "", 0, "multicast"},
        TargetCase{"Loopback", {"127.0.0.1"}, "", "", 0, "loopback"},
        TargetCase{"RangeIntoLoopback", {"126.255.255.250-127.0.0.3"}, "", "", 0, "loopback"},
        TargetCase{"RangeOverMulticast", {"223.255.255.250-224.0.0.3"}, "", "", 0, "multicast"},
        TargetCase{"Zero", {"0.0.0.0"}, "", "", 0, "0.0.0.0/8"},
        TargetCase{"ClassE", {"240.0.0.1"}, "", "", 0, "reserved"},
        TargetCase{"ClassEBlock", {"250.1.0.0/16"}, "", "", 0, "reserved"},
        // A /32 on a local subnet's broadcast address asks nobody: refused, not an empty scan.
        TargetCase{"LocalBroadcastAsItsOwnBlock", {"192.168.71.255/32"}, "", "", 0, "leaves no"},
        TargetCase{"BlockTooLarge", {"10.0.0.0/15"}, "", "", 0, "larger than /16"},
        TargetCase{"RangeTooLarge", {"10.1.0.0-10.2.0.0"}, "", "", 0, "larger than a /16"},
        // In all, too: a line of many blocks is refused before it is all read.
        TargetCase{"TooManyInAll", {"10.1.0.0/16", "10.2.0.0/24", "10.3.0.0/16", "10.4.0.0/16"}, "", "", 0, "too many to ask in one scan"},
        TargetCase{"LargestBlockAndTwoMore", {"10.1.0.0/16", "10.2.0.1", "10.2.0.2"}, "10.1.0.1", "10.2.0.2", 65536, ""},
        // Repeats count: what is asked twice is counted twice, before any address is walked.
        TargetCase{"LargestBlockRepeated", {"10.1.0.0/16", "10.1.0.0/16"}, "", "", 0, "too many to ask in one scan"},
        TargetCase{"RangeBackwards", {"10.1.2.9-10.1.2.8"}, "", "", 0, "ends before"},
        TargetCase{"ShortForm", {"10.1"}, "", "", 0, "not an IPv4 address"},
        TargetCase{"OctetTooLarge", {"10.1.2.256"}, "", "", 0, "not an IPv4 address"},
        TargetCase{"BadPrefix", {"10.1.2.0/33"}, "", "", 0, "not an address block"},
        TargetCase{"HalfRange", {"10.1.2.9-"}, "", "", 0, "not an address range"}),
    // clang-format on
    [](const ::testing::TestParamInfo<TargetCase>& testCase) {
        // These names become part of the test names, so each must be unique and made of letters
        // and digits.
        return std::string(testCase.param.name);
    });

TEST(ScanTargetLine, APastedLineRepeatingOneBlockIsRefusedAtItsSecondCopy) {
    std::string line;
    // Expanded first and counted later, these would be 20000 times 65534, about 1.3 billion
    // addresses. The refusal has to come from the running total.
    for (int i = 0; i < 20000; ++i) line += "10.1.0.0/16 ";
    std::vector<std::uint32_t> addresses;
    std::string error;
    EXPECT_FALSE(ParseScanTargets(SplitTargetLine(line), {}, &addresses, &error));
    // rfind from position 0 matches only at the start. The message names the target that went over
    // the limit, here the second copy, since one /16 still fits.
    EXPECT_EQ(error.rfind("10.1.0.0/16: with the targets before it", 0), 0u) << error;
    EXPECT_TRUE(addresses.empty());
}

struct DeviceAddressCase {
    const char* address;
    const char* refusal;  // empty when a device can be there
};

class CommandTargetAddress : public ::testing::TestWithParam<DeviceAddressCase> {};

TEST_P(CommandTargetAddress, RefusesWhatNoDeviceCanBe) {
    const DeviceAddressCase& c = GetParam();
    const std::string why = ImpossibleTargetReason(AddressNet(c.address));
    // One function takes network byte order and the other host order; for the same address both
    // must give the same reason.
    EXPECT_EQ(ImpossibleTargetReasonHost(ntohl(AddressNet(c.address))), why);
    if (*c.refusal == '\0') {
        EXPECT_EQ(why, "");
        return;
    }
    EXPECT_EQ(why.rfind(std::string(c.address) + " is ", 0), 0u) << why;
    EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    EXPECT_NE(why.find("no device can have it"), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(Table, CommandTargetAddress,
                         ::testing::Values(DeviceAddressCase{"0.0.0.0", "0.0.0.0/8"},
                                           DeviceAddressCase{"0.1.2.3", "0.0.0.0/8"},
                                           DeviceAddressCase{"224.0.0.1", "multicast"},
                                           DeviceAddressCase{"239.255.255.250", "multicast"},
                                           DeviceAddressCase{"240.0.0.1", "reserved"},
                                           DeviceAddressCase{"255.255.255.254", "reserved"},
                                           DeviceAddressCase{"255.255.255.255", "broadcast"},
                                           // A simulator or TFTP server on this computer.
                                           DeviceAddressCase{"127.0.0.1", ""},
                                           DeviceAddressCase{"1.0.0.0", ""},
                                           DeviceAddressCase{"192.168.71.10", ""},
                                           DeviceAddressCase{"223.255.255.255", ""}));

// Separators in a row make no empty targets, and the hyphen of a range doesn't split it.
TEST(ScanTargetLine, SplitsOnSpacesAndCommas) {
    EXPECT_EQ(SplitTargetLine(" 10.1.2.7, 10.1.3.0/24,,10.1.4.1-10.1.4.9  "),
              (std::vector<std::string>{"10.1.2.7", "10.1.3.0/24", "10.1.4.1-10.1.4.9"}));
    EXPECT_TRUE(SplitTargetLine("  , ").empty());
}

// Names a spreadsheet must not split: a comma, quotes, a line break, and non-ASCII text.
const std::vector<DeviceRowTexts> AWKWARD_ROWS = {
    {"Pump, north", "VT-IO4", "192.168.71.1", "02:56:54:00:00:01", "192.168.71.10",
     "IP also used by 02:56:54:00:00:02; also answered as 10.0.0.9"},
    {"The \"big\" one", "Zähler €", "192.168.71.1", "02:56:54:00:00:02", "192.168.71.11", ""},
    {"two\nlines", "", "10.71.9.1", "00:00:00:00:00:00", "10.71.3.10", "no MAC: commands go by IP"},
};

TEST(DeviceRowsCsv, QuotesWhatWouldSplitAFieldAndKeepsUtf8ButNoControl) {
    // Only a comma or a quote brings quotes around a field, and a quote inside is doubled. The
    // line break needs none, since it is already a question mark, and an empty note leaves the
    // row's last comma standing.
    EXPECT_EQ(DeviceRowsCsv(AWKWARD_ROWS),
              "Name,Type,Local interface,Device MAC,Device IP,Note\r\n"
              "\"Pump, north\",VT-IO4,192.168.71.1,02:56:54:00:00:01,192.168.71.10,IP also used "
              "by 02:56:54:00:00:02; also answered as 10.0.0.9\r\n"
              "\"The \"\"big\"\" one\",Zähler €,192.168.71.1,02:56:54:00:00:02,192.168.71.11,\r\n"
              "two?lines,,10.71.9.1,00:00:00:00:00:00,10.71.3.10,no MAC: commands go by IP\r\n");
    // Without rows the headings are still written.
    EXPECT_EQ(DeviceRowsCsv({}), "Name,Type,Local interface,Device MAC,Device IP,Note\r\n");
}

// A comparison's change goes first in the CSV, and under its own key in JSON.
TEST(DeviceRowsCsv, ComparisonPutsTheChangeFirst) {
    // One change for each row, matched by position.
    const std::vector<std::string> changes = {"changed", "same", "missing"};
    const std::string csv = DeviceRowsCsv(AWKWARD_ROWS, changes);
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "Change,Name,Type,Local interface,Device MAC,Device IP,Note");
    EXPECT_NE(csv.find("\r\nchanged,\"Pump, north\","), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\nsame,\"The "), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\nmissing,two?lines,"), std::string::npos) << csv;

    const nlohmann::json array = nlohmann::json::parse(DeviceRowsJson(AWKWARD_ROWS, changes));
    ASSERT_EQ(array.size(), 3u);
    EXPECT_EQ(array[0]["change"], "changed");
    EXPECT_EQ(array[2]["change"], "missing");
    EXPECT_EQ(array[0]["note"], AWKWARD_ROWS[0][5]);
    // The stream form takes its change by pointer and must equal the array's entry for that row.
    EXPECT_EQ(nlohmann::json::parse(DeviceRowJsonLine(AWKWARD_ROWS[1], &changes[1])), array[1]);
    // Without changes the key is left out, not written empty.
    EXPECT_FALSE(nlohmann::json::parse(DeviceRowsJson(AWKWARD_ROWS))[0].contains("change"));
}

// JSON keeps a format character, escaped, so a reader sees it and gets it back exactly.
TEST(DeviceRowsJson, FormatCharactersAreEscapedAndReadBack) {
    DeviceRowTexts row = AWKWARD_ROWS[0];
    // The literal is split because b and c are hex digits and would lengthen the escape before
    // them.
    row[0] =
        "a\xd8\x9c"
        "b\xe2\x80\x8b"
        "c\xf3\xa0\x80\x81";
    const std::string json = DeviceRowJsonLine(row);
    // The last character, U+E0001, is beyond four hex digits, so JSON writes it as a surrogate
    // pair: less 10000 it is D0001, whose upper ten bits, 340, give db40 and whose lower ten, 001,
    // give dc01.
    EXPECT_NE(json.find(R"("a\u061cb\u200bc\udb40\udc01")"), std::string::npos) << json;
    EXPECT_EQ(nlohmann::json::parse(json)["name"], row[0]);
}

TEST(DeviceRowsJson, TheArrayAndTheStreamLineCarryTheSameKeys) {
    const nlohmann::json array = nlohmann::json::parse(DeviceRowsJson(AWKWARD_ROWS));
    ASSERT_EQ(array.size(), AWKWARD_ROWS.size());
    // This row is used because its name holds a line break, which must come out escaped for the
    // line to stay whole.
    const std::string line = DeviceRowJsonLine(AWKWARD_ROWS[2]);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "a stream line must stay one line";
    EXPECT_EQ(nlohmann::json::parse(line), array[2]);
    EXPECT_EQ(array[1]["type"], "Zähler €");
    EXPECT_EQ(array[2]["name"], "two\nlines");
    EXPECT_EQ(array[0]["local_interface"], "192.168.71.1");
}

struct ShownTextCase {
    const char* name;
    std::string text;
    std::string shown;
};

class ShownText : public ::testing::TestWithParam<ShownTextCase> {};

// What a terminal, a list or a message shows of a device's text.
TEST_P(ShownText, ShowsEveryControlAsAQuestionMark) {
    EXPECT_EQ(DisplayCell(GetParam().text), GetParam().shown);
}

// A question mark stands for a whole character, not for a byte: c2 9b gives one, and so does the
// four-byte tag. Only the control itself goes, so "[2J" stays as plain text. The narrow no-break
// space, e2 80 af, comes right after the right-to-left override, e2 80 ae, and must be kept, which
// pins the end of that range.
INSTANTIATE_TEST_SUITE_P(
    Table, ShownText,
    ::testing::Values(ShownTextCase{"Escape", "Cam\x1b[2J", "Cam?[2J"},
                      ShownTextCase{"Delete", "a\x7f", "a?"},
                      ShownTextCase{"C1Csi",
                                    "a\xc2\x9b"
                                    "2J",
                                    "a?2J"},
                      // A raw byte that is no UTF-8: a Latin-1 terminal reads 0x9B as CSI.
                      ShownTextCase{"RawCsiByte",
                                    "a\x9b"
                                    "2J",
                                    "a?2J"},
                      ShownTextCase{"RightToLeftOverride", "abc\xe2\x80\xaexe.pdf", "abc?xe.pdf"},
                      ShownTextCase{"RightToLeftMark", "a\xe2\x80\x8f", "a?"},
                      ShownTextCase{"Isolate", "\xe2\x81\xa6x\xe2\x81\xa9", "?x?"},
                      ShownTextCase{"LineSeparator",
                                    "a\xe2\x80\xa8"
                                    "b",
                                    "a?b"},
                      // Format characters: an Arabic letter mark, a zero-width space, a soft
                      // hyphen, a byte order mark, a tag (beyond the first plane).
                      ShownTextCase{"ArabicLetterMark",
                                    "a\xd8\x9c"
                                    "b",
                                    "a?b"},
                      ShownTextCase{"ZeroWidthSpace",
                                    "Cam\xe2\x80\x8b"
                                    "1",
                                    "Cam?1"},
                      ShownTextCase{"SoftHyphen",
                                    "a\xc2\xad"
                                    "b",
                                    "a?b"},
                      ShownTextCase{"ByteOrderMark", "\xef\xbb\xbfx", "?x"},
                      ShownTextCase{"Tag", "x\xf3\xa0\x80\x81", "x?"},
                      // Neighbours of the controls are text.
                      ShownTextCase{"NarrowNoBreakSpace",
                                    "1\xe2\x80\xaf"
                                    "2",
                                    "1\xe2\x80\xaf"
                                    "2"},
                      ShownTextCase{"NoBreakSpaceAndUmlaut", "\xc2\xa0Z\xc3\xa4hler",
                                    "\xc2\xa0Z\xc3\xa4hler"},
                      ShownTextCase{"Euro", "\xe2\x82\xac", "\xe2\x82\xac"}),
    [](const ::testing::TestParamInfo<ShownTextCase>& testCase) {
        return std::string(testCase.param.name);
    });

// Names a spreadsheet would run: as cells, they are kept text with a leading apostrophe.
const DeviceRowTexts FORMULA_ROW = {"=1+2", "+cmd", "-2", "@SUM(A1)", "a=b", "-note"};

TEST(DeviceRowsCsv, CellsThatStartAFormulaStartWithAnApostrophe) {
    const std::string csv = DeviceRowsCsv({FORMULA_ROW});
    // Only the first character counts, so a=b stays as it is, while -2 gets an apostrophe although
    // it is a plain number. The +2 steps over the heading line's \r\n.
    EXPECT_EQ(csv.substr(csv.find("\r\n") + 2), "'=1+2,'+cmd,'-2,'@SUM(A1),a=b,'-note\r\n");
}

TEST(DeviceRowsTabText, CellsThatStartAFormulaStartWithAnApostrophe) {
    const std::string text = DeviceRowsTabText({FORMULA_ROW});
    // Tab text ends its lines with \n alone, so one character is skipped here where the CSV needs
    // two.
    EXPECT_EQ(text.substr(text.find('\n') + 1), "'=1+2\t'+cmd\t'-2\t'@SUM(A1)\ta=b\t'-note\n");
}

TEST(DeviceRowsJson, EscapesEveryControlAndKeepsTheTextsAsSent) {
    const DeviceRowTexts row = {"=1+2 \x1b[2J",
                                "Pump\xc2\x9b"
                                "2J\x7f",
                                "abc\xe2\x80\xaexe",
                                "\xe2\x81\xa6",
                                "10.71.3.10",
                                ""};
    for (const std::string& json : {DeviceRowsJson({row}), DeviceRowJsonLine(row)}) {
        // JSON itself demands escapes only below 0x20, so the delete character and the others here
        // are escaped beyond what the format asks.
        for (const char* raw : {"\x1b", "\x7f", "\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6"}) {
            EXPECT_EQ(json.find(raw), std::string::npos) << json;
        }
        for (const char* escape : {"\\u001b", "\\u009b", "\\u007f", "\\u202e", "\\u2066"}) {
            EXPECT_NE(json.find(escape), std::string::npos) << escape << " in " << json;
        }
        const nlohmann::json parsed = nlohmann::json::parse(json);
        // The array writer wraps the object and the line writer doesn't; this lets one loop check
        // both.
        const nlohmann::json& object = parsed.is_array() ? parsed[0] : parsed;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Keys and row texts share their positions. The first text comes back as "=1+2"
            // without an apostrophe, since that is for spreadsheet cells only.
            EXPECT_EQ(object[DEVICE_JSON_KEYS[i]], row[i]);
        }
    }
}

TEST(DeviceRowsTabText, OneLinePerRowUnderTheHeadings) {
    // The empty type leaves two tabs side by side, which keeps the later columns in place, and the
    // name's line break becomes a question mark, so the row stays on one line.
    EXPECT_EQ(DeviceRowsTabText({AWKWARD_ROWS[2]}),
              "Name\tType\tLocal interface\tDevice MAC\tDevice IP\tNote\n"
              "two?lines\t\t10.71.9.1\t00:00:00:00:00:00\t10.71.3.10\tno MAC: commands go by "
              "IP\n");
}

}  // namespace
}  // namespace vantrel::test
