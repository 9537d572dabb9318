// Unit tests of what the list tells a technician beyond the rows: the notes, the address
// sequence's refusals, and the comparison with a list exported earlier.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "discovery/device_table.h"
#include "netns_lab.h"
#include "ui/common/address_sequence.h"
#include "ui/common/device_notes.h"
#include "ui/common/device_rows.h"
#include "ui/common/list_comparison.h"
#include "ui/common/row_export.h"

namespace vantrel {
namespace {

using test::AddressNet;

// Builds an address as a number with the first part highest: Host(10, 0, 0, 10) is 0x0A00000A, and
// adding 1 gives 10.0.0.11. Each part is widened to 32 bits before the shift, since 224 << 24
// doesn't fit a signed int.
std::uint32_t Host(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return std::uint32_t{a} << 24 | std::uint32_t{b} << 16 | std::uint32_t{c} << 8 | d;
}

// The computer's own addresses on two networks. They appear as localAddress in the records and as
// the first field of the subnets. Their place ahead of THREE matters: that constant is built at
// start-up and uses LAN through Device's default argument.
const std::uint32_t LAN = AddressNet("192.168.1.10");
const std::uint32_t SITE = AddressNet("10.77.2.1");

/// A device 02:00:00:00:00:<macLast>, or one without a MAC for 0.
DeviceRecord Device(std::uint8_t macLast, std::uint32_t deviceNet, std::uint32_t localNet = LAN,
                    const char* name = "dev", const char* type = "KV-8") {
    // The braces zero the whole record. The MAC of a device without one and the ends of both texts
    // below rely on it.
    DeviceRecord r{};
    r.localAddress = localNet;
    r.deviceAddress = deviceNet;
    // For 0 the MAC stays all zero, which is how a record says it has none; the exports show it as
    // 00:00:00:00:00:00.
    if (macLast != 0) {
        const std::uint8_t mac[6] = {0x02, 0, 0, 0, 0, macLast};
        std::memcpy(r.mac, mac, 6);
    }
    // Copies one byte less than the field holds, so a text that is too long is cut and still ends
    // in the zero set above.
    std::strncpy(r.name, name, sizeof(r.name) - 1);
    std::strncpy(r.type, type, sizeof(r.type) - 1);
    return r;
}

// GoogleTest appends this to the test's name and accepts only letters, digits and underscores,
// unique within a suite. That is why the cases are named in one word.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& testCase) {
    return testCase.param.name;
}

// ---- Notes -----------------------------------------------------------------------------------

struct NotesCase {
    const char* name;
    std::vector<DeviceRecord> replies;  // in arrival order, repeats included
    // Replies with one MAC merge into one record, so there can be fewer notes than replies:
    // OneMacFromTwoAddresses has two replies and one note. A record with nothing to tell still has
    // its empty text.
    std::vector<std::string> notes;     // per table record
};

class ScanNotesTest : public testing::TestWithParam<NotesCase> {};

TEST_P(ScanNotesTest, SaysWhatTheScanSaw) {
    DeviceTable table;
    for (const DeviceRecord& reply : GetParam().replies) table.Add(reply);
    // The last field tells which interface the address belongs to. Here the two addresses are on
    // different ones, so a device heard on both is told as "also answered on".
    const InterfaceSubnet subnets[] = {{LAN, AddressNet("255.255.255.0"), 1},
                                       {SITE, AddressNet("255.255.255.0"), 2}};
    EXPECT_EQ(ScanNotes(table, subnets), GetParam().notes);
}

// A technician's laptop: one card with two primary addresses (a customer's network and a
// factory-default device's) is one network, a second card another; 172.20.0.5 was searched for
// by address across a router.
const std::uint32_t SITE_SECOND = AddressNet("10.77.3.1");
const std::uint32_t WAN = AddressNet("10.71.9.1");

class TwoAddressInterfaceNotesTest : public testing::TestWithParam<NotesCase> {};

TEST_P(TwoAddressInterfaceNotesTest, TreatsTheInterfaceAsOneNetwork) {
    DeviceTable table;
    for (const DeviceRecord& reply : GetParam().replies) table.Add(reply);
    // The two 10.77 addresses share interface number 2, and that number, not the subnet, makes
    // them one network. They are not next to each other in the list, so the grouping can't depend
    // on their being neighbours.
    const InterfaceSubnet subnets[] = {{SITE, AddressNet("255.255.255.0"), 2},
                                       {LAN, AddressNet("255.255.255.0"), 1},
                                       {SITE_SECOND, AddressNet("255.255.255.0"), 2},
                                       {WAN, AddressNet("255.255.255.252"), 3}};
    const std::uint32_t searched[] = {AddressNet("172.20.0.5"), AddressNet("10.77.3.40")};
    EXPECT_EQ(ScanNotes(table, subnets, searched), GetParam().notes);
    // A stream tells each device's own findings by the same rules.
    ArrivalNotes arrival(subnets, searched);
    // A single record can't tell what a later reply adds, so "also answered" is left out of the
    // expected text. Where those words are missing, find gives npos and substr keeps the whole
    // note; where they begin it, as in OneMacAtTwoAddressesToldOnce, nothing is left. Each case
    // here has one record, hence At(0) and front().
    EXPECT_EQ(arrival.NoteFor(table.At(0)),
              GetParam().notes.front().substr(0, GetParam().notes.front().find("also answered")));
}

INSTANTIATE_TEST_SUITE_P(
    Findings, TwoAddressInterfaceNotesTest,
    testing::Values(
        NotesCase{"HeardByBothWorkersOfTheInterface",
                  {Device(1, AddressNet("10.77.2.20"), SITE),
                   Device(1, AddressNet("10.77.2.20"), SITE_SECOND)},
                  {""}},
        NotesCase{"InTheInterfacesOtherSubnet",
                  {Device(1, AddressNet("10.77.3.30"), SITE),
                   Device(1, AddressNet("10.77.3.30"), SITE_SECOND)},
                  {""}},
        NotesCase{"OneMacAtTwoAddressesToldOnce",
                  {Device(1, AddressNet("10.77.2.20"), SITE),
                   Device(1, AddressNet("10.77.2.20"), SITE_SECOND),
                   Device(1, AddressNet("10.77.2.21"), SITE),
                   Device(1, AddressNet("10.77.2.21"), SITE_SECOND)},
                  {"also answered as 10.77.2.21"}},
        NotesCase{
            "AnotherInterfaceIsAnotherNetwork",
            {Device(1, AddressNet("10.77.2.20"), SITE), Device(1, AddressNet("10.77.2.20"), LAN)},
            {"also answered on 192.168.1.10"}},
        NotesCase{"OutsideEverySubnetOfTheInterface",
                  {Device(1, AddressNet("192.168.0.5"), SITE_SECOND)},
                  {"outside 10.77.2.0/24, 10.77.3.0/24: reachable by MAC only; Set IP to fix"}},
        NotesCase{"FoundBeyondARouterIsNotOutside",
                  {Device(1, AddressNet("172.20.0.5"), WAN)},
                  {"found beyond a router"}},
        NotesCase{
            "SearchedOnItsOwnWireIsNeither", {Device(1, AddressNet("10.77.3.40"), SITE)}, {""}},
        NotesCase{"NotSearchedAndAcrossTheRouterIsOutside",
                  {Device(1, AddressNet("172.20.0.6"), WAN)},
                  {"outside 10.71.9.0/30: reachable by MAC only; Set IP to fix"}}),
    CaseName<NotesCase>);

TEST(NoteFacts, OnlyADeviceFoundBeyondARouterIsReachedByItsAddressAlone) {
    const InterfaceSubnet subnets[] = {{SITE, AddressNet("255.255.255.0"), 2},
                                       {SITE_SECOND, AddressNet("255.255.255.0"), 2},
                                       {WAN, AddressNet("255.255.255.252"), 3}};
    const std::uint32_t searched[] = {AddressNet("172.20.0.5"), AddressNet("10.77.3.40")};
    const NoteFacts facts(subnets, searched);
    EXPECT_TRUE(facts.FoundBeyondRouter(Device(1, AddressNet("172.20.0.5"), WAN)));
    EXPECT_FALSE(facts.FoundBeyondRouter(Device(1, AddressNet("10.77.3.40"), SITE)));
    // Outside the /30, but not among the searched addresses. Both conditions have to hold, and
    // here the other one is missing.
    EXPECT_FALSE(facts.FoundBeyondRouter(Device(1, AddressNet("172.20.0.6"), WAN)));
    EXPECT_TRUE(facts.SameInterface(SITE, SITE_SECOND));
    EXPECT_FALSE(facts.SameInterface(SITE, WAN));
}

// A twin answering under a held MAC with another name is told on the row, each finding once.
TEST(ScanNotes, ATwinWithAnotherNameIsToldOnce) {
    // All five replies share a MAC and an interface, so they end in one record that keeps the
    // first reply's name, type and address. Each later reply is compared with it.
    DeviceTable table;
    table.Add(Device(1, AddressNet("192.168.1.21"), LAN, "door", "KV-8"));
    table.Add(Device(1, AddressNet("192.168.1.21"), LAN, "door", "KV-8"));  // the same: nothing
    // The name ends in a zero-width space, three bytes that would not be seen on screen. The note
    // shows them as one question mark, so the twin's name can be told from a plain "twin".
    table.Add(Device(1, AddressNet("192.168.1.21"), LAN, "twin\xe2\x80\x8b", "KV-8"));
    // Repeats the other name and adds a new address. Only the address is told this time, as the
    // name was told for the reply before.
    table.Add(Device(1, AddressNet("192.168.1.29"), LAN, "twin\xe2\x80\x8b", "KV-8"));
    // Back to the held name and address, with another type: one more finding, joined to the others
    // in the order they came.
    table.Add(Device(1, AddressNet("192.168.1.21"), LAN, "door", "KV-9"));
    const InterfaceSubnet subnets[] = {{LAN, AddressNet("255.255.255.0")}};
    EXPECT_EQ(ScanNotes(table, subnets),
              (std::vector<std::string>{"also answered as name 'twin?'; also answered as "
                                        "192.168.1.29; also answered as type 'KV-9'"}));
}

// A device asked by unicast answers from across a router: outside the interface's subnet, and
// still reachable by IP.
TEST(ScanNotes, DeviceAskedByUnicastIsNotCalledOutside) {
    DeviceTable table;
    table.Add(Device(1, AddressNet("172.20.0.5"), SITE));
    table.Add(Device(2, AddressNet("172.20.0.6"), SITE));
    const InterfaceSubnet subnets[] = {{SITE, AddressNet("255.255.255.0"), 2}};
    const std::uint32_t targets[] = {AddressNet("172.20.0.5")};
    EXPECT_EQ(
        ScanNotes(table, subnets, targets),
        (std::vector<std::string>{"found beyond a router",
                                  "outside 10.77.2.0/24: reachable by MAC only; Set IP to fix"}));
}

INSTANTIATE_TEST_SUITE_P(
    Findings, ScanNotesTest,
    testing::Values(
        NotesCase{"Clean", {Device(1, AddressNet("192.168.1.20"))}, {""}},
        NotesCase{"DuplicateIp",
                  {Device(1, AddressNet("192.168.1.20")), Device(2, AddressNet("192.168.1.21")),
                   Device(3, AddressNet("192.168.1.20"))},
                  {"IP also used by 02:00:00:00:00:03", "", "IP also used by 02:00:00:00:00:01"}},
        NotesCase{"OneMacFromTwoAddresses",
                  {Device(1, AddressNet("192.168.1.20")), Device(1, AddressNet("192.168.1.99"))},
                  {"also answered as 192.168.1.99"}},
        NotesCase{
            "OneMacOnTwoInterfaces",
            {Device(1, AddressNet("192.168.1.20")), Device(1, AddressNet("192.168.1.20"), SITE)},
            {"also answered on 10.77.2.1"}},
        NotesCase{"OutsideItsInterfacesSubnet",
                  {Device(1, AddressNet("192.168.0.5"), SITE)},
                  {"outside 10.77.2.0/24: reachable by MAC only; Set IP to fix"}},
        // Found by unicast across a router: the interface searched no broadcast there.
        NotesCase{"InterfaceNotSearchedByBroadcast",
                  {Device(1, AddressNet("172.20.0.5"), AddressNet("172.16.0.1"))},
                  {""}},
        NotesCase{"NoMac", {Device(0, AddressNet("192.168.1.30"))}, {"no MAC: commands go by IP"}},
        NotesCase{"NoMacAndOutside",
                  {Device(0, AddressNet("192.168.0.5"), SITE)},
                  {"outside 10.77.2.0/24; no MAC: commands go by IP"}},
        NotesCase{
            "SeveralJoined",
            {Device(1, AddressNet("192.168.0.5"), SITE), Device(2, AddressNet("192.168.0.5"), SITE),
             Device(1, AddressNet("10.77.2.40"), SITE)},
            {"IP also used by 02:00:00:00:00:02; also answered as 10.77.2.40; outside "
             "10.77.2.0/24: reachable by MAC only; Set IP to fix",
             "IP also used by 02:00:00:00:00:01; outside 10.77.2.0/24: reachable by MAC "
             "only; Set IP to fix"}},
        NotesCase{"DuplicateIpWithADeviceWithoutMac",
                  {Device(0, AddressNet("192.168.1.20")), Device(1, AddressNet("192.168.1.20"))},
                  {"IP also used by 02:00:00:00:00:01; no MAC: commands go by IP",
                   "IP also used by a device without MAC"}}),
    CaseName<NotesCase>);

// ---- Address sequence ------------------------------------------------------------------------

struct SequenceCase {
    const char* name;
    std::vector<DeviceRecord> devices;
    // This address, the mask and the gateway are numbers as Host makes them, so that the step can
    // be added. The addresses inside the device records come from AddressNet and are in the other
    // form.
    std::uint32_t firstHost;
    // 0 is accepted as a value and gives all rows the same address, which the plan then refuses
    // from the second row on.
    std::uint32_t step;
    std::uint32_t maskHost;
    std::uint32_t gatewayHost;
    // With DHCP the planned addresses are 0, and a mask of 0, refused as a mask elsewhere, does no
    // harm.
    bool useDhcp;
    std::vector<DeviceRecord> alsoListed;  // besides the devices themselves
    std::string error;                     // empty: the plan is good
    std::vector<std::uint32_t> addresses;  // checked for a good plan
};

class AddressSequenceTest : public testing::TestWithParam<SequenceCase> {};

TEST_P(AddressSequenceTest, PlansOrRefusesNamingTheRow) {
    const SequenceCase& c = GetParam();
    const AddressSequenceRequest request{c.devices,  c.firstHost,   c.step,
                                         c.maskHost, c.gatewayHost, c.useDhcp};
    // The chosen devices are part of the list they were chosen from, as they are in use. The plan
    // therefore has to tell a device's own entry from another device at the same address.
    std::vector<DeviceRecord> listed = c.devices;
    listed.insert(listed.end(), c.alsoListed.begin(), c.alsoListed.end());
    const AddressSequencePlan plan = PlanAddressSequence(request, listed);
    EXPECT_EQ(plan.error, c.error);
    if (!c.error.empty()) {
        // errorRow is the row the message names, or 0 when it names none.
        const std::string named =
            plan.errorRow == 0 ? "" : "row " + std::to_string(plan.errorRow) + " (";
        // For errorRow 2 the message has to begin with "row 2 (". With errorRow 0 the prefix is
        // empty and this check passes whatever the message says.
        EXPECT_EQ(c.error.substr(0, named.size()), named);
        // The other direction: a message that begins with "row " has to come with a row number,
        // and one that doesn't must leave errorRow at 0.
        EXPECT_EQ(plan.errorRow == 0, !c.error.starts_with("row "));
        return;
    }
    EXPECT_EQ(plan.errorRow, 0u);
    // An ASSERT, as the loop indexes the case's devices and addresses by the plan's rows.
    ASSERT_EQ(plan.rows.size(), c.devices.size());
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        // The rows have to stay in the order the devices were given, since the order decides who
        // gets which address.
        EXPECT_EQ(std::memcmp(plan.rows[i].device.mac, c.devices[i].mac, 6), 0) << i;
        EXPECT_EQ(plan.rows[i].newAddressHost, c.addresses[i]) << i;
    }
}

