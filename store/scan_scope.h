// What the drivers share: how a scan's networks are read and compared, which network a device
// answered in, and which device a job sent by address reached, so that both engines keep and
// read the same timelines by the same rules.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace vantrel {

/// The texts sorted, each once, separated by one space.
std::string JoinedSorted(std::span<const std::string> texts);

/// What names the networks of a scan, the same for the same lists in any order.
std::string ScanScope(std::span<const std::string> interfaces,
                      std::span<const std::string> targets);

/// A network a scan searched, as a range of addresses in host order.
struct ScanNetwork {
    std::uint32_t first = 0, last = 0;
    std::string text;  // as the scan record names it: "10.77.2.0/24", "10.1.2.10-10.1.2.60"

    bool Contains(const ScanNetwork& other) const {
        return first <= other.first && other.last <= last;
    }
    bool Overlaps(const ScanNetwork& other) const {
        return first <= other.last && other.first <= last;
    }
};

/// Whether one of `networks` holds the whole of `network`.
bool AnyContains(std::span<const ScanNetwork> networks, const ScanNetwork& network);

/// Whether a sighting that spans a past scan of the networks `searched` (one of its ends that
/// scan when `atAnEnd`) and answered in `network` is a device of it to compare with a scan of
/// `current`: one the past scan saw, on a network both searched.
bool ComparedDevice(std::span<const ScanNetwork> searched, std::span<const ScanNetwork> current,
                    const ScanNetwork& network, bool atAnEnd);

/// "A.B.C.D/N", "A.B.C.D-E.F.G.H" or "A.B.C.D"; also an older store's "A.B.C.D/M.M.M.M" (an
/// interface's own address and mask: its network). False when the text is none of these.
bool ParseScanNetwork(std::string_view text, ScanNetwork* network);

/// The networks of a scan record, its interfaces' and its targets', each once, by first
/// address. Single addresses next to each other are one range: an older store named every
/// address of a block.
std::vector<ScanNetwork> ScanNetworksOf(std::span<const std::string> interfaces,
                                        std::span<const std::string> targets);

/// The networks' texts, in their order, one space apart; and such a text split again.
std::string NetworkTexts(std::span<const ScanNetwork> networks);
std::vector<std::string> SplitTexts(const std::string& joined);

/// ScanNetworksOf, or with none every address ("0.0.0.0/0"): a scan that names no network (no
/// usable interface was known) is taken to have searched wherever its devices were.
std::vector<ScanNetwork> SearchedNetworks(std::span<const std::string> interfaces,
                                          std::span<const std::string> targets);

/// The network of `networks` a device answered in: the smallest holding its address, else the
/// one holding the local interface it answered on (a device outside its subnet answers the
/// broadcast there), else its address alone.
ScanNetwork DeviceNetwork(std::span<const ScanNetwork> networks, const std::string& address,
                          const std::string& localIp);

/// The canonical texts of the addresses a scan asked by unicast (network order): runs of
/// consecutive addresses as one block ("10.88.0.0/16", its network and broadcast addresses
/// left out by the scan) or range, a lone address as "A.B.C.D/32".
std::vector<std::string> TargetNetworkTexts(std::span<const std::uint32_t> targetsNet);
/// An interface's network: "10.77.2.0/24" for 10.77.2.1 with 255.255.255.0.
std::string InterfaceNetworkText(std::uint32_t addressNet, std::uint32_t maskNet);

/// How many devices `devices` are: a twin's other address is the same device.
std::int64_t DeviceCount(std::span<const SeenDevice> devices);

/// The devices of a scan each once: a device listed twice with the same texts is one sighting.
std::vector<SeenDevice> DistinctSeenDevices(std::span<const SeenDevice> devices);

/// What a prune says it did.
std::string PrunedText(std::int64_t scans, std::int64_t sightings, std::int64_t jobs);

/// One stretch of one device at an address: what the holder of an address at a time is told by.
struct AddressSpan {
    std::string site, device, address;
    std::int64_t firstSeenMs = 0, lastSeenMs = 0;
};
/// The device a job sent to `address` at `timeMs` reached: the one seen there at that time, else
/// the last one seen there before it, else the first one seen there after it (a job ahead of
/// the scan that finds the device at its new address). Empty when none ever was. `spans` may
/// hold other addresses and sites: only `site`'s at `address` count.
std::string AddressHolder(std::span<const AddressSpan> spans, const std::string& site,
                          const std::string& address, std::int64_t timeMs);

}  // namespace vantrel
