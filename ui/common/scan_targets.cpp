// The scan's unicast targets from text: pure parsing and the refusals, no socket.
#include "ui/common/scan_targets.h"

#include <cstddef>
#include <unordered_set>

#include "net/address_text.h"
#include "platform/local_addresses.h"

namespace vantrel {
namespace {

// Host order inside this file: ranges and masks are arithmetic on the first octet's end.
using HostAddress = std::uint32_t;

HostAddress ToHost(std::uint32_t net) {
    const auto* b = reinterpret_cast<const unsigned char*>(&net);
    return (HostAddress{b[0]} << 24) | (HostAddress{b[1]} << 16) | (HostAddress{b[2]} << 8) | b[3];
}

std::uint32_t ToNet(HostAddress host) {
    std::uint32_t net = 0;
    auto* b = reinterpret_cast<unsigned char*>(&net);
    b[0] = static_cast<unsigned char>(host >> 24);
    b[1] = static_cast<unsigned char>(host >> 16);
    b[2] = static_cast<unsigned char>(host >> 8);
    b[3] = static_cast<unsigned char>(host);
    return net;
}

std::string Dotted(HostAddress host) { return DottedAddress(ToNet(host)); }

bool ParseDotted(const std::string& text, HostAddress* host) {
    std::uint32_t net = 0;
    if (!ParseDottedAddress(text, &net)) return false;
    *host = ToHost(net);
    return true;
}

HostAddress MaskOf(unsigned prefix) { return prefix == 0 ? 0 : ~HostAddress{0} << (32 - prefix); }

// Why no device can have this address, or null when one can.
const char* ImpossibleReason(HostAddress host) {
    if (host == 0xFFFFFFFFu) return "the broadcast address of every network";
    if ((host >> 24) == 0) return "an address of 0.0.0.0/8 (this computer's own network)";
    if ((host >> 28) == 0xE) return "a multicast address";
    if ((host >> 28) == 0xF) return "a reserved address (240.0.0.0/4)";
    return nullptr;
}

// Why no scan request may go to this address, or null when one may: loopback too, which a
// command may name.
const char* ForbiddenReason(HostAddress host) {
    if ((host >> 24) == 127) return "a loopback address";
    return ImpossibleReason(host);
}

struct Block {
    HostAddress network;
    HostAddress broadcast;
    unsigned prefix;
};

struct Target {
    HostAddress first;
    HostAddress last;
    bool block;  // a block leaves out its own network and broadcast addresses
};

bool Refuse(const std::string& text, const std::string& why, std::string* error) {
    *error = text + ": " + why;
    return false;
}

}  // namespace

std::string ImpossibleTargetReasonHost(std::uint32_t addressHost) {
    const char* why = ImpossibleReason(addressHost);
    if (why == nullptr) return std::string();
    return Dotted(addressHost) + " is " + why + ": no device can have it";
}

std::string ImpossibleTargetReason(std::uint32_t addressNet) {
    return ImpossibleTargetReasonHost(ToHost(addressNet));
}

std::vector<LocalNetwork> ReadLocalNetworks() {
    std::vector<LocalAddressRow> rows;
    std::vector<LocalNetwork> networks;
    if (ReadLocalAddressTable(&rows) != 0) return networks;
    for (const LocalAddressRow& row : rows) networks.push_back({row.addressNet, row.maskNet});
    return networks;
}

std::vector<std::string> SplitTargetLine(const std::string& line) {
    std::vector<std::string> targets;
    std::string current;
    for (const char c : line) {
        if (c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r') {
            if (!current.empty()) targets.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) targets.push_back(current);
    return targets;
}

bool ParseScanTargets(const std::vector<std::string>& texts,
                      const std::vector<LocalNetwork>& localNetworks,
                      std::vector<std::uint32_t>* addressesNet, std::string* error) {
    addressesNet->clear();
    std::vector<Target> targets;
    std::vector<Block> blocks;
    for (const std::string& text : texts) {
        const std::size_t slash = text.find('/');
        const std::size_t dash = text.find('-');
        HostAddress first = 0, last = 0;
        if (slash != std::string::npos) {
            const std::string digits = text.substr(slash + 1);
            if (!ParseDotted(text.substr(0, slash), &first) || digits.empty() ||
                digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(digits) > 32) {
                return Refuse(text, "not an address block (A.B.C.D/N)", error);
            }
            const auto prefix = static_cast<unsigned>(std::stoul(digits));
            if (prefix < 16) {
                return Refuse(text, "a block larger than /16 (65,536 addresses) is too many to ask",
                              error);
            }
            const HostAddress network = first & MaskOf(prefix);
            const HostAddress broadcast = network | ~MaskOf(prefix);
            // A block is no larger than its /8, so one address tells for the whole of it.
            if (const char* why = ForbiddenReason(broadcast)) {
                return Refuse(text, std::string("holds ") + why, error);
            }
            blocks.push_back({network, broadcast, prefix});
            targets.push_back({network, broadcast, true});
        } else if (dash != std::string::npos) {
            if (!ParseDotted(text.substr(0, dash), &first) ||
                !ParseDotted(text.substr(dash + 1), &last)) {
                return Refuse(text, "not an address range (A.B.C.D-E.F.G.H)", error);
            }
            if (last < first) return Refuse(text, "the range ends before it starts", error);
            if (last - first >= MAX_TARGET_ADDRESSES) {
                return Refuse(
                    text, "a range larger than a /16 (65,536 addresses) is too many to ask", error);
            }
            for (const HostAddress end : {first, last}) {
                if (const char* why = ForbiddenReason(end)) {
                    return Refuse(text, Dotted(end) + " is " + why, error);
                }
            }
            // The ends may lie on both sides of a forbidden /8 or /4; class E follows
            // multicast, so a range reaching it has crossed multicast first.
            for (const HostAddress edge : {0x7F000000u, 0xE0000000u}) {
                if (first < edge && last >= edge) {
                    return Refuse(text, "crosses " + Dotted(edge) + ", " + ForbiddenReason(edge),
                                  error);
                }
            }
            targets.push_back({first, last, false});
        } else {
            if (!ParseDotted(text, &first)) {
                return Refuse(text, "not an IPv4 address, block (A.B.C.D/N) or range (A-B)", error);
            }
            if (const char* why = ForbiddenReason(first)) return Refuse(text, why, error);
            targets.push_back({first, first, false});
        }
    }

    // Broadcast addresses: a request to one reaches every device of that subnet, which is the
    // broadcast search's job, and on a subnet of its own it would be a broadcast storm by hand.
    std::unordered_set<HostAddress> broadcasts;
    for (const LocalNetwork& local : localNetworks) {
        const HostAddress mask = ToHost(local.maskNet);
        if (mask >= MaskOf(31)) continue;  // /31 and /32 have no broadcast address
        broadcasts.insert(ToHost(local.addressNet) | ~mask);
    }
    for (const Block& block : blocks) {
        if (block.prefix <= 30) broadcasts.insert(block.broadcast);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const Target& target = targets[i];
        if (target.block) continue;
        for (const HostAddress end : {target.first, target.last}) {
            if (broadcasts.count(end) != 0) {
                return Refuse(texts[i],
                              Dotted(end) +
                                  " is the broadcast address of a network; the scan's "
                                  "broadcast already asks it",
                              error);
            }
        }
    }

    // One scan asks a /16's worth at the most, repeats counted, and that is known before any
    // address is walked: a line of many blocks would otherwise hold the window while it is
    // read, and then keep the scan asking for hours.
    std::uint64_t asked = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const Target& target = targets[i];
        const std::uint64_t size = std::uint64_t{target.last} - target.first + 1;
        asked += target.block && size >= 4 ? size - 2 : size;
        if (asked > MAX_TARGET_ADDRESSES) {
            return Refuse(texts[i],
                          "with the targets before it, more than 65,536 addresses are too many to "
                          "ask in one scan",
                          error);
        }
    }

    std::unordered_set<HostAddress> seen;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const Target& target = targets[i];
        bool asksAny = false;
        for (HostAddress host = target.first;; ++host) {
            const bool edge = target.block && (target.last - target.first) >= 3 &&
                              (host == target.first || host == target.last);
            if (!edge && broadcasts.count(host) == 0) {
                asksAny = true;
                if (seen.insert(host).second) addressesNet->push_back(ToNet(host));
            }
            if (host == target.last) break;
        }
        // A /32 on a local broadcast address, say: a target that asks nobody is a mistake, not
        // an empty success.
        if (!asksAny) {
            addressesNet->clear();
            return Refuse(texts[i],
                          "leaves no address to ask: a network's broadcast address, which the "
                          "scan's broadcast already asks",
                          error);
        }
    }
    return true;
}

}  // namespace vantrel