const std::uint32_t MASK24 = Host(255, 255, 255, 0);
const std::vector<DeviceRecord> THREE = {Device(1, AddressNet("10.0.0.101")),
                                         Device(2, AddressNet("10.0.0.102")),
                                         Device(3, AddressNet("10.0.0.103"))};

INSTANTIATE_TEST_SUITE_P(
    Rows, AddressSequenceTest,
    testing::Values(
        SequenceCase{"InSteps",
                     THREE,
                     Host(10, 0, 0, 10),
                     2,
                     MASK24,
                     Host(10, 0, 0, 1),
                     false,
                     {},
                     "",
                     {Host(10, 0, 0, 10), Host(10, 0, 0, 12), Host(10, 0, 0, 14)}},
        // Applying the same sequence again gives each device the address it has.
        SequenceCase{"DevicesKeepTheirOwnAddresses",
                     THREE,
                     Host(10, 0, 0, 101),
                     1,
                     MASK24,
                     0,
                     false,
                     {},
                     "",
                     {Host(10, 0, 0, 101), Host(10, 0, 0, 102), Host(10, 0, 0, 103)}},
        SequenceCase{"DhcpForAll", THREE, 0, 1, 0, 0, true, {}, "", {0, 0, 0}},
        SequenceCase{"UsedByAnotherListedDevice",
                     THREE,
                     Host(10, 0, 0, 10),
                     1,
                     MASK24,
                     0,
                     false,
                     {Device(9, AddressNet("10.0.0.11"))},
                     "row 2 (02:00:00:00:00:02): 10.0.0.11 is used by 02:00:00:00:00:09",
                     {}},
        SequenceCase{"UsedByAnotherDeviceOfThePlan",
                     THREE,
                     Host(10, 0, 0, 102),
                     1,
                     MASK24,
                     0,
                     false,
                     {},
                     "row 1 (02:00:00:00:00:01): 10.0.0.102 is used by 02:00:00:00:00:02",
                     {}},
        SequenceCase{"TwiceInThePlan",
                     THREE,
                     Host(10, 0, 0, 10),
                     0,
                     MASK24,
                     0,
                     false,
                     {},
                     "row 2 (02:00:00:00:00:02): 10.0.0.10 is given to row 1 already",
                     {}},
        SequenceCase{"DeviceTwice",
                     {Device(1, AddressNet("10.0.0.101")), Device(2, AddressNet("10.0.0.102")),
                      Device(1, AddressNet("10.0.0.101"))},
                     Host(10, 0, 0, 10),
                     1,
                     MASK24,
                     0,
                     false,
                     {},
                     "row 3 (02:00:00:00:00:01): the device is in row 1 already",
                     {}},
        SequenceCase{"NetworkAddress",
                     THREE,
                     Host(10, 0, 0, 0),
                     1,
                     MASK24,
                     0,
                     false,
                     {},
                     "row 1 (02:00:00:00:00:01): device address 10.0.0.0 is the network or "
                     "broadcast address of its subnet",
                     {}},
        SequenceCase{"BroadcastAddress",
                     THREE,
                     Host(10, 0, 0, 253),
                     1,
                     MASK24,
                     0,
                     false,
                     {},
                     "row 3 (02:00:00:00:00:03): device address 10.0.0.255 is the network or "
                     "broadcast address of its subnet",
                     {}},
        SequenceCase{"GatewayOutside",
                     THREE,
                     Host(10, 0, 0, 10),
                     1,
                     MASK24,
                     Host(10, 0, 1, 1),
                     false,
                     {},
                     "row 1 (02:00:00:00:00:01): gateway 10.0.1.1 is not another host of the "
                     "subnet of 10.0.0.10/255.255.255.0",
                     {}},
        SequenceCase{"PastTheSubnet",
                     THREE,
                     Host(10, 0, 0, 250),
                     3,
                     MASK24,
                     0,
                     false,
                     {},
                     "row 3 (02:00:00:00:00:03): the sequence runs past 10.0.0.0/24",
                     {}},
        SequenceCase{"PastTheLastAddress",
                     THREE,
                     Host(223, 255, 255, 200),
                     0x40000000,
                     Host(128, 0, 0, 0),
                     0,
                     false,
                     {},
                     "row 2 (02:00:00:00:00:02): the sequence runs past 128.0.0.0/1",
                     {}},
        SequenceCase{"NoDeviceCanHaveIt",
                     THREE,
                     Host(224, 0, 0, 5),
                     1,
                     MASK24,
                     0,
                     false,
                     {},
                     "row 1 (02:00:00:00:00:01): 224.0.0.5 is a multicast address: no device "
                     "can have it",
                     {}},
        SequenceCase{"MaskWithHoles",
                     THREE,
                     Host(10, 0, 0, 10),
                     1,
                     Host(255, 0, 255, 0),
                     0,
                     false,
                     {},
                     "row 1 (02:00:00:00:00:01): invalid subnet mask 255.0.255.0",
                     {}},
        SequenceCase{"RowWithoutMacNamedByItsAddress",
                     {Device(0, AddressNet("10.0.0.77"))},
                     Host(10, 0, 0, 5),
                     1,
                     MASK24,
                     0,
                     false,
                     {Device(9, AddressNet("10.0.0.5"))},
                     "row 1 (10.0.0.77): 10.0.0.5 is used by 02:00:00:00:00:09",
                     {}},
        SequenceCase{"NoDevices",
                     {},
                     Host(10, 0, 0, 5),
                     1,
                     MASK24,
                     0,
                     false,
                     {},
                     "no devices to give addresses",
                     {}}),
    CaseName<SequenceCase>);

