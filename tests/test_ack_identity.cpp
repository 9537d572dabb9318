// Which set-address acknowledgements end a wait: the commanded device's, or one that names no
// device; never one that another known device sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commands/ack_identity.h"
#include "net/management_layout.h"
#include "netns_lab.h"

namespace vantrel::test {
namespace {

// Acknowledgements are built by hand and judged in two steps: ExpectAckFrom turns the commanded
// device and the other known devices into an expectation, and JudgeSetAddressAck weighs a datagram
// and its sender's address against it. A and B differ only in the last MAC byte and have no
// address; At supplies one, and AckNaming writes a device's MAC into the source block. A target
// with a MAC stands for a command by MAC, one with only an address for a command by IP.
const KnownDevice A{{0x02, 0x56, 0x54, 0, 0, 0x0A}, 0};
const KnownDevice B{{0x02, 0x56, 0x54, 0, 0, 0x0B}, 0};

// Takes the device by value, so A and B themselves stay without an address.
KnownDevice At(KnownDevice device, const char* dotted) {
    device.addressNet = AddressNet(dotted);
    return device;
}
// The MAC stays all zero: a device known by its address alone, like a plan row that targets an IP.
KnownDevice At(const char* dotted) { return At(KnownDevice{}, dotted); }

/// An acknowledgement whose source block names `mac` (all zero: a MAC block naming nobody), or
/// with `ipv4Block` an IPv4 block as some devices write.
std::vector<std::uint8_t> AckNaming(const KnownDevice& mac, bool ipv4Block = false) {
    // Exactly one header long, with no payload; the length matters, as a single byte more is
    // judged NotAnAck.
    std::vector<std::uint8_t> ack(MANAGEMENT_HEADER_SIZE, 0);
    // Only the kind changes. The MAC bytes are written in both cases, so an IPv4 block holding B's
    // bytes shows that they must not be read as a MAC.
    layout::PutU16(&ack[layout::OFF_SRC_KIND], ipv4Block ? ADDR_KIND_IPV4 : ADDR_KIND_MAC);
    std::memcpy(&ack[layout::OFF_SRC_ADDRESS], mac.mac, 6);
    // The tags and the command are the same in each datagram, so the rows differ only in source
    // block, length, sender and known devices.
    layout::PutU16(&ack[layout::OFF_PROTOCOL_TAG], PROTOCOL_TAG);
    layout::PutU32(&ack[layout::OFF_HEADER_TAG], HEADER_TAG);
    layout::PutU16(&ack[layout::OFF_COMMAND], CMD_SET_ADDRESS);
    return ack;
}

TEST(AckIdentity, OnlyAnAcknowledgementThatNamesAnotherDeviceIsIgnored) {
    const KnownDevice nobody{};
    const KnownDevice byMacA = A;
    const KnownDevice byIp5 = At("10.0.0.5");
    const std::vector<KnownDevice> table = {At(A, "10.0.0.5"), At(B, "10.0.0.6")};
    // Names the target and comes from its address, so only the extra byte can cost it the verdict.
    std::vector<std::uint8_t> tooLong = AckNaming(A);
    tooLong.push_back(0);
    const struct {
        const char* what;
        std::vector<std::uint8_t> datagram;
        const char* sender;
        KnownDevice target;
        std::vector<KnownDevice> known;
        AckVerdict verdict;
    } cases[] = {
        {"no acknowledgement", tooLong, "10.0.0.5", byMacA, {}, AckVerdict::NotAnAck},
        // By MAC: the MAC in the source block decides where there is one.
        {"by MAC, names the target", AckNaming(A), "10.0.0.99", byMacA, {}, AckVerdict::Counts},
        {"by MAC, names another MAC", AckNaming(B), "10.0.0.99", byMacA, {}, AckVerdict::Ignored},
        {"by MAC, names another MAC from the target's address", AckNaming(B), "10.0.0.5", byMacA,
         table, AckVerdict::Ignored},
        {"by MAC, the target's MAC from another device's address", AckNaming(A), "10.0.0.6", byMacA,
         table, AckVerdict::Counts},
        {"by MAC, names nobody, unknown sender", AckNaming(nobody), "10.0.0.99", byMacA, table,
         AckVerdict::Counts},
        {"by MAC, names nobody, from another device's address", AckNaming(nobody), "10.0.0.6",
         byMacA, table, AckVerdict::Ignored},
        {"by MAC, names nobody, from the target's address in the table", AckNaming(nobody),
         "10.0.0.5", byMacA, table, AckVerdict::Counts},
        {"by MAC, an IPv4 block is no MAC", AckNaming(B, true), "10.0.0.99", byMacA, table,
         AckVerdict::Counts},
        // By IP: the table may tell the target's MAC.
        {"by IP, names the MAC the table gives the target", AckNaming(A), "10.0.0.20", byIp5, table,
         AckVerdict::Counts},
        {"by IP, names another device of the table", AckNaming(B), "10.0.0.5", byIp5, table,
         AckVerdict::Ignored},
        {"by IP, no table: any MAC from the target's address",
         AckNaming(B),
         "10.0.0.5",
         byIp5,
         {},
         AckVerdict::Counts},
        {"by IP, no table: from its new address",
         AckNaming(B),
         "10.0.0.20",
         byIp5,
         {},
         AckVerdict::Counts},
        {"by IP, two table devices at the target's address: either may have it",
         AckNaming(B),
         "10.0.0.5",
         byIp5,
         {At(A, "10.0.0.5"), At(B, "10.0.0.5")},
         AckVerdict::Counts},
        // A plan's earlier rows: a late answer from their old or new address.
        {"by IP, from an earlier row's new address",
         AckNaming(nobody),
         "10.0.0.9",
         byIp5,
         {At("10.0.0.7"), At("10.0.0.9")},
         AckVerdict::Ignored},
        {"by IP, an unknown MAC from an earlier row's address",
         AckNaming(B),
         "10.0.0.7",
         byIp5,
         {At("10.0.0.7"), At("10.0.0.9")},
         AckVerdict::Ignored},
        {"by IP, an earlier row's MAC",
         AckNaming(A),
         "10.0.0.99",
         byIp5,
         {A, At(A, "10.0.0.9")},
         AckVerdict::Ignored},
        {"by IP, an earlier row moved to the target's address",
         AckNaming(nobody),
         "10.0.0.5",
         byIp5,
         {At("10.0.0.7"), At("10.0.0.5")},
         AckVerdict::Counts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AckExpectation expected = ExpectAckFrom(c.target, c.known);
        EXPECT_EQ(JudgeSetAddressAck(c.datagram.data(), static_cast<int>(c.datagram.size()),
                                     AddressNet(c.sender), expected),
                  c.verdict);
    }
}

}  // namespace
}  // namespace vantrel::test
