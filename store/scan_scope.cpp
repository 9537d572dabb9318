// A scan's networks as ranges of addresses, the network each device answered in, and the holder
// of an address at a time: the rules both engines record and read by.
#include "store/scan_scope.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <tuple>

namespace vantrel {
namespace {

/// Host order; false unless the text is four decimal octets and nothing else.
bool ParseDotted(std::string_view text, std::uint32_t* host) {
    std::uint32_t value = 0;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (at == end || *at != '.') return false;
            ++at;
        }
        unsigned part = 0;
        const auto [next, error] = std::from_chars(at, end, part);
        if (error != std::errc() || next == at || next - at > 3 || part > 255) return false;
        value = (value << 8) | part;
        at = next;
    }
    if (at != end) return false;
    *host = value;
    return true;
}

std::string Dotted(std::uint32_t host) {
    return std::to_string(host >> 24) + "." + std::to_string((host >> 16) & 0xFF) + "." +
           std::to_string((host >> 8) & 0xFF) + "." + std::to_string(host & 0xFF);
}

std::uint32_t MaskOf(unsigned prefix) {
    return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
}

/// The prefix of a contiguous mask, or -1.
int PrefixOf(std::uint32_t mask) {
    int prefix = 0;
    while (prefix < 32 && (mask & (0x80000000u >> prefix)) != 0) ++prefix;
    return MaskOf(static_cast<unsigned>(prefix)) == mask ? prefix : -1;
}

/// The block's text when [first, last] is one, else the range's.
std::string RangeText(std::uint32_t first, std::uint32_t last) {
    const std::uint64_t size = std::uint64_t{last} - first + 1;
    if ((size & (size - 1)) == 0) {
        unsigned prefix = 32;
        while ((std::uint64_t{1} << (32 - prefix)) < size) --prefix;
        if ((first & ~MaskOf(prefix)) == 0) return Dotted(first) + "/" + std::to_string(prefix);
    }
    return Dotted(first) + "-" + Dotted(last);
}

ScanNetwork Range(std::uint32_t first, std::uint32_t last) {
    return {first, last, RangeText(first, last)};
}

}  // namespace

bool AnyContains(std::span<const ScanNetwork> networks, const ScanNetwork& network) {
    return std::any_of(networks.begin(), networks.end(),
                       [&](const ScanNetwork& each) { return each.Contains(network); });
}

bool ComparedDevice(std::span<const ScanNetwork> searched, std::span<const ScanNetwork> current,
                    const ScanNetwork& network, bool atAnEnd) {
    // A device placed in none of the past scan's networks was seen by it only at its ends.
    if (!AnyContains(searched, network)) return atAnEnd;
    return std::any_of(current.begin(), current.end(),
                       [&](const ScanNetwork& each) { return each.Overlaps(network); });
}

bool ParseScanNetwork(std::string_view text, ScanNetwork* network) {
    const std::size_t slash = text.find('/');
    const std::size_t dash = text.find('-');
    std::uint32_t first = 0, last = 0;
    if (slash != std::string_view::npos) {
        if (!ParseDotted(text.substr(0, slash), &first)) return false;
        const std::string_view tail = text.substr(slash + 1);
        int prefix = -1;
        std::uint32_t mask = 0;
        if (ParseDotted(tail, &mask)) {
            prefix = PrefixOf(mask);
        } else {
            unsigned digits = 0;
            const auto [next, error] =
                std::from_chars(tail.data(), tail.data() + tail.size(), digits);
            if (error == std::errc() && next == tail.data() + tail.size() && !tail.empty() &&
                digits <= 32) {
                prefix = static_cast<int>(digits);
            }
        }
        if (prefix < 0) return false;
        first &= MaskOf(static_cast<unsigned>(prefix));
        last = first | ~MaskOf(static_cast<unsigned>(prefix));
    } else if (dash != std::string_view::npos) {
        if (!ParseDotted(text.substr(0, dash), &first) ||
            !ParseDotted(text.substr(dash + 1), &last) || last < first) {
            return false;
        }
    } else {
        if (!ParseDotted(text, &first)) return false;
        last = first;
    }
    *network = Range(first, last);
    return true;
}

std::vector<ScanNetwork> ScanNetworksOf(std::span<const std::string> interfaces,
                                        std::span<const std::string> targets) {
    std::vector<ScanNetwork> blocks;
    std::set<std::uint32_t> singles;
    for (const auto* list : {&interfaces, &targets}) {
        for (const std::string& text : *list) {
            ScanNetwork network;
            if (!ParseScanNetwork(text, &network)) continue;
            if (network.first == network.last && text.find('/') == std::string::npos) {
                singles.insert(network.first);
            } else {
                blocks.push_back(std::move(network));
            }
        }
    }
    for (auto at = singles.begin(); at != singles.end();) {
        const std::uint32_t first = *at;
        std::uint32_t last = first;
        for (++at; at != singles.end() && last != 0xFFFFFFFFu && *at == last + 1; ++at) last = *at;
        blocks.push_back(Range(first, last));
    }
    std::sort(blocks.begin(), blocks.end(), [](const ScanNetwork& a, const ScanNetwork& b) {
        return std::tie(a.first, a.last) < std::tie(b.first, b.last);
    });
    blocks.erase(std::unique(blocks.begin(), blocks.end(),
                             [](const ScanNetwork& a, const ScanNetwork& b) {
                                 return a.first == b.first && a.last == b.last;
                             }),
                 blocks.end());
    return blocks;
}