// The window's sequence is checked as the console's is: no device takes the computer's own
// address, nor a link-local one, which it can't give itself a way to allow.
TEST(AddressSequence, RefusesTheComputersOwnAddressAndLinkLocalOnesWhereAsked) {
    const std::uint32_t own[] = {AddressNet("10.0.0.11")};
    const struct {
        std::uint32_t firstHost;
        bool refuseLinkLocal;
        std::string error;
    } cases[] = {
        {Host(10, 0, 0, 10), true,
         "row 2 (02:00:00:00:00:02): 10.0.0.11 is this computer's own address"},
        {Host(169, 254, 0, 10), true,
         "row 1 (02:00:00:00:00:01): 169.254.0.10 is link-local (169.254.0.0/16)"},
        {Host(169, 254, 0, 10), false, ""},
        {Host(10, 0, 0, 20), true, ""},
    };
    for (const auto& c : cases) {
        const AddressSequenceRequest request{THREE, c.firstHost, 1, MASK24, 0, false};
        EXPECT_EQ(PlanAddressSequence(request, THREE, own, c.refuseLinkLocal).error, c.error)
            << c.firstHost;
    }
    // Without the computer's addresses (the console checks them after its own scan), as before.
    const AddressSequenceRequest request{THREE, Host(10, 0, 0, 10), 1, MASK24, 0, false};
    // This start was refused in the first case above. With no own addresses passed there is
    // nothing to collide with, and the plan is good.
    EXPECT_EQ(PlanAddressSequence(request, THREE).error, "");
}

