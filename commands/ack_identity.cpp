// Telling the commanded device's acknowledgement from another device's.
#include "commands/ack_identity.h"

#include <algorithm>
#include <cstring>

#include "net/byte_reader.h"
#include "net/management_layout.h"
#include "net/management_packets.h"

namespace vantrel {
namespace {

// Decides whether a set-address acknowledgement may end the wait for one device. ExpectAckFrom
// splits the known devices into the target and the others, and JudgeSetAddressAck holds a datagram
// against that split, by MAC first and by sender address where the MAC settles nothing. Six zero
// bytes or an address of 0 mean unknown, so two unknowns must not count as a match.
bool MacKnown(const std::uint8_t mac[6]) {
    return std::any_of(mac, mac + 6, [](std::uint8_t b) { return b != 0; });
}

bool SameMac(const std::uint8_t a[6], const std::uint8_t b[6]) { return std::memcmp(a, b, 6) == 0; }

bool NamesTarget(const KnownDevice& entry, const KnownDevice& target) {
    return (MacKnown(target.mac) && SameMac(entry.mac, target.mac)) ||
           (target.addressNet != 0 && entry.addressNet == target.addressNet);
}

}  // namespace

void RememberCommandedDevice(const std::uint8_t* mac, std::uint32_t addressNet,
                             std::uint32_t newAddressNet, std::vector<KnownDevice>* known) {
    KnownDevice device;
    if (mac != nullptr) {
        std::memcpy(device.mac, mac, sizeof(device.mac));
    } else {
        device.addressNet = addressNet;
    }
    known->push_back(device);
    // The second entry keeps the MAC, if there is one, and carries the new address. For a device
    // named by address, the two entries hold the old and the new address.
    if (newAddressNet != 0) {
        device.addressNet = newAddressNet;
        known->push_back(device);
    }
}

AckExpectation ExpectAckFrom(const KnownDevice& target, const std::vector<KnownDevice>& known) {
    AckExpectation expectation{target, {}};
    const KnownDevice* match = nullptr;
    int matches = 0;
    for (const KnownDevice& entry : known) {
        if (NamesTarget(entry, target)) {
            match = &entry;
            ++matches;
        } else {
            expectation.others.push_back(entry);
        }
    }
    // Two entries at the target's address (a duplicate address, the usual reason to change
    // one) leave it open which of them took the command.
    if (matches == 1) {
        // Only gaps are filled. A target named by MAC gains the entry's address, so that an
        // acknowledgement without a MAC can still be told by its sender.
        if (!MacKnown(expectation.target.mac)) std::memcpy(expectation.target.mac, match->mac, 6);
        if (expectation.target.addressNet == 0) expectation.target.addressNet = match->addressNet;
    }
    return expectation;
}

AckVerdict JudgeSetAddressAck(const std::uint8_t* datagram, int length, std::uint32_t senderNet,
                              const AckExpectation& expected) {
    if (!IsSetAddressAck(datagram, length)) return AckVerdict::NotAnAck;
    ByteReader in(datagram, length);
    layout::Header header;
    layout::ReadHeader(in, &header);
    const KnownDevice& target = expected.target;
    const auto& others = expected.others;
    // With both MACs known the sender's address isn't looked at, so a device that already answers
    // from its new address still counts.
    if (header.srcKind == ADDR_KIND_MAC && MacKnown(header.srcAddress)) {
        if (MacKnown(target.mac)) {
            return SameMac(header.srcAddress, target.mac) ? AckVerdict::Counts
                                                          : AckVerdict::Ignored;
        }
        if (std::any_of(others.begin(), others.end(), [&](const KnownDevice& other) {
                return SameMac(other.mac, header.srcAddress);
            })) {
            return AckVerdict::Ignored;
        }
    }
    // Tested before the others: an address filled in from a MAC match may also stand on another
    // entry, which must not rule the target out.
    if (target.addressNet != 0 && senderNet == target.addressNet) return AckVerdict::Counts;
    if (std::any_of(others.begin(), others.end(), [&](const KnownDevice& other) {
            return other.addressNet != 0 && other.addressNet == senderNet;
        })) {
        return AckVerdict::Ignored;
    }
    return AckVerdict::Counts;
}

}  // namespace vantrel
