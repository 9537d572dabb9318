// Unit tests of the management packet builders and acceptance rules, byte for byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "net/byte_reader.h"
#include "net/management_packets.h"
#include "tools/devsim/device_packets.h"

namespace vantrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copying the octets in memory order gives a value in network byte order on any host, so Ip(192,
// 168, 1, 10) lies in memory as C0 A8 01 0A, just as it must appear in a packet.
std::uint32_t Ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t net;
    std::memcpy(&net, bytes, 4);
    return net;
}

// Joins the parts in the order given, so an expected packet can mix named blocks with bytes
// spelled out in place.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Pre-filled so that a field the parser forgets to clear shows up.
DeviceRecord DirtyRecord() {
    DeviceRecord record;
    // 0xAA is non-zero, so the text fields hold no terminator and the MAC isn't zero until the
    // parser writes them. Filling the bytes like this requires DeviceRecord to stay a plain struct
    // without owning members such as std::string.
    std::memset(&record, 0xAA, sizeof(record));
    return record;
}

// The same six bytes are written out again in GoodReplyHeader and DST_MAC_BLOCK, so a change here
// has to be made in all three.
const std::uint8_t DEVICE_MAC[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
// GoodReplyHeader spells this address out as its destination, so the two must stay equal or the
// good reply is refused.
const std::uint32_t LOCAL = Ip(192, 168, 1, 10);
// Handed to the parser beside the datagram. It stands inside a datagram only where a case writes
// an IPv4 source block ending in 50.
const std::uint32_t SENDER = Ip(192, 168, 1, 50);

// A reply that passes every rule: to LOCAL:17784, from DEVICE_MAC, answering a discover.
Bytes GoodReplyHeader() {
    // The cases below patch this by offset: 0 destination kind, 2 address, 6 port, 8 source kind,
    // 10 source MAC or address and port, 16 header word, 18 protocol tag, 20 flags, 21 to 24
    // header tag, 25 command. Numbers are big-endian, so 0x45 0x78 is port 17784. The header is 27
    // bytes long and options start at offset 27.
    return {0x00, 0x02, 192,  168,  1,    10,   0x45, 0x78, 0x00, 0x01, 0x00, 0x11, 0x22, 0x33,
            0x44, 0x55, 0x00, 0x00, 0xC0, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01};
}

// ---- Builders -------------------------------------------------------------------------------

struct BuilderCase {
    const char* name;
    // Writes the packet to the given buffer and returns its size in bytes.
    std::function<int(std::uint8_t*)> build;
    // Its length is also the size the builder must return, and it sets how large the test buffer
    // is.
    Bytes expected;
};

// GoogleTest finds this overload through the namespace of the argument, so it has to stay beside
// its type. A failure then shows the case name instead of a dump of the struct's bytes.
void PrintTo(const BuilderCase& c, std::ostream* os) { *os << c.name; }

class BuilderBytes : public testing::TestWithParam<BuilderCase> {};

// For a 27-byte packet the buffer has 35 bytes: the first 27 must match and the last 8 must still
// be 0xEE.
TEST_P(BuilderBytes, WritesExactlyTheExpectedBytesAndNothingBeyond) {
    const BuilderCase& c = GetParam();
    // A guard area after the packet catches a builder that writes past its size.
    Bytes buffer(c.expected.size() + 8, 0xEE);
    const int size = c.build(buffer.data());
    // This must be fatal, because size is used below as an iterator offset; a value such as -1
    // would form iterators outside the buffer.
    ASSERT_EQ(size, static_cast<int>(c.expected.size()));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), c.expected);
    EXPECT_TRUE(std::all_of(buffer.begin() + size, buffer.end(), [](auto b) { return b == 0xEE; }));
}

// The braces zero the whole struct first, so addressNet is 0 and the expected packet can't depend
// on leftover stack contents.
CommandDestination ByMac() {
    CommandDestination d{};
    d.byMac = true;
    std::memcpy(d.mac, DEVICE_MAC, 6);
    return d;
}

// Takes the address in network order, as Ip returns it; the MAC stays zero.
CommandDestination ByIp(std::uint32_t addressNet) {
    CommandDestination d{};
    d.byMac = false;
    d.addressNet = addressNet;
    return d;
}

// Bytes 16 to 26 of a request, common to both destination forms: header word, protocol tag, flags
// with the request bit set, header tag, and command 4.
const Bytes REQUEST_TAIL_REBOOT = {0x01, 0x00, 0xC0, 0x01, 0x01, 0x00,
                                   0x01, 0x00, 0x01, 0x00, 0x04};