// ---- Comparison with an earlier list ----------------------------------------------------------

std::vector<DeviceRowTexts> ExportedRows() {
    // Each row holds something a format could lose: a text a spreadsheet would run as a formula, a
    // comma with quotes, a device without MAC, name and type, and texts that begin with an
    // apostrophe of their own.
    return {
        MakeDeviceRowTexts(Device(1, AddressNet("10.0.0.1"), LAN, "=cmd|' /C calc'!A0", "KV-8")),
        MakeDeviceRowTexts(Device(2, AddressNet("10.0.0.2"), LAN, "hall, \"east\"", "KV-4")),
        MakeDeviceRowTexts(Device(0, AddressNet("10.0.0.3"), LAN, "", "")),
        // A name that starts with the apostrophe the export puts ahead of a formula.
        MakeDeviceRowTexts(Device(4, AddressNet("10.0.0.4"), LAN, "'=1+1", "'KV"))};
}

// One object on each line with no array around them, the last line ended too. DeviceRowsJson
// covers the array form.
std::string JsonLines(const std::vector<DeviceRowTexts>& rows) {
    std::string text;
    for (const DeviceRowTexts& row : rows) text += DeviceRowJsonLine(row) + '\n';
    return text;
}

struct ExportCase {
    const char* name;
    std::string text;
};

