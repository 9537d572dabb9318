// Whether a set-address acknowledgement belongs to the device that was commanded.
#pragma once

#include <cstdint>
#include <vector>

namespace vantrel {

/// A device as far as a front end knows it; an all-zero MAC or an address of 0 is unknown.
struct KnownDevice {
    std::uint8_t mac[6] = {};
    std::uint32_t addressNet = 0;
};

/// What the waiter compares an acknowledgement with: the commanded device and the devices that
/// are known not to be it.
struct AckExpectation {
    KnownDevice target;
    std::vector<KnownDevice> others;
};

/// The commanded device against what a front end knows (the device table, a plan's earlier
/// rows): an entry that names the target's MAC or address is the target, and fills in what the
/// command left unknown when it is the only such entry; every other entry is another device.
AckExpectation ExpectAckFrom(const KnownDevice& target, const std::vector<KnownDevice>& known);

/// Adds a device that a run of commands, one device after another, has already commanded: it
/// may still answer late, from its old address or its new one (0: it went to DHCP), and that
/// answer must not end a later device's wait. `mac` null: the device was named by address.
void RememberCommandedDevice(const std::uint8_t* mac, std::uint32_t addressNet,
                             std::uint32_t newAddressNet, std::vector<KnownDevice>* known);

enum class AckVerdict {
    NotAnAck,  // no acknowledgement at all
    Counts,    // names the target, or names nobody
    Ignored,   // names another device: its answer, late or forged, says nothing of the target
};

/// Judges a datagram that came from `senderNet`. Devices may say little, so only an
/// acknowledgement that identifies another device is ignored: its source block names a MAC that
/// is not the target's (or, the target's MAC unknown, a known other device's), or it comes from
/// another device's address while it names neither the target's MAC nor comes from the
/// target's address.
AckVerdict JudgeSetAddressAck(const std::uint8_t* datagram, int length, std::uint32_t senderNet,
                              const AckExpectation& expected);

}  // namespace vantrel