std::vector<ScanNetwork> SearchedNetworks(std::span<const std::string> interfaces,
                                          std::span<const std::string> targets) {
    std::vector<ScanNetwork> networks = ScanNetworksOf(interfaces, targets);
    if (networks.empty()) networks.push_back(Range(0, 0xFFFFFFFFu));
    return networks;
}

std::string NetworkTexts(std::span<const ScanNetwork> networks) {
    std::string texts;
    for (const ScanNetwork& network : networks) texts += (texts.empty() ? "" : " ") + network.text;
    return texts;
}

std::vector<std::string> SplitTexts(const std::string& joined) {
    std::vector<std::string> texts;
    for (std::size_t at = 0; at < joined.size();) {
        const std::size_t space = std::min(joined.find(' ', at), joined.size());
        if (space > at) texts.push_back(joined.substr(at, space - at));
        at = space + 1;
    }
    return texts;
}

ScanNetwork DeviceNetwork(std::span<const ScanNetwork> networks, const std::string& address,
                          const std::string& localIp) {
    std::uint32_t host = 0;
    if (!ParseDotted(address, &host)) return {};
    const auto smallestHolding = [&](std::uint32_t at) -> const ScanNetwork* {
        const ScanNetwork* best = nullptr;
        for (const ScanNetwork& network : networks) {
            if (network.first <= at && at <= network.last &&
                (best == nullptr || network.last - network.first < best->last - best->first)) {
                best = &network;
            }
        }
        return best;
    };
    if (const ScanNetwork* holding = smallestHolding(host)) return *holding;
    std::uint32_t local = 0;
    if (ParseDotted(localIp, &local)) {
        if (const ScanNetwork* holding = smallestHolding(local)) return *holding;
    }
    return Range(host, host);
}

std::vector<std::string> TargetNetworkTexts(std::span<const std::uint32_t> targetsNet) {
    std::vector<std::uint32_t> hosts;
    hosts.reserve(targetsNet.size());
    for (const std::uint32_t net : targetsNet) {
        const auto* b = reinterpret_cast<const unsigned char*>(&net);
        hosts.push_back((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                        (std::uint32_t{b[2]} << 8) | b[3]);
    }
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < hosts.size();) {
        const std::uint32_t first = hosts[i];
        std::uint32_t last = first;
        for (++i; i < hosts.size() && hosts[i] == last + 1; ++i) last = hosts[i];
        if (first == last) {
            texts.push_back(Dotted(first) + "/32");
            continue;
        }
        // A block asked whole: every address but its network and broadcast ones.
        if (first > 0 && last < 0xFFFFFFFFu) {
            const std::string block = RangeText(first - 1, last + 1);
            if (block.find('/') != std::string::npos) {
                texts.push_back(block);
                continue;
            }
        }
        texts.push_back(RangeText(first, last));
    }
    return texts;
}

std::string InterfaceNetworkText(std::uint32_t addressNet, std::uint32_t maskNet) {
    std::string texts[2];
    std::uint32_t hosts[2] = {};
    const std::uint32_t nets[2] = {addressNet, maskNet};
    for (int i = 0; i < 2; ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(&nets[i]);
        hosts[i] = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                   (std::uint32_t{b[2]} << 8) | b[3];
    }
    const int prefix = PrefixOf(hosts[1]);
    if (prefix < 0) return Dotted(hosts[0]) + "/32";
    return Dotted(hosts[0] & hosts[1]) + "/" + std::to_string(prefix);
}

std::int64_t DeviceCount(std::span<const SeenDevice> devices) {
    std::set<std::string_view> keys;
    for (const SeenDevice& device : devices) keys.insert(device.key);
    return static_cast<std::int64_t>(keys.size());
}

std::vector<SeenDevice> DistinctSeenDevices(std::span<const SeenDevice> devices) {
    std::set<
        std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>>
        seen;
    std::vector<SeenDevice> distinct;
    distinct.reserve(devices.size());
    for (const SeenDevice& device : devices) {
        if (seen.emplace(device.key, device.mac, device.address, device.name, device.type,
                         device.localIp)
                .second) {
            distinct.push_back(device);
        }
    }
    return distinct;
}

std::string PrunedText(std::int64_t scans, std::int64_t sightings, std::int64_t jobs) {
    return "removed " + std::to_string(scans) + (scans == 1 ? " scan, " : " scans, ") +
           std::to_string(sightings) + (sightings == 1 ? " sighting and " : " sightings and ") +
           std::to_string(jobs) + (jobs == 1 ? " job" : " jobs");
}

std::string AddressHolder(std::span<const AddressSpan> spans, const std::string& site,
                          const std::string& address, std::int64_t timeMs) {
    const AddressSpan* during = nullptr;
    const AddressSpan* before = nullptr;
    const AddressSpan* after = nullptr;
    for (const AddressSpan& span : spans) {
        if (span.site != site || span.address != address) continue;
        if (span.firstSeenMs <= timeMs && timeMs <= span.lastSeenMs) {
            if (during == nullptr || span.firstSeenMs > during->firstSeenMs) during = &span;
        } else if (span.lastSeenMs < timeMs) {
            if (before == nullptr || span.lastSeenMs > before->lastSeenMs) before = &span;
        } else if (after == nullptr || span.firstSeenMs < after->firstSeenMs) {
            after = &span;
        }
    }
    const AddressSpan* holder = during ? during : before ? before : after;
    return holder ? holder->device : std::string();
}

}  // namespace vantrel