class EarlierListFormats : public testing::TestWithParam<ExportCase> {};

// What the export writes reads back as it was, whichever format the technician kept.
TEST_P(EarlierListFormats, ReadsWhatTheExportWrote) {
    std::vector<EarlierDevice> devices;
    std::string error;
    // The reader is given the text and no format, so it has to tell CSV, a JSON array and JSON
    // lines apart by their content.
    ASSERT_TRUE(ReadEarlierList(GetParam().text, &devices, &error)) << error;
    const std::vector<DeviceRowTexts> rows = ExportedRows();
    ASSERT_EQ(devices.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The texts of a row stand in the order name, type, local interface, MAC, IP. These
        // numbers follow that order and have to change with it.
        EXPECT_EQ(devices[i].name, rows[i][0]) << i;
        EXPECT_EQ(devices[i].type, rows[i][1]) << i;
        EXPECT_EQ(devices[i].localIp, rows[i][2]) << i;
        EXPECT_EQ(devices[i].mac, rows[i][3]) << i;
        EXPECT_EQ(devices[i].ip, rows[i][4]) << i;
    }
}

// The export puts an apostrophe ahead of a text that begins like a formula or with an apostrophe,
// and the reader takes exactly one off. So '=cmd comes back as =cmd, and ''=1+1 as '=1+1. The
// reordered sheet shows that columns are found by heading without regard to case, that "MAC"
// serves as well as "Device MAC", and that the unknown Extra column is passed over.
INSTANTIATE_TEST_SUITE_P(
    Exports, EarlierListFormats,
    testing::Values(
        ExportCase{"Csv", DeviceRowsCsv(ExportedRows())},
        ExportCase{"CsvWithByteOrderMark", "\xEF\xBB\xBF" + DeviceRowsCsv(ExportedRows())},
        ExportCase{"Json", DeviceRowsJson(ExportedRows())},
        ExportCase{"JsonLines", JsonLines(ExportedRows())},
        // Columns in another order and another case, one unknown: a sheet edited by
        // hand, or a list from a newer version.
        ExportCase{"CsvReordered",
                   "device ip,MAC,Extra,Name,type,Local Interface\n"
                   "10.0.0.1,02:00:00:00:00:01,x,'=cmd|' /C calc'!A0,KV-8,192.168.1.10\n"
                   "10.0.0.2,02:00:00:00:00:02,,\"hall, \"\"east\"\"\",KV-4,192.168.1.10\n"
                   "10.0.0.3,00:00:00:00:00:00,,,,192.168.1.10\n"
                   "10.0.0.4,02:00:00:00:00:04,,''=1+1,''KV,192.168.1.10\n"}),
    CaseName<ExportCase>);