// Differs from the reboot tail only in the last byte, command 3.
const Bytes REQUEST_TAIL_SET = {0x01, 0x00, 0xC0, 0x01, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03};
// Kind 1 followed by six MAC bytes. An IPv4 block has kind 2, four address bytes and two port
// bytes, so both forms take 8 bytes and the offsets after them don't move.
const Bytes DST_MAC_BLOCK = {0x00, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
// What a local address of 0 produces: the block keeps its IPv4 kind and port 17784, and only the
// address bytes are zero.
const Bytes SRC_ZERO_BLOCK = {0x00, 0x02, 0, 0, 0, 0, 0x45, 0x78};
// New address, subnet mask and gateway, 12 bytes in that order. The DHCP byte follows separately
// in each case, so a set-address packet has 27 + 12 + 1 = 40 bytes.
const Bytes SET_FIELDS = {10, 0, 0, 7, 255, 255, 255, 0, 10, 0, 0, 1};

// Case names become part of the test names, so they may hold only letters, digits and underscores
// and must be unique within the suite. The discovery request is 27 bytes, addresses kind 0x0100
// with a zero address, and names the local address as its source.
INSTANTIATE_TEST_SUITE_P(
    Packets, BuilderBytes,
    testing::Values(
        BuilderCase{
            "DiscoveryRequest",
            [](std::uint8_t* b) { return BuildDiscoveryRequest(b, Ip(192, 168, 1, 10)); },
            {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x45, 0x78, 0x00, 0x02, 0xC0, 0xA8, 0x01, 0x0A,
             0x45, 0x78, 0x01, 0x00, 0xC0, 0x01, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01}},
        BuilderCase{"RebootByMac",
                    [](std::uint8_t* b) { return BuildRebootCommand(b, ByMac(), 0); },
                    Concat({DST_MAC_BLOCK, SRC_ZERO_BLOCK, REQUEST_TAIL_REBOOT})},
        BuilderCase{"RebootByIp",
                    [](std::uint8_t* b) {
                        // Destination and local address differ in their last octet, so a builder
                        // that swapped the two blocks would fail.
                        return BuildRebootCommand(b, ByIp(Ip(10, 0, 0, 7)), Ip(10, 0, 0, 2));
                    },
                    Concat({{0x00, 0x02, 10, 0, 0, 7, 0x45, 0x78},
                            {0x00, 0x02, 10, 0, 0, 2, 0x45, 0x78},
                            REQUEST_TAIL_REBOOT})},
        BuilderCase{"SetAddressByIpStatic",
                    [](std::uint8_t* b) {
                        return BuildSetAddressCommand(b, ByIp(Ip(10, 0, 0, 9)), Ip(10, 0, 0, 2),
                                                      Ip(10, 0, 0, 7), Ip(255, 255, 255, 0),
                                                      Ip(10, 0, 0, 1), 0);
                    },
                    Concat({{0x00, 0x02, 10, 0, 0, 9, 0x45, 0x78},
                            {0x00, 0x02, 10, 0, 0, 2, 0x45, 0x78},
                            REQUEST_TAIL_SET,
                            SET_FIELDS,
                            {0x00}})},
        // Only the low byte of the DHCP switch travels.
        BuilderCase{"SetAddressByIpDhcpLowByteOnly",
                    [](std::uint8_t* b) {
                        // 0x101 is 257 and travels as the single byte 0x01; the packet stays 40
                        // bytes long, so the upper byte leaves no trace.
                        return BuildSetAddressCommand(b, ByIp(Ip(10, 0, 0, 9)), Ip(10, 0, 0, 2),
                                                      Ip(10, 0, 0, 7), Ip(255, 255, 255, 0),
                                                      Ip(10, 0, 0, 1), 0x101);
                    },
                    Concat({{0x00, 0x02, 10, 0, 0, 9, 0x45, 0x78},
                            {0x00, 0x02, 10, 0, 0, 2, 0x45, 0x78},
                            REQUEST_TAIL_SET,
                            SET_FIELDS,
                            {0x01}})},
        BuilderCase{"SetAddressByMac",
                    [](std::uint8_t* b) {
                        // With local address 0 the source block must equal SRC_ZERO_BLOCK, while
                        // the three configuration addresses are still written in full.
                        return BuildSetAddressCommand(b, ByMac(), 0, Ip(10, 0, 0, 7),
                                                      Ip(255, 255, 255, 0), Ip(10, 0, 0, 1), 0);
                    },
                    Concat({DST_MAC_BLOCK, SRC_ZERO_BLOCK, REQUEST_TAIL_SET, SET_FIELDS, {0x00}})}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Discovery reply acceptance --------------------------------------------------------------

struct ReplyUnderTest {
    Bytes datagram;
    // This and local are in network order and reach the parser as arguments, not as part of the
    // datagram, so a case can change them without touching the bytes.
    std::uint32_t sender;
    std::uint32_t local;
};

struct RuleCase {
    const char* name;
    // Changes a reply that would be accepted, so a refusal can only come from what the case
    // altered.
    std::function<void(ReplyUnderTest&)> mutate;
    bool accepted;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class ReplyRules : public testing::TestWithParam<RuleCase> {};

TEST_P(ReplyRules, AcceptsOnlyWhenEveryRuleHolds) {
    // The option after the header is needed: 27 header bytes alone are refused, while these 30
    // bytes pass.
    ReplyUnderTest reply{Concat({GoodReplyHeader(), {0x02, 0x01, 'A'}}), SENDER, LOCAL};
    GetParam().mutate(reply);
    DeviceRecord record = DirtyRecord();
    EXPECT_EQ(ParseDiscoveryReply(reply.datagram.data(), static_cast<int>(reply.datagram.size()),
                                  reply.sender, reply.local, &record),
              GetParam().accepted);
}

// Flags are tested by bit, not by value: 0x01 sets the request bit and is dropped, while 0xFE sets
// all the others and is accepted. The tag, port, address and command cases each alter one byte, so
// one rule at a time decides the result.
INSTANTIATE_TEST_SUITE_P(
    Packets, ReplyRules,
    testing::Values(
        RuleCase{"GoodReply", [](ReplyUnderTest&) {}, true},
        RuleCase{"DropsReplyFromOwnAddress", [](ReplyUnderTest& r) { r.sender = r.local; }, false},
        RuleCase{"DropsHeaderOnlyReply", [](ReplyUnderTest& r) { r.datagram.resize(27); }, false},
        RuleCase{"DropsOtherProtocolTag", [](ReplyUnderTest& r) { r.datagram[19] = 0x02; }, false},
        RuleCase{"DropsDestinationKindMac", [](ReplyUnderTest& r) { r.datagram[1] = 0x01; }, false},
        RuleCase{"DropsDestinationKindAny",
                 [](ReplyUnderTest& r) {
                     // Gives kind 0x0100, which the discovery request itself uses as its
                     // destination. A reply must name the local address instead, so this is
                     // refused although the address bytes behind it still match.
                     r.datagram[0] = 0x01;
                     r.datagram[1] = 0x00;
                 },
                 false},
        RuleCase{"DropsOtherDestinationPort", [](ReplyUnderTest& r) { r.datagram[7] = 0x79; },
                 false},
        RuleCase{"DropsOtherDestinationAddress", [](ReplyUnderTest& r) { r.datagram[5] = 11; },
                 false},
        RuleCase{"DropsRequestFlag", [](ReplyUnderTest& r) { r.datagram[20] = 0x01; }, false},
        RuleCase{"IgnoresFlagBitsOtherThanRequest",
                 [](ReplyUnderTest& r) { r.datagram[20] = 0xFE; }, true},
        RuleCase{"DropsOtherHeaderTag", [](ReplyUnderTest& r) { r.datagram[24] = 0x02; }, false},
        RuleCase{"DropsOtherCommand", [](ReplyUnderTest& r) { r.datagram[26] = 0x03; }, false},
        RuleCase{"IgnoresHeaderWord",
                 [](ReplyUnderTest& r) {
                     // Makes the word 0xFF12 where the good reply has 0, showing that the parser
                     // doesn't compare it.
                     r.datagram[16] = 0xFF;
                     r.datagram[17] = 0x12;
                 },
                 true},
        RuleCase{"DropsIpv4SourceNamingAnotherHost",
                 [](ReplyUnderTest& r) {
                     // The block covers offsets 8 to 15 exactly. Its port is right and its address
                     // ends in 51 while the sender ends in 50, so only the address can cause the
                     // refusal.
                     const Bytes block = {0x00, 0x02, 192, 168, 1, 51, 0x45, 0x78};
                     std::copy(block.begin(), block.end(), r.datagram.begin() + 8);
                 },
                 false},
        RuleCase{"DropsIpv4SourceWithOtherPort",
                 [](ReplyUnderTest& r) {
                     // The address matches the sender, so port 17785 in place of 17784 is the sole
                     // reason for the refusal.
                     const Bytes block = {0x00, 0x02, 192, 168, 1, 50, 0x45, 0x79};
                     std::copy(block.begin(), block.end(), r.datagram.begin() + 8);
                 },
                 false},
        RuleCase{"AcceptsIpv4SourceNamingTheSender",
                 [](ReplyUnderTest& r) {
                     const Bytes block = {0x00, 0x02, 192, 168, 1, 50, 0x45, 0x78};
                     std::copy(block.begin(), block.end(), r.datagram.begin() + 8);
                 },
                 true},
        // Only an IPv4 source block is checked against the sender.
        RuleCase{"AcceptsMacSourceWhateverItsBytes",
                 [](ReplyUnderTest& r) {
                     // The same bytes would fail both the address and the port check under kind 2,
                     // so acceptance shows that the kind is looked at first.
                     const Bytes block = {0x00, 0x01, 192, 168, 1, 51, 0x45, 0x79};
                     std::copy(block.begin(), block.end(), r.datagram.begin() + 8);
                 },
                 true},
        RuleCase{"AcceptsSourceKindAny",
                 [](ReplyUnderTest& r) {
                     // Only the kind changes; the MAC bytes of the good reply stay behind it and
                     // must not lead to a refusal.
                     r.datagram[8] = 0x01;
                     r.datagram[9] = 0x00;
                 },
                 true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

class DiscoveryReplyRecord : public testing::Test {
  protected:
    // Dirties the record before each parse, so a test that parses several datagrams can't pass on
    // values left by the one before.
    bool Parse(const Bytes& datagram, std::uint32_t sender = SENDER) {
        record = DirtyRecord();
        return ParseDiscoveryReply(datagram.data(), static_cast<int>(datagram.size()), sender,
                                   LOCAL, &record);
    }
    DeviceRecord record;
};

TEST_F(DiscoveryReplyRecord, MacSourceFillsAddressesAndMac) {
    ASSERT_TRUE(Parse(Concat({GoodReplyHeader(), {0x02, 0x01, 'A'}})));
    EXPECT_EQ(record.localAddress, LOCAL);
    // The source block holds a MAC here, so the device's IP address can only come from the sender
    // argument.
    EXPECT_EQ(record.deviceAddress, SENDER);
    EXPECT_EQ(0, std::memcmp(record.mac, DEVICE_MAC, 6));
    EXPECT_STREQ(record.name, "A");
    // No type option was sent, so the empty string proves that the parser cleared the 0xAA
    // filling.
    EXPECT_STREQ(record.type, "");
}

// A record must not show a MAC that the reply didn't state as one; the address is still filled
// from the sender.
TEST_F(DiscoveryReplyRecord, NonMacSourceLeavesMacZero) {
    const std::uint8_t zero[6] = {};
    struct Case {
        const char* name;
        Bytes sourceBlock;
    };
    // The second block puts six non-zero bytes behind kind 0x0100, so a parser that copied them
    // without looking at the kind would fail the comparison with zero.
    const Case cases[] = {
        {"ipv4 naming the sender", {0x00, 0x02, 192, 168, 1, 50, 0x45, 0x78}},
        {"any", {0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes datagram = Concat({GoodReplyHeader(), {0x02, 0x01, 'A'}});
        std::copy(c.sourceBlock.begin(), c.sourceBlock.end(), datagram.begin() + 8);
        ASSERT_TRUE(Parse(datagram));
        EXPECT_EQ(0, std::memcmp(record.mac, zero, 6));
        EXPECT_EQ(record.deviceAddress, SENDER);
    }
}

struct OptionsCase {
    const char* name;
    // Appended right behind the header. Each option is a code byte, a length byte and that many
    // data bytes; code 2 is the name and code 3 the type.
    Bytes options;
    std::string expectedName;
    std::string expectedType;
};

void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

class ReplyOptions : public testing::TestWithParam<OptionsCase> {};

TEST_P(ReplyOptions, FillsNameAndTypeFromTheOptions) {
    const OptionsCase& c = GetParam();
    const Bytes datagram = Concat({GoodReplyHeader(), c.options});
    DeviceRecord record = DirtyRecord();
    ASSERT_TRUE(ParseDiscoveryReply(datagram.data(), static_cast<int>(datagram.size()), SENDER,
                                    LOCAL, &record));
    // Must come before the strings are built and must be fatal: without a zero inside the field,
    // std::string would read on past its end.
    ASSERT_NE(std::memchr(record.name, 0, sizeof(record.name)), nullptr);
    ASSERT_NE(std::memchr(record.type, 0, sizeof(record.type)), nullptr);
    EXPECT_EQ(std::string(record.name), c.expectedName);
    EXPECT_EQ(std::string(record.type), c.expectedType);
}

// In the overlong case the second option claims 10 bytes with one left, so the walk ends and "abc"
// stays. A second name gives "XY", not "XYCDE". Code 7 with length 3 skips 02 01 'Z', and the walk
// resumes at the type "N". A trailing 02 00 isn't read as an empty name, which would have wiped
// "A", yet in EmptyName the same two bytes do count because more data follows.
INSTANTIATE_TEST_SUITE_P(
    Packets, ReplyOptions,
    testing::Values(
        // Up to two bytes after the header hold no option.
        OptionsCase{"OneByteAfterHeader", {0x02}, "", ""},
        OptionsCase{"TwoBytesAfterHeader", {0x02, 0x05}, "", ""},
        OptionsCase{"ShortestOption", {0x02, 0x01, 'A'}, "A", ""},
        OptionsCase{"NameAndType", {0x02, 0x02, 'N', 'M', 0x03, 0x02, 'T', 'Y'}, "NM", "TY"},
        OptionsCase{"EmptyName", {0x02, 0x00, 0x03, 0x01, 'T'}, "", "T"},
        OptionsCase{"OptionEndingOnLastByte", {0x02, 0x03, 'a', 'b', 'c'}, "abc", ""},
        OptionsCase{"OverlongOptionStopsTheWalkKeepingEarlierOnes",
                    {0x02, 0x03, 'a', 'b', 'c', 0x03, 0x0A, 'x'},
                    "abc",
                    ""},
        OptionsCase{"OverlongFirstOptionLeavesBothEmpty", {0x02, 0x04, 'a', 'b', 'c'}, "", ""},
        OptionsCase{"LaterNameOverwritesFromFieldStart",
                    {0x02, 0x05, 'A', 'B', 'C', 'D', 'E', 0x02, 0x02, 'X', 'Y'},
                    "XY",
                    ""},
        // The unknown option's data looks like a name option; it must be skipped whole.
        OptionsCase{"UnknownOptionSkippedWithItsData",
                    {0x07, 0x03, 0x02, 0x01, 'Z', 0x03, 0x01, 'N'},
                    "",
                    "N"},
        OptionsCase{"TwoTrailingBytesAreNoOption", {0x02, 0x01, 'A', 0x02, 0x00}, "A", ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The length is one byte, so 255 is the longest text an option can carry, and its field needs 256
// bytes to hold the terminator as well.
TEST(DiscoveryReplyLimits, LongestOptionsFillTheFieldsWithTheirZero) {
    struct Case {
        const char* name;
        std::uint8_t code;
        std::size_t textSize;
    };
    // 27 + 2 + 254 is the largest reply; the parser itself takes a 255-byte option too.
    const Case cases[] = {{"type in a 283-byte reply", OPT_TYPE, 254},
                          {"255-byte name", OPT_NAME, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cast is required because a size_t doesn't narrow implicitly inside braces; 254 and
        // 255 both fit the byte.
        Bytes datagram =
            Concat({GoodReplyHeader(), {c.code, static_cast<std::uint8_t>(c.textSize)}});
        datagram.insert(datagram.end(), c.textSize, 'n');
        DeviceRecord record = DirtyRecord();
        ASSERT_TRUE(ParseDiscoveryReply(datagram.data(), static_cast<int>(datagram.size()), SENDER,
                                        LOCAL, &record));
        const char* field = c.code == OPT_NAME ? record.name : record.type;
        const char* other = c.code == OPT_NAME ? record.type : record.name;
        // The bound of 256 keeps the read finite if the terminator is missing; the string would
        // then be 256 long and the comparison would fail.
        EXPECT_EQ(std::string(field, strnlen(field, 256)), std::string(c.textSize, 'n'));
        EXPECT_STREQ(other, "");
    }
}

// ---- Set-address acknowledgement -------------------------------------------------------------

struct AckCase {
    const char* name;
    // Starts from a valid acknowledgement and may change its length as well as its bytes.
    std::function<void(Bytes&)> mutate;
    bool isAck;
};

void PrintTo(const AckCase& c, std::ostream* os) { *os << c.name; }

class SetAddressAck : public testing::TestWithParam<AckCase> {};

TEST_P(SetAddressAck, RecognisesOnlyTheAcknowledgement) {
    Bytes datagram = GoodReplyHeader();
    // Turns the discover reply into a set-address acknowledgement; nothing is appended, because an
    // acknowledgement is the bare 27-byte header.
    datagram[26] = 0x03;
    GetParam().mutate(datagram);
    EXPECT_EQ(IsSetAddressAck(datagram.data(), static_cast<int>(datagram.size())),
              GetParam().isAck);
}

// The length must match exactly, so 26 and 28 bytes both fail. Flags 0x80 pass because the request
// bit is clear. A 1 in the command's high byte makes it 0x0103, which is refused, so both command
// bytes count. Everything before offset 20 that a case overwrites, both address blocks, the header
// word and the protocol tag, has no influence.
INSTANTIATE_TEST_SUITE_P(
    Packets, SetAddressAck,
    testing::Values(AckCase{"GoodAck", [](Bytes&) {}, true},
                    AckCase{"RequestFlagSet", [](Bytes& d) { d[20] = 0x01; }, false},
                    AckCase{"OtherFlagBits", [](Bytes& d) { d[20] = 0x80; }, true},
                    AckCase{"OtherHeaderTag", [](Bytes& d) { d[22] = 0x02; }, false},
                    AckCase{"DiscoverCommand", [](Bytes& d) { d[26] = 0x01; }, false},
                    AckCase{"CommandHighByte", [](Bytes& d) { d[25] = 0x01; }, false},
                    AckCase{"BadProtocolTagNotExamined", [](Bytes& d) { d[18] = 0x00; }, true},
                    AckCase{"AddressBlocksNotExamined",
                            [](Bytes& d) { std::fill(d.begin(), d.begin() + 18, 0xFF); }, true},
                    AckCase{"OneByteLonger", [](Bytes& d) { d.push_back(0x00); }, false},
                    AckCase{"OneByteShorter", [](Bytes& d) { d.pop_back(); }, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(PeekCommand, GivesTheCommandOfAnyFullHeader) {
    struct Case {
        const char* name;
        Bytes datagram;
        int expected;
    };
    Bytes wideCommand = GoodReplyHeader();
    // Two different bytes reveal the order: big-endian gives 0x1234, a swapped read 0x3412. The
    // value is also no command used here, so the function reports whatever the header holds.
    wideCommand[25] = 0x12;
    wideCommand[26] = 0x34;
    Bytes shortHeader = GoodReplyHeader();
    shortHeader.pop_back();
    // Fewer than 27 bytes give -1, which no 16-bit command can equal. For the empty vector data()
    // may be null, so the length has to be checked before any byte is read.
    const Case cases[] = {
        {"discover reply", GoodReplyHeader(), CMD_DISCOVER},
        {"both command bytes", wideCommand, 0x1234},
        {"header one byte short", shortHeader, -1},
        {"nothing", {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PeekCommand(c.datagram.data(), static_cast<int>(c.datagram.size())), c.expected);
    }
}

// ---- Device side -----------------------------------------------------------------------------

TEST(DiscoveryRequestParse, AcceptsBuiltRequestAndGivesItsSourceBlock) {
    // A discovery request is the header and nothing more, so this buffer has no byte to spare.
    std::uint8_t request[MANAGEMENT_HEADER_SIZE];
    const int size = BuildDiscoveryRequest(request, Ip(10, 1, 2, 3));
    DiscoveryRequestInfo info{};
    ASSERT_TRUE(ParseDiscoveryRequest(request, size, &info));
    EXPECT_EQ(info.srcKind, ADDR_KIND_IPV4);
    // The source block without its kind: four address bytes, then port 17784. The device side
    // keeps all six, since it later addresses its reply with them.
    const std::uint8_t expected[6] = {10, 1, 2, 3, 0x45, 0x78};
    EXPECT_EQ(0, std::memcmp(info.srcAddress, expected, 6));
}

TEST(DiscoveryRequestParse, RefusesWhatIsNoDiscoveryRequest) {
    struct Case {
        const char* name;
        // Returns the size to hand to the parser, which may be less than what was written.
        std::function<int(std::uint8_t*)> build;
    };
    // The truncated case writes all 27 bytes but reports 26, so the parser must go by the size
    // given. The last two cases start from a valid request and spoil one byte each, the flags at
    // 20 or the protocol tag at 18.
    const Case cases[] = {
        {"reboot command", [](std::uint8_t* b) { return BuildRebootCommand(b, ByMac(), 0); }},
        {"truncated request",
         [](std::uint8_t* b) { return BuildDiscoveryRequest(b, Ip(10, 1, 2, 3)) - 1; }},
        {"reply (request flag clear)",
         [](std::uint8_t* b) {
             const int size = BuildDiscoveryRequest(b, Ip(10, 1, 2, 3));
             b[20] = 0x00;
             return size;
         }},
        {"other protocol tag",
         [](std::uint8_t* b) {
             const int size = BuildDiscoveryRequest(b, Ip(10, 1, 2, 3));
             b[18] = 0x00;
             return size;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t datagram[64];
        const int size = c.build(datagram);
        DiscoveryRequestInfo info{};
        EXPECT_FALSE(ParseDiscoveryRequest(datagram, size, &info));
    }
}

class DiscoveryRoundTrip : public testing::Test {
  protected:
    void SetUp() override {
        std::uint8_t request[MANAGEMENT_HEADER_SIZE];
        // The nested builder call fills the buffer before the parser starts, because arguments are
        // evaluated before the function body runs. If this assertion fails, GoogleTest skips the
        // test body.
        ASSERT_TRUE(
            ParseDiscoveryRequest(request, BuildDiscoveryRequest(request, LOCAL), &requestInfo));
    }
    DiscoveryRequestInfo requestInfo{};
    const std::uint8_t mac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
};

TEST_F(DiscoveryRoundTrip, ReplyIsAcceptedOnTheRequestingInterfaceOnly) {
    // An unknown option 9 with two data bytes, then a name option "Z". The parser has to step over
    // the first to reach the second.
    const Bytes raw = {0x09, 0x02, 0xAB, 0xCD, 0x02, 0x01, 'Z'};
    Bytes reply(DISCOVERY_REPLY_MAX_SIZE);
    const int size = BuildDiscoveryReply(reply.data(), static_cast<int>(reply.size()), requestInfo,
                                         mac, "dev-1", "T100", raw.data(), raw.size());
    // Header 27, name option 2 + 5, type option 2 + 4 and 7 raw bytes make 47.
    ASSERT_EQ(size, 27 + 2 + 5 + 2 + 4 + static_cast<int>(raw.size()));
    // The raw options must stand unchanged at the very end, after the name and type options.
    EXPECT_EQ(Bytes(reply.begin() + size - static_cast<int>(raw.size()), reply.begin() + size),
              raw);

    struct Case {
        const char* name;
        std::uint32_t sender, local;  // addresses, network order
        bool accepted;
    };
    const Case cases[] = {
        {"another host on the requesting interface", SENDER, LOCAL, true},
        {"a host elsewhere", Ip(10, 9, 9, 9), LOCAL, true},
        {"our own echo", LOCAL, LOCAL, false},
        {"taken in on another interface", SENDER, Ip(192, 168, 2, 10), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRecord record = DirtyRecord();
        ASSERT_EQ(ParseDiscoveryReply(reply.data(), size, c.sender, c.local, &record), c.accepted);
        // Nothing is promised here about the record's contents after a refusal, so they aren't
        // looked at.
        if (!c.accepted) continue;
        // The raw options end with a second name, which replaces the first.
        EXPECT_STREQ(record.name, "Z");
        EXPECT_STREQ(record.type, "T100");
        EXPECT_EQ(0, std::memcmp(record.mac, mac, 6));
        EXPECT_EQ(record.deviceAddress, c.sender);
        EXPECT_EQ(record.localAddress, c.local);
    }
}

TEST_F(DiscoveryRoundTrip, NameAndTypeRoundTrip) {
    Bytes reply(DISCOVERY_REPLY_MAX_SIZE);
    // Without raw options the pointer may be null as long as the size is 0, and no later name
    // option replaces "dev-1".
    const int size = BuildDiscoveryReply(reply.data(), static_cast<int>(reply.size()), requestInfo,
                                         mac, "dev-1", "T100", nullptr, 0);
    DeviceRecord record = DirtyRecord();
    ASSERT_TRUE(ParseDiscoveryReply(reply.data(), size, SENDER, LOCAL, &record));
    EXPECT_STREQ(record.name, "dev-1");
    EXPECT_STREQ(record.type, "T100");
}

struct ReplySizeCase {
    const char* name;
    // Passed to the builder as it stands, including 0 and negative values, which must be refused.
    int capacity;
    std::size_t nameSize;
    std::size_t rawSize;
    // The size of the reply, or -1 when it is refused.
    int expected;
};

void PrintTo(const ReplySizeCase& c, std::ostream* os) { *os << c.name; }

class ReplyCapacity : public testing::TestWithParam<ReplySizeCase> {};

TEST_P(ReplyCapacity, RefusesRepliesBeyondCapacityOrLargestReply) {
    const ReplySizeCase& c = GetParam();
    DiscoveryRequestInfo request{};
    // The lambda limits the request buffer to this one step; the parsed info is all that the reply
    // builder needs.
    ASSERT_TRUE([&] {
        std::uint8_t r[MANAGEMENT_HEADER_SIZE];
        return ParseDiscoveryRequest(r, BuildDiscoveryRequest(r, LOCAL), &request);
    }());
    const std::string name(c.nameSize, 'n');
    // The content doesn't matter because nothing parses this reply; only the number of raw bytes
    // counts.
    const Bytes raw(c.rawSize, 0x09);
    // Sized to the capacity exactly so that an overrun shows under the address sanitizer; a
    // capacity that is no size gets room for any reply, so that only the result can be wrong.
    Bytes buffer(c.capacity > 0 ? static_cast<std::size_t>(c.capacity) : 400, 0xEE);
    const int size = BuildDiscoveryReply(buffer.data(), c.capacity, request, DEVICE_MAC,
                                         name.c_str(), "type", raw.data(), raw.size());
    EXPECT_EQ(size, c.expected);
}

// The type "type" takes 2 + 4 bytes. A 100-byte name and 148 raw bytes give 27 + 102 + 6 + 148 =
// 283, the largest reply; one more raw byte is refused although the capacity of 400 would hold it.
// The overlong name comes to 290 bytes even after the cut, so it is refused too.
INSTANTIATE_TEST_SUITE_P(Packets, ReplyCapacity,
                         testing::Values(
                             // 27 + 2 + 3 + 2 + 4
                             ReplySizeCase{"FitsCapacityExactly", 38, 3, 0, 38},
                             ReplySizeCase{"OneByteOverCapacity", 37, 3, 0, -1},
                             ReplySizeCase{"FillsLargestReply", 400, 100, 148, 283},
                             ReplySizeCase{"OneByteOverLargestReply", 400, 100, 149, -1},
                             // Cut to 255 bytes, the name alone still makes 27+2+255+6 bytes.
                             ReplySizeCase{"OverlongNameCutStillTooLarge", 400, 300, 0, -1},
                             ReplySizeCase{"ZeroCapacity", 0, 0, 0, -1},
                             ReplySizeCase{"NegativeCapacity", -1, 0, 0, -1}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// What the tool builds, the simulator must read, and what the simulator answers, the tool must
// take: the two sides meet only here.
TEST(DeviceSide, ReadsTheToolsCommandsAndAnswersWithAnAckTheToolTakes) {
    const std::uint8_t mac[6] = {0x02, 0x56, 0x54, 0x00, 0x00, 0x0A};
    // Differs from mac in the last byte only, so the match has to cover all six bytes.
    const std::uint8_t otherMac[6] = {0x02, 0x56, 0x54, 0x00, 0x00, 0x0B};
    std::uint32_t device, other, local, newAddress, mask, gateway;
    // inet_pton writes network byte order, which is what the builders take and what the parsed
    // fields are compared with.
    inet_pton(AF_INET, "192.168.71.10", &device);
    inet_pton(AF_INET, "192.168.71.11", &other);
    inet_pton(AF_INET, "192.168.71.1", &local);
    inet_pton(AF_INET, "10.0.0.7", &newAddress);
    inet_pton(AF_INET, "255.255.255.0", &mask);
    inet_pton(AF_INET, "10.0.0.1", &gateway);
    CommandDestination byMac{true, {}, 0};
    std::memcpy(byMac.mac, mac, 6);
    const CommandDestination byIp{false, {}, device};

    // Both ways of addressing run through the same steps, so the device side has to recognise
    // itself by its MAC as well as by its IP address.
    for (const CommandDestination& destination : {byMac, byIp}) {
        SCOPED_TRACE(destination.byMac ? "by MAC" : "by IP");
        std::uint8_t buffer[64];
        const int rebootSize = BuildRebootCommand(buffer, destination, local);
        DeviceCommandInfo info{};
        ASSERT_TRUE(ParseDeviceCommand(buffer, rebootSize, &info));
        EXPECT_EQ(info.command, CMD_REBOOT);
        EXPECT_TRUE(CommandAddressesDevice(info, mac, device));
        // Both the MAC and the address belong to another device, so this must be false whichever
        // of the two the command names.
        EXPECT_FALSE(CommandAddressesDevice(info, otherMac, other));

        const int setSize =
            BuildSetAddressCommand(buffer, destination, local, newAddress, mask, gateway, 0x101);
        ASSERT_TRUE(ParseDeviceCommand(buffer, setSize, &info));
        EXPECT_EQ(info.command, CMD_SET_ADDRESS);
        EXPECT_EQ(info.newAddressNet, newAddress);
        EXPECT_EQ(info.subnetMaskNet, mask);
        EXPECT_EQ(info.gatewayNet, gateway);
        EXPECT_EQ(info.useDhcp, 1);
        // With 39 of 40 bytes the DHCP byte is missing, and the command must be refused as a
        // whole.
        EXPECT_FALSE(ParseDeviceCommand(buffer, setSize - 1, &info)) << "a cut set-address";

        std::uint8_t ack[64];
        ASSERT_EQ(BuildSetAddressAck(ack, info, mac), MANAGEMENT_HEADER_SIZE);
        EXPECT_TRUE(IsSetAddressAck(ack, MANAGEMENT_HEADER_SIZE));
        // The acknowledgement carries the same command number as the set-address request, but its
        // request flag is clear and no fields follow the header.
        EXPECT_FALSE(ParseDeviceCommand(ack, MANAGEMENT_HEADER_SIZE, &info))
            << "an answer is no command";
    }
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// A short buffer anywhere fails the whole read, once and for good; fields read after the
// failure are zero, so a parser that checks only at the end can't act on half a header.
TEST(ByteReader, ErrorIsStickyAndReadsPastTheEndAreZero) {
    // U16 takes 12 34 and gives 0x1234, CString takes 'V' 'a' 'b' and the zero, and 'c' alone
    // remains for the reads that must fail.
    const std::uint8_t bytes[] = {0x12, 0x34, 'V', 'a', 'b', 0, 'c'};
    ByteReader in(bytes, sizeof(bytes));
    EXPECT_EQ(in.U16(), 0x1234);
    EXPECT_EQ(in.CString(), "Vab");
    EXPECT_FALSE(in.Failed());
    // Two bytes are needed and one is left, so the result is 0 rather than a value made from half
    // the number.
    EXPECT_EQ(in.U16(), 0) << "one byte left";
    EXPECT_TRUE(in.Failed());
    EXPECT_EQ(in.U8(), 0) << "the byte that is left is not read after a failure";
    EXPECT_TRUE(in.Failed());

    // Without a terminating zero the text counts as cut off: the result is empty, not "xy", and
    // the reader has failed.
    const std::uint8_t unterminated[] = {'x', 'y'};
    ByteReader text(unterminated, sizeof(unterminated));
    EXPECT_EQ(text.CString(), "");
    EXPECT_TRUE(text.Failed());
}

}  // namespace
}  // namespace vantrel
