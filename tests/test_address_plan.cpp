// Plans of address changes: the CSV records as spreadsheets write them, and the rows a plan
// refuses before anything is sent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "net/address_text.h"
#include "ui/cli/address_plan.h"

namespace vantrel::test {
namespace {

using Fields = std::vector<std::string>;

// Plans pass through three stages tested apart here: ReadPlanFile fetches the text, ParseCsv
// splits it into records, and ParseAddressPlan turns the records into checked rows. Each record
// keeps the line it starts on, counted through blank lines and quoted line breaks, so that an
// error can point into the sheet. A plan is all or nothing: errorLine is zero on success, and
// otherwise names the line at fault and no rows are returned. ReadPlanFile instead returns its
// reason as text, with nothing in it when the file was read.
TEST(Csv, ReadsWhatSpreadsheetsWrite) {
    const struct {
        const char* what;
        std::string text;
        std::vector<std::pair<int, Fields>> records;  // line, fields
    } cases[] = {
        {"LF", "a,b\n1,2\n", {{1, {"a", "b"}}, {2, {"1", "2"}}}},
        {"CRLF, no final break", "a,b\r\n1,2", {{1, {"a", "b"}}, {2, {"1", "2"}}}},
        {"CR alone", "a\r1\r", {{1, {"a"}}, {2, {"1"}}}},
        {"byte-order mark", "\xEF\xBB\xBFmac\nx\n", {{1, {"mac"}}, {2, {"x"}}}},
        {"blank lines are skipped, lines still counted",
         "a\n\n  \r\n\nb\n",
         {{1, {"a"}}, {5, {"b"}}}},
        {"spaces around unquoted fields", " a , b\t\n", {{1, {"a", "b"}}}},
        {"quoted comma, doubled quote, kept spaces",
         "\"x, y\",\"say \"\"hi\"\"\",\" z \"\n",
         {{1, {"x, y", "say \"hi\"", " z "}}}},
        {"a quoted line break counts its line",
         "\"two\r\nlines\",b\nnext\n",
         {{1, {"two\r\nlines", "b"}}, {3, {"next"}}}},
        {"empty fields", ",,\n", {{1, {"", "", ""}}}},
        {"a quote inside an unquoted field is text", "ab\"c\n", {{1, {"ab\"c"}}}},
        {"an empty quoted field is a record", "\"\"\n", {{1, {""}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CsvRecord> records;
        int errorLine = 0;
        std::string error;
        ASSERT_TRUE(ParseCsv(c.text, &records, &errorLine, &error)) << error;
        ASSERT_EQ(records.size(), c.records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].line, c.records[i].first);
            EXPECT_EQ(records[i].fields, c.records[i].second);
        }
    }
}

TEST(Csv, RefusesBrokenQuotesWithTheirLine) {
    const struct {
        const char* what;
        std::string text;
        int line;
    } cases[] = {
        {"a quote left open", "a\nb\n\"c,d\n", 3},
        {"text after a closing quote", "a\n\"b\"c\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CsvRecord> records;
        int errorLine = 0;
        std::string error;
        EXPECT_FALSE(ParseCsv(c.text, &records, &errorLine, &error));
        EXPECT_EQ(errorLine, c.line);
        EXPECT_FALSE(error.empty());
    }
}

// Headings match in any letter case and any order, and an unused column may be left out: the
// second plan has only dhcp and ip. An empty dhcp field reads like "no" as long as an address is
// given.
TEST(AddressPlan, ReadsDevicesByMacOrIpWithStaticOrDhcpConfigurations) {
    const AddressPlan plan = ParseAddressPlan(
        "MAC,New_IP,Mask,Gateway,DHCP\n"
        "02:56:54:47:01:0a,192.168.71.50,255.255.255.0,192.168.71.254,\n"
        "02:56:54:47:01:0B,192.168.71.51,255.255.255.0,,no\n"
        "02:56:54:47:01:0C,,,,yes\n");
    // Asserted with the row count, because the checks below index the rows.
    ASSERT_EQ(plan.errorLine, 0) << plan.error;
    ASSERT_EQ(plan.rows.size(), 3u);
    EXPECT_EQ(plan.rows[0].line, 2);
    EXPECT_TRUE(plan.rows[0].target.byMac);
    // The sheet spells this MAC in lower case; MacText writes upper case, so the text differs
    // while the bytes agree.
    EXPECT_EQ(MacText(plan.rows[0].target.mac), "02:56:54:47:01:0A");
    EXPECT_EQ(DottedAddress(plan.rows[0].configuration.addressNet), "192.168.71.50");
    EXPECT_EQ(DottedAddress(plan.rows[0].configuration.maskNet), "255.255.255.0");
    EXPECT_EQ(DottedAddress(plan.rows[0].configuration.gatewayNet), "192.168.71.254");
    EXPECT_FALSE(plan.rows[1].configuration.dhcp);
    // An empty gateway field is allowed and becomes address 0.
    EXPECT_EQ(plan.rows[1].configuration.gatewayNet, 0u);
    EXPECT_TRUE(plan.rows[2].configuration.dhcp);

    const AddressPlan byIp = ParseAddressPlan("dhcp,ip\r\nyes,10.71.3.10\r\n");
    ASSERT_EQ(byIp.errorLine, 0) << byIp.error;
    ASSERT_EQ(byIp.rows.size(), 1u);
    EXPECT_FALSE(byIp.rows[0].target.byMac);
    EXPECT_EQ(DottedAddress(byIp.rows[0].target.addressNet), "10.71.3.10");
}

TEST(AddressPlan, OneBadRowRefusesThePlanWithItsLine) {
    const std::string head = "mac,new_ip,mask,gateway\n";
    const std::string good = "02:56:54:47:01:0A,192.168.71.50,255.255.255.0,192.168.71.254\n";
    const struct {
        const char* what;
        std::string text;
        int line;
        const char* says;
    } cases[] = {
        {"empty", "", 1, "empty"},
        {"only headings", head, 1, "no rows"},
        {"unknown heading", "mac,new_ip,mask,vlan\n" + good, 1, "vlan"},
        {"both targets", "mac,ip,dhcp\n", 1, "one heading"},
        {"no target", "new_ip,mask\n", 1, "one heading"},
        {"mask without new_ip", "mac,mask\n", 1, "together"},
        {"no configuration", "mac\n", 1, "dhcp"},
        {"heading twice", "mac,dhcp,DHCP\n", 1, "twice"},
        {"fields short", head + good + "02:56:54:47:01:0B,192.168.71.51\n", 3, "fields"},
        {"bad MAC", head + "02:56:54:47:01,192.168.71.50,255.255.255.0,\n", 2, "mac"},
        {"bad target ip", "ip,dhcp\n10.0.0.300,yes\n", 2, "ip: not an IPv4"},
        {"bad new_ip", head + "02:56:54:47:01:0A,192.168.71,255.255.255.0,\n", 2, "new_ip"},
        {"mask not contiguous", head + good + "02:56:54:47:01:0B,192.168.71.51,255.0.255.0,\n", 3,
         "mask"},
        {"network address", head + "02:56:54:47:01:0A,192.168.71.0,255.255.255.0,\n", 2, ""},
        {"gateway outside the subnet",
         head + "02:56:54:47:01:0A,192.168.71.50,255.255.255.0,10.0.0.1\n", 2, "gateway"},
        {"static row without a mask", head + "02:56:54:47:01:0A,192.168.71.50,,\n", 2, "mask"},
        {"dhcp maybe", "mac,dhcp\n02:56:54:47:01:0A,maybe\n", 2, "dhcp"},
        {"dhcp with an address",
         "mac,new_ip,mask,dhcp\n02:56:54:47:01:0A,192.168.71.50,255.255.255.0,yes\n", 2, "dhcp"},
        {"same device twice, other spelling",
         head + good + "\n02:56:54:47:01:0a,192.168.71.51,255.255.255.0,\n", 4, "line 2"},
        {"same address twice", head + good + "02:56:54:47:01:0B,192.168.71.50,255.255.255.0,\n", 3,
         "line 2"},
        {"a broken quote", head + good + "\"02:56:54:47:01:0B,\n", 3, "quote"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AddressPlan plan = ParseAddressPlan(c.text);
        EXPECT_EQ(plan.errorLine, c.line) << plan.error;
        // Only a telling fragment has to occur, so the rest of the message can be reworded.
        EXPECT_NE(plan.error.find(c.says), std::string::npos) << plan.error;
        EXPECT_TRUE(plan.rows.empty());
    }
    // Two devices moved to DHCP share no address.
    EXPECT_EQ(
        ParseAddressPlan("mac,dhcp\n02:56:54:47:01:0A,yes\n02:56:54:47:01:0B,yes\n").errorLine, 0);
}

// The type and the size are judged before the content matters: a link counts as what it points to,
// while folders, pipes and devices are refused.
TEST(PlanFile, OnlyARegularFileOfBoundedSizeIsRead) {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char pattern[] = "/tmp/vantrel-plan-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const auto write = [](const std::filesystem::path& path, const std::string& text) {
        // Binary mode keeps the bytes as given. The temporary stream closes at the end of the
        // statement, so the file is complete before it is read.
        std::ofstream(path, std::ios::binary) << text;
    };
    const std::string sheet = "mac,dhcp\n02:56:54:47:01:0A,yes\n";
    const struct {
        const char* what;
        // Runs just before its own row is read, so the order of the rows matters: the link needs
        // the plan.csv that the first row writes.
        std::function<std::filesystem::path()> make;
        const char* refusal;  // empty: read
    } cases[] = {
        {"a sheet",
         [&] {
             write(folder / "plan.csv", sheet);
             return folder / "plan.csv";
         },
         ""},
        {"a link to a sheet is the sheet",
         [&] {
             std::filesystem::create_symlink(folder / "plan.csv", folder / "link.csv");
             return folder / "link.csv";
         },
         ""},
        {"a folder", [&] { return folder; }, "not a regular file"},
        // Opening one to read would wait for a writer that never comes.
        {"a FIFO without a writer",
         [&] {
             mkfifo((folder / "fifo").c_str(), 0600);
             return folder / "fifo";
         },
         "not a regular file"},
        {"a device", [] { return std::filesystem::path("/dev/zero"); }, "not a regular file"},
        {"missing", [&] { return folder / "missing.csv"; }, "No such file"},
        {"just within the bound",
         [&] {
             // Pads with line breaks to exactly MAX_PLAN_FILE_BYTES, which must still be accepted.
             write(folder / "full.csv",
                   sheet + std::string(MAX_PLAN_FILE_BYTES - sheet.size(), '\n'));
             return folder / "full.csv";
         },
         ""},
        {"beyond the bound",
         [&] {
             // The padding alone fills the bound, so the file exceeds it by the 31 bytes of the
             // sheet.
             write(folder / "big.csv", sheet + std::string(MAX_PLAN_FILE_BYTES, '\n'));
             return folder / "big.csv";
         },
         "larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts filled, so that a refusal has to clear it and a successful read has to replace
        // it.
        std::string text = "left over";
        const std::string why = ReadPlanFile(c.make().string(), &text);
        if (*c.refusal == '\0') {
            EXPECT_EQ(why, "");
            // Only the start is compared, since the padded file goes on with line breaks.
            EXPECT_EQ(text.substr(0, sheet.size()), sheet);
        } else {
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
            EXPECT_TRUE(text.empty());
        }
    }
    // The checks in the loop are EXPECTs, which carry on after a failure, so this clean-up is
    // still reached.
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vantrel::test