TEST(EarlierList, EmptyExportsAreEmptyLists) {
    for (const std::string& text : {DeviceRowsCsv({}), DeviceRowsJson({})}) {
        // Starts with one entry so that the check below shows the reader emptying the caller's
        // vector and not just adding nothing to it.
        std::vector<EarlierDevice> devices{EarlierDevice{}};
        std::string error;
        // A list with no devices is good and reads without error. A text of blanks only is
        // something else and is refused as "the list is empty" in the cases below.
        EXPECT_TRUE(ReadEarlierList(text, &devices, &error)) << text << error;
        EXPECT_TRUE(devices.empty());
    }
}

struct MalformedCase {
    const char* name;
    std::string text;
    std::string error;
};

class MalformedEarlierList : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedEarlierList, IsRefusedSayingWhere) {
    std::vector<EarlierDevice> devices;
    std::string error;
    EXPECT_FALSE(ReadEarlierList(GetParam().text, &devices, &error));
    EXPECT_EQ(error, GetParam().error);
    // A refused list leaves no devices behind, not even those read before the fault: in
    // JsonLineCut the first line is good and the second is cut.
    EXPECT_TRUE(devices.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedEarlierList,
    testing::Values(
        MalformedCase{"Empty", " \r\n", "the list is empty"},
        MalformedCase{"JsonCut", "[{\"mac\": \"02:00:00:00:00:01\",",
                      "not a device list: the JSON is malformed"},
        MalformedCase{"JsonNoArray", "[1]", "entry 1: not an object"},
        MalformedCase{"JsonNumberForText", "[{\"mac\": \"02:00:00:00:00:01\", \"ip\": 5}]",
                      "entry 1: \"ip\" is not a text"},
        MalformedCase{"JsonWithoutMac", "[{\"name\": \"a\", \"ip\": \"10.0.0.1\"}]",
                      "entry 1: no \"mac\": not a device list"},
        MalformedCase{"OtherJsonDocument", "{\"devices\": []}\n",
                      "line 1: no \"mac\": not a device list"},
        MalformedCase{"JsonLineCut",
                      "{\"mac\": \"02:00:00:00:00:01\", \"ip\": \"10.0.0.1\"}\n{\"mac\"\n",
                      "line 2: the JSON is malformed"},
        MalformedCase{"CsvOfSomethingElse", "Name,Address\r\na,10.0.0.1\r\n",
                      "line 1: no \"Device MAC\" heading: not a device list"},
        MalformedCase{"CsvHeadingTwice", "Device MAC,mac,Device IP\r\n",
                      "line 1: heading \"mac\" twice"},
        MalformedCase{"CsvRowTooLong", "Device MAC,Device IP\r\n02:00:00:00:00:01,10.0.0.1,x\r\n",
                      "line 2: 3 fields under 2 headings"},
        MalformedCase{"CsvBadMac", "Device MAC,Device IP\r\n02:00:00:00:01,10.0.0.1\r\n",
                      "line 2: Device MAC \"02:00:00:00:01\" is not a MAC address"},
        MalformedCase{"CsvBadIp", "Device MAC,Device IP\r\n02:00:00:00:00:01,10.0.0\r\n",
                      "line 2: Device IP \"10.0.0\" is not an IPv4 address"},
        MalformedCase{"CsvQuoteOpen", "Device MAC,Device IP\r\n\"02:00:00:00:00:01,10.0.0.1\r\n",
                      "line 2: a quote is left open"}),
    CaseName<MalformedCase>);

TEST(ListComparison, MarksNewChangedMissingAndSame) {
    DeviceTable table;
    table.Add(Device(1, AddressNet("10.0.0.1"), LAN, "door", "KV-8"));   // same
    table.Add(Device(2, AddressNet("10.0.0.22"), LAN, "hall", "KV-8"));  // moved
    table.Add(Device(3, AddressNet("10.0.0.3"), LAN, "roof", "KV-9"));   // renamed, new type
    table.Add(Device(4, AddressNet("10.0.0.4"), LAN, "yard", "KV-8"));   // new
    table.Add(Device(0, AddressNet("10.0.0.5"), LAN, "old", "KV-1"));    // no MAC: same by address
    table.Add(Device(0, AddressNet("10.0.0.6"), LAN, "old2", "KV-1"));   // no MAC, new address
    const std::vector<EarlierDevice> earlier = {
        {"door", "KV-8", "192.168.1.10", "02:00:00:00:00:01", "10.0.0.1"},
        {"hall", "KV-8", "192.168.1.10", "02:00:00:00:00:02", "10.0.0.2"},
        {"gate", "KV-8", "192.168.1.10", "02:00:00:00:00:07", "10.0.0.7"},
        {"cellar", "KV-8", "192.168.1.10", "02:00:00:00:00:03", "10.0.0.3"},
        {"old", "KV-1", "192.168.1.10", "00:00:00:00:00:00", "10.0.0.5"},
        {"old2", "KV-1", "192.168.1.10", "00:00:00:00:00:00", "10.0.0.16"},
        {"gate again", "KV-8", "192.168.1.10", "02:00:00:00:00:07", "10.0.0.8"},
    };
    const DeviceComparison comparison = CompareWithEarlier(table, earlier);
    using enum DeviceChange;
    // One entry for each record of the table, in the table's order. Missing devices have no record
    // and are listed apart.
    EXPECT_EQ(comparison.changes,
              (std::vector<DeviceChange>{Same, Changed, Changed, New, Same, New}));
    // The text gives the earlier value, not the present one, and joins several differences with a
    // semicolon. New devices have nothing to compare and an empty text.
    EXPECT_EQ(comparison.what,
              (std::vector<std::string>{"", "was 10.0.0.2", "name was cellar; type was KV-8", "",
                                        "", ""}));
    ASSERT_EQ(comparison.missing.size(), 2u);
    EXPECT_EQ(comparison.missing[0].name, "gate");
    EXPECT_EQ(comparison.missing[1].ip, "10.0.0.16");
}

// Twins, one MAC at two addresses: which of them answered first is no change, and while either
// answers neither is missing.
TEST(ListComparison, ATwinComparesWithItsOwnAddress) {
    const std::vector<EarlierDevice> earlier = {
        {"gate", "KV-8", "192.168.1.10", "02:00:00:00:00:07", "10.0.0.7"},
        {"gate", "KV-8", "192.168.2.10", "02:00:00:00:00:07", "10.0.0.8"},
    };
    // In each round only one of the two addresses answers, so the result can't depend on which
    // entry of the earlier list comes first.
    for (const char* first : {"10.0.0.7", "10.0.0.8"}) {
        SCOPED_TRACE(first);
        DeviceTable table;
        table.Add(Device(7, AddressNet(first), LAN, "gate", "KV-8"));
        const DeviceComparison comparison = CompareWithEarlier(table, earlier);
        EXPECT_EQ(comparison.changes, std::vector<DeviceChange>{DeviceChange::Same});
        // The other address stayed silent, but its MAC did answer, so it isn't reported.
        EXPECT_TRUE(comparison.missing.empty());
    }
}

// A list written while comparing carries the devices missing then: they did not answer at that
// visit, so they are not the earlier state; and its change column is no device field.
TEST(ListComparison, ListWrittenWhileComparingLeavesItsMissingRowsOut) {
    const std::string csv =
        "Change,Name,Type,Local interface,Device MAC,Device IP,Note\r\n"
        "new,a,KV-8,192.168.1.10,02:00:00:00:00:01,10.0.0.1,\r\n"
        "missing,b,KV-8,192.168.1.10,02:00:00:00:00:02,10.0.0.2,\r\n";
    std::vector<EarlierDevice> devices;
    std::string error;
    ASSERT_TRUE(ReadEarlierList(csv, &devices, &error)) << error;
    // The row marked "new" stays, since that device did answer at the time; the one marked
    // "missing" goes. The Change and Note columns are accepted and don't end up in a device.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].mac, "02:00:00:00:00:01");
}

// The export read back compares "same"; a list that lacks a column says nothing about it.
TEST(ListComparison, AnExportComparesSameAndAMissingColumnIsNoChange) {
    DeviceTable table;
    // Both texts begin with an apostrophe. If writing and reading didn't undo each other exactly,
    // the device would come back as changed.
    table.Add(Device(1, AddressNet("10.0.0.1"), LAN, "'=1+1", "'KV"));
    table.Add(Device(2, AddressNet("10.0.0.2"), LAN, "hall", "KV-8"));
    std::vector<DeviceRowTexts> rows;
    for (std::size_t i = 0; i < table.Size(); ++i) rows.push_back(MakeDeviceRowTexts(table.At(i)));
    // Two full exports, then a CSV with only MAC and IP, then JSON where only the second entry has
    // a name. An absent column or key must not be taken for an empty text, or "hall" against
    // nothing would read as a change.
    for (const std::string& list :
         {DeviceRowsCsv(rows), DeviceRowsJson(rows),
          std::string("mac,ip\n02:00:00:00:00:01,10.0.0.1\n02:00:00:00:00:02,10.0.0.2\n"),
          std::string(R"([{"mac": "02:00:00:00:00:01", "ip": "10.0.0.1"},
                          {"mac": "02:00:00:00:00:02", "ip": "10.0.0.2", "name": "hall"}])")}) {
        SCOPED_TRACE(list);
        std::vector<EarlierDevice> earlier;
        std::string error;
        ASSERT_TRUE(ReadEarlierList(list, &earlier, &error)) << error;
        const DeviceComparison comparison = CompareWithEarlier(table, earlier);
        using enum DeviceChange;
        EXPECT_EQ(comparison.changes, (std::vector<DeviceChange>{Same, Same}));
        EXPECT_EQ(comparison.what, (std::vector<std::string>{"", ""}));
    }
}

// The words are fixed by exact text because they leave the program: scan --compare prints them in
// its change field, and the Change column of a written list holds them.
TEST(ListComparison, ChangeTexts) {
    EXPECT_STREQ(DeviceChangeText(DeviceChange::Same), "same");
    EXPECT_STREQ(DeviceChangeText(DeviceChange::New), "new");
    EXPECT_STREQ(DeviceChangeText(DeviceChange::Changed), "changed");
    EXPECT_STREQ(DeviceChangeText(DeviceChange::Missing), "missing");
}

}  // namespace
}  // namespace vantrel
