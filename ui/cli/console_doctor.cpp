// The doctor's checks: pure functions over what was read, and their printing.
#include "ui/cli/console_doctor.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>
#include <tuple>

#include "net/address_text.h"
#include "net/management_packets.h"
#include "net/usable_interfaces.h"
#include "ui/common/device_rows.h"
#include "ui/common/row_export.h"
#include "upload/firmware_uploader.h"

namespace vantrel {
namespace {

using nlohmann::json;

// A reply takes a whole receive buffer of the network driver, 2 KiB on most Ethernet cards, and
// the socket's bookkeeping on top; the kernel charges both to the socket's receive buffer.
constexpr int BYTES_PER_BUFFERED_REPLY = 2304;

int PrefixLength(std::uint32_t maskNet) { return __builtin_popcount(maskNet); }

// Only a whole number of MiB is shown as MiB; anything else is shown in KiB, rounded down. 4194304
// gives "4 MiB", 1572864 gives "1536 KiB" and 425984 gives "416 KiB".
std::string SizeText(long long bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) {
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    }
    return std::to_string(bytes / 1024) + " KiB";
}

// The separator goes in only once the text has content, so an empty list gives an empty string and
// there is no separator to trim at either end.
std::string Joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

/// The interfaces with a usable address, each once, in the table's order.
std::vector<std::string> ScanInterfaces(const DoctorFacts& facts) {
    std::vector<std::string> names;
    for (const LocalAddressRow& row : facts.addresses) {
        // An interface with several usable addresses is listed once, as its rp_filter setting and
        // the firewall's interface matches go by name: a repeat would print the same check twice.
        if (IsUsableLocalAddress(row) &&
            std::find(names.begin(), names.end(), row.ifName) == names.end()) {
            names.push_back(row.ifName);
        }
    }
    return names;
}

// ---- The routing table -------------------------------------------------------------------

struct Route {
    std::string ifName;
    // The three addresses stay in network order, as the table gives them, so they can be compared
    // with htonl constants and passed to DottedAddress unconverted.
    std::uint32_t destinationNet;
    std::uint32_t gatewayNet;
    std::uint32_t maskNet;
    // The lower metric wins when two routes have the same destination and mask.
    unsigned metric;
};

// /proc/net/route prints each address as the hex of its 32 bits as they lie in memory, so the
// parsed number is the address in network order on any host.
std::vector<Route> ParseRouteTable(const std::string& text) {
    // A route that isn't up carries nothing, and a reject route refuses what it matches, so
    // neither may count as a way out or back.
    constexpr unsigned RTF_UP_FLAG = 0x0001;
    constexpr unsigned RTF_REJECT_FLAG = 0x0200;
    std::vector<Route> routes;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the headings
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string ifName, destination, gateway, flags, refCount, use, metric, mask;
        // The columns are read by position, and refCount and use only to get past them to metric
        // and mask. A line with fewer than eight fields is skipped, not treated as an error.
        if (!(fields >> ifName >> destination >> gateway >> flags >> refCount >> use >> metric >>
              mask)) {
            continue;
        }
        // std::stoul throws on text that is no number; the catch is inside the loop so that one
        // bad line costs only its own route. The metric is decimal, unlike the hex flags and
        // addresses.
        try {
            const unsigned flagBits = static_cast<unsigned>(std::stoul(flags, nullptr, 16));
            if ((flagBits & RTF_UP_FLAG) == 0 || (flagBits & RTF_REJECT_FLAG) != 0) continue;
            routes.push_back({ifName,
                              static_cast<std::uint32_t>(std::stoul(destination, nullptr, 16)),
                              static_cast<std::uint32_t>(std::stoul(gateway, nullptr, 16)),
                              static_cast<std::uint32_t>(std::stoul(mask, nullptr, 16)),
                              static_cast<unsigned>(std::stoul(metric))});
        } catch (const std::exception&) {
            continue;
        }
    }
    return routes;
}

/// Where traffic to a network no route names leaves: the default route, or the pair of /1
/// routes a VPN lays over it.
struct OutsidePath {
    bool exists = false;
    std::string ifName;
    std::uint32_t gatewayNet = 0;
    bool overridden = false;  // by 0.0.0.0/1 and 128.0.0.0/1
    // The default route's own path, kept apart so that a message can name both it and the path
    // laid over it. Empty when only the two /1 routes exist.
    std::string defaultIfName;
    std::uint32_t defaultGatewayNet = 0;
};

// Picks the default route with the lowest metric, then lets a complete pair of /1 routes take its
// place, since the longer prefix wins whatever the metric. With defaults by eth0 (metric 100) and
// wlan0 (600) the result is eth0; add both halves on tun0 and it is tun0, with eth0 kept as the
// default. The names are copied, so the result outlives the route list it was found in.
OutsidePath FindOutsidePath(const std::vector<Route>& routes) {
    OutsidePath path;
    const Route* best = nullptr;
    const Route* lowHalf = nullptr;
    const Route* highHalf = nullptr;
    const std::uint32_t halfMaskNet = htonl(0x80000000u);
    for (const Route& route : routes) {
        // The strict comparison keeps the first route listed when metrics are equal.
        if (route.maskNet == 0 && (best == nullptr || route.metric < best->metric)) best = &route;
        if (route.maskNet == halfMaskNet && route.destinationNet == 0) lowHalf = &route;
        if (route.maskNet == halfMaskNet && route.destinationNet == halfMaskNet) highHalf = &route;
    }
    if (best != nullptr) {
        path.exists = true;
        path.ifName = path.defaultIfName = best->ifName;
        path.gatewayNet = path.defaultGatewayNet = best->gatewayNet;
    }
    // Both halves are needed: one /1 route covers only half of the addresses, and the rest would
    // still take the default route.
    if (lowHalf != nullptr && highHalf != nullptr) {
        path.exists = true;
        path.overridden = true;
        path.ifName = lowHalf->ifName;
        path.gatewayNet = lowHalf->gatewayNet;
    }
    return path;
}

// A zero gateway means the network is reached directly on the link, as with many tunnels, so only
// the device is named.
std::string PathText(const std::string& ifName, std::uint32_t gatewayNet) {
    return gatewayNet != 0 ? "via " + DottedAddress(gatewayNet) + " dev " + ifName
                           : "dev " + ifName;
}

// ---- rp_filter -----------------------------------------------------------------------------

/// -1 when the text is no value.
int RpFilterValue(const std::map<std::string, std::string>& values, const std::string& name) {
    const auto found = values.find(name);
    if (found == values.end()) return -1;
    try {
        // std::stoi ignores what follows the digits, so a value read with its newline still
        // parses: "1\n" gives 1. Numbers outside 0 to 2 become -1, like a missing entry, and the
        // caller reports them as unreadable.
        const int value = std::stoi(found->second);
        return value >= 0 && value <= 2 ? value : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

/// sysctl writes an interface name's dots as slashes (eth0.100 is eth0/100).
std::string SysctlKey(const std::string& name) {
    std::string key = name;
    std::replace(key.begin(), key.end(), '.', '/');
    return "net.ipv4.conf." + key + ".rp_filter";
}

// ---- nftables --------------------------------------------------------------------------------

enum class Tri { No, Yes, Maybe };

// No outweighs Maybe: one condition that surely fails settles the rule, however many others can't
// be judged. Yes needs both sides to be Yes.
Tri And(Tri a, Tri b) {
    if (a == Tri::No || b == Tri::No) return Tri::No;
    if (a == Tri::Maybe || b == Tri::Maybe) return Tri::Maybe;
    return Tri::Yes;
}

// The opposite of an unknown is still unknown, so Maybe stays Maybe. Turning it into Yes or No
// would make a guess look like a finding.
Tri Not(Tri t) { return t == Tri::Yes ? Tri::No : t == Tri::No ? Tri::Yes : Tri::Maybe; }

/// A device's reply as the input rules see it.
struct Probe {
    // With no name, conditions on the interface can't be judged and come out as Maybe.
    std::string ifName;  // empty: any
    std::uint16_t sourcePort = MANAGEMENT_PORT;
    std::uint16_t destinationPort = MANAGEMENT_PORT;
};

// Chains and sets are named only within their family and table, so the same name in another table
// is another object. The ordering over all three parts lets the key index the maps of Ruleset.
struct ChainKey {
    std::string family, table, name;
    bool operator<(const ChainKey& o) const {
        return std::tie(family, table, name) < std::tie(o.family, o.table, o.name);
    }
};

struct Ruleset {
    std::map<ChainKey, json> chains;
    // Each vector keeps the order of nft's listing. The evaluator relies on it, because an earlier
    // rule can decide before a later one is reached.
    std::map<ChainKey, std::vector<json>> rules;
    std::map<ChainKey, json> sets;  // keyed by set name
};

/// What a probe's field holds: a port, a protocol name, a state, an interface name; or nothing
/// known about it.
struct Field {
    // When both flags are false the field exists but its value can't be told, and a match on it is
    // Maybe. A protocol mismatch is firmer: that match is No.
    bool known = false;
    bool protocolMismatch = false;  // the expression reads a header the probe doesn't have
    // -1 when the field has no numeric form; comparisons with a number are made only when this is
    // 0 or more.
    long long number = -1;
    std::vector<std::string> names;  // equivalent spellings ("udp", "17")
};

// Turns the left side of a match into the value the probe has there. `udp dport` gives the
// destination port, `ip saddr` stays unknown because it depends on the device, and `tcp dport` is
// a mismatch because a UDP reply has no TCP header.
Field ProbeField(const json& left, const Probe& probe) {
    Field field;
    if (!left.is_object()) return field;
    if (left.contains("payload")) {
        const json& payload = left["payload"];
        const std::string protocol = payload.value("protocol", "");
        const std::string name = payload.value("field", "");
        // "th" is the transport header whichever protocol carries it, so its ports are the probe's
        // UDP ports too.
        if (protocol == "udp" || protocol == "th") {
            if (name == "dport") field = {true, false, probe.destinationPort, {}};
            if (name == "sport") field = {true, false, probe.sourcePort, {}};
            return field;
        }
        if (protocol == "ip") {
            if (name == "protocol") field = {true, false, 17, {"udp"}};
            return field;  // addresses depend on the device
        }
        // Only the headers listed here count as surely absent. Any other protocol leaves the field
        // unknown, so its match becomes Maybe, not No.
        static const std::set<std::string> OTHER_HEADERS = {
            "tcp", "sctp", "dccp", "icmp", "ip6", "icmpv6", "esp", "ah", "comp", "udplite", "igmp"};
        if (OTHER_HEADERS.count(protocol) != 0) field.protocolMismatch = true;
        return field;
    }
    if (left.contains("meta")) {
        const std::string key = left["meta"].value("key", "");
        // A ruleset may give these values as numbers or as words, so both spellings are kept: 17
        // and "udp" must match alike.
        if (key == "l4proto") return {true, false, 17, {"udp"}};
        if (key == "nfproto") return {true, false, 2, {"ipv4"}};
        if (key == "protocol") return {true, false, 0x0800, {"ip"}};
        // An interface has only its name here and no index, so the number stays -1. The probe for
        // any interface falls through and leaves the field unknown.
        if ((key == "iifname" || key == "iif") && !probe.ifName.empty()) {
            return {true, false, -1, {probe.ifName}};
        }
        return field;
    }
    // Only the state key is known; other conntrack keys stay unknown. Because the state is "new",
    // the common rule `ct state established,related accept` is No for the probe and can't be what
    // lets a reply in.
    if (left.contains("ct") && left["ct"].value("key", "") == "state") {
        // No connection knows a reply to a broadcast, or an acknowledgement from a new address.
        return {true, false, -1, {"new"}};
    }
    return field;
}

// A trailing * makes the pattern a prefix: "eth*" compares three characters and matches eth0 but
// not wlan0. A name shorter than the prefix doesn't match, and "*" alone matches every name.
bool NameMatches(const std::string& pattern, const std::string& name) {
    if (!pattern.empty() && pattern.back() == '*') {
        return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    }
    return pattern == name;
}

// Declared ahead because the two functions call each other: an element may itself be a set, or
// name one.
Tri ElementMatches(const json& element, const Field& field, const Ruleset& ruleset,
                   const std::string& family, const std::string& table, int depth);

// A three-valued "or": the first Yes settles it, a Maybe outlasts any number of No, and an empty
// list is No.
Tri AnyElementMatches(const json& elements, const Field& field, const Ruleset& ruleset,
                      const std::string& family, const std::string& table, int depth) {
    Tri result = Tri::No;
    for (const json& element : elements) {
        // nft wraps an element that carries extras, such as a timeout, in an "elem" object with
        // the value under "val". The conditional yields a temporary json, and binding it to the
        // const reference keeps it alive for this pass of the loop.
        const json& value = element.is_object() && element.contains("elem")
                                ? element["elem"].value("val", json())
                                : element;
        const Tri t = ElementMatches(value, field, ruleset, family, table, depth);
        if (t == Tri::Yes) return Tri::Yes;
        if (t == Tri::Maybe) result = Tri::Maybe;
    }
    return result;
}

// Compares one right-hand value of a match with the probe's field. The value may be a number, a
// text, a reference to a named set (@name), a list, an anonymous set or a range; lists and sets go
// back through AnyElementMatches. A form not handled here, such as an address prefix, is Maybe.
Tri ElementMatches(const json& element, const Field& field, const Ruleset& ruleset,
                   const std::string& family, const std::string& table, int depth) {
    // Each step into a list or set adds one to the depth, so sets that refer to each other end in
    // Maybe instead of recursing without end.
    if (depth > 8) return Tri::Maybe;
    if (element.is_number_integer()) {
        return field.number >= 0 && element.get<long long>() == field.number ? Tri::Yes : Tri::No;
    }
    if (element.is_string()) {
        const std::string text = element.get<std::string>();
        if (!text.empty() && text[0] == '@') {
            // A set reference is looked up in the rule's own family and table. A set that isn't
            // found or lists no elements gives Maybe, not No.
            const auto set = ruleset.sets.find({family, table, text.substr(1)});
            if (set == ruleset.sets.end() || !set->second.contains("elem")) return Tri::Maybe;
            return AnyElementMatches(set->second["elem"], field, ruleset, family, table, depth + 1);
        }
        // A number may arrive as text, so a text of digits alone is compared by value when the
        // field has a number. Other text goes on to the name comparison.
        if (field.number >= 0 && !text.empty() &&
            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::stoll(text) == field.number ? Tri::Yes : Tri::No;
        }
        if (field.names.empty()) return Tri::Maybe;  // a service name against a port
        for (const std::string& name : field.names) {
            if (NameMatches(text, name)) return Tri::Yes;
        }
        return Tri::No;
    }
    if (element.is_array()) {
        return AnyElementMatches(element, field, ruleset, family, table, depth + 1);
    }
    if (element.is_object()) {
        if (element.contains("set")) {
            return AnyElementMatches(element["set"], field, ruleset, family, table, depth + 1);
        }
        // Both ends belong to the range: 17000-18000 holds for port 17784, and so would
        // 17784-17784. A range with other than integer ends, or against a field with no number,
        // falls through to Maybe.
        if (element.contains("range") && element["range"].is_array() &&
            element["range"].size() == 2 && element["range"][0].is_number_integer() &&
            element["range"][1].is_number_integer() && field.number >= 0) {
            return element["range"][0].get<long long>() <= field.number &&
                           field.number <= element["range"][1].get<long long>()
                       ? Tri::Yes
                       : Tri::No;
        }
    }
    return Tri::Maybe;
}

// Judges one match statement: the left side becomes the probe's field, the right side is compared
// with it, and the operator decides how to read the result. `iifname != "lo"` for a probe on eth0
// finds "lo" not contained and, negated, gives Yes.
Tri EvaluateMatch(const json& match, const Probe& probe, const Ruleset& ruleset,
                  const std::string& family, const std::string& table) {
    const Field field = ProbeField(match.value("left", json()), probe);
    // Must come before the test of known, which is false for a mismatch too. It also covers "!=":
    // `tcp dport != 22` doesn't match a UDP packet, so negating the comparison would be wrong.
    if (field.protocolMismatch) return Tri::No;
    if (!field.known) return Tri::Maybe;
    const std::string op = match.value("op", "==");
    const json& right = match.contains("right") ? match["right"] : json();
    // Ordering needs a number on both sides. Without that the code goes on to the containment
    // test, and an ordering operator then ends in Maybe at the bottom.
    if ((op == "<" || op == ">" || op == "<=" || op == ">=") && right.is_number_integer() &&
        field.number >= 0) {
        const long long bound = right.get<long long>();
        const bool holds = op == "<"    ? field.number < bound
                           : op == ">"  ? field.number > bound
                           : op == "<=" ? field.number <= bound
                                        : field.number >= bound;
        return holds ? Tri::Yes : Tri::No;
    }
    const Tri contained = ElementMatches(right, field, ruleset, family, table, 0);
    if (op == "==" || op == "in") return contained;
    if (op == "!=") return Not(contained);
    return Tri::Maybe;
}

// None stands for a statement that decides nothing, such as a counter or a log; Unknown for one
// whose outcome is decided outside the rules.
enum class Verdict { None, Accept, Drop, Return, Jump, Goto, Unknown };

struct RuleVerdict {
    Verdict verdict = Verdict::None;
    std::string target;  // of a jump or goto
};

// nft writes a plain verdict as an object with a null value, {"accept": null}, so the presence of
// the key is tested and not its value. Reject counts as Drop: the sender is told, but the reply
// still doesn't reach the socket.
RuleVerdict ReadVerdict(const json& statement) {
    if (!statement.is_object()) return {};
    if (statement.contains("accept")) return {Verdict::Accept, ""};
    if (statement.contains("drop") || statement.contains("reject")) return {Verdict::Drop, ""};
    if (statement.contains("return")) return {Verdict::Return, ""};
    if (statement.contains("jump") && statement["jump"].is_object()) {
        return {Verdict::Jump, statement["jump"].value("target", "")};
    }
    if (statement.contains("goto") && statement["goto"].is_object()) {
        return {Verdict::Goto, statement["goto"].value("target", "")};
    }
    if (statement.contains("queue")) return {Verdict::Unknown, ""};
    return {};
}

// Keeps the order in which texts were first added. The same rule is met once for each probed
// interface and should be named once in the message.
void AddOnce(std::vector<std::string>* list, const std::string& text) {
    if (std::find(list->begin(), list->end(), text) == list->end()) list->push_back(text);
}

/// Where a reply can end in a chain, over every way the rules the doctor can't judge (a
/// device's address, a rate limit, an iptables match) may go.
struct Ends {
    // Several of these can hold together: one unjudged condition before a drop leaves both the
    // drop and whatever the later rules do possible.
    bool accept = false;
    bool drop = false;
    bool returns = false;                // leaves the chain to its caller, or to the policy
    bool continues = false;              // (a verdict's) the rule after it is reached
    std::vector<std::string> dropWhere;  // the rules that drop
    std::vector<std::string> depending;  // the rules whose conditions can't be judged

    // Leaves returns and continues alone, because what a called chain's return means depends on
    // how it was called. Apply and EvaluateRule carry them over themselves.
    void Merge(const Ends& other) {
        accept = accept || other.accept;
        drop = drop || other.drop;
        for (const std::string& where : other.dropWhere) AddOnce(&dropWhere, where);
        for (const std::string& where : other.depending) AddOnce(&depending, where);
    }
};

std::string ChainText(const ChainKey& key) {
    return "table " + key.family + " " + key.table + " chain " + key.name;
}

class ChainEvaluator {
  public:
    // Ruleset and probe are held by reference and must outlive the evaluator. Use one evaluator
    // for one probe, since its stored results hold only for that probe's interface and ports.
    ChainEvaluator(const Ruleset& ruleset, const Probe& probe)
        : m_ruleset(ruleset), m_probe(probe) {}

    // Walks the rules in order and gathers every end a reply may meet, stopping at the first rule
    // that surely lets nothing past. Reaching the last rule's end, or finding no rules at all,
    // counts as returning. Results are stored because several rules may jump to the same chain.
    Ends Evaluate(const ChainKey& key, int depth) {
        const auto known = m_done.find(key);
        if (known != m_done.end()) return known->second;
        Ends ends;
        // nft refuses loops; a jump chain this deep decides nothing the doctor can tell.
        if (depth > 16) {
            // This cut-off result isn't stored in m_done: it comes from the depth and not from the
            // chain, which may still be reached by a shorter way.
            ends.returns = true;
            return ends;
        }
        const auto rules = m_ruleset.rules.find(key);
        if (rules != m_ruleset.rules.end()) {
            for (const json& rule : rules->second) {
                if (!EvaluateRule(key, rule, depth, &ends)) {
                    m_done[key] = ends;
                    return ends;
                }
            }
        }
        ends.returns = true;
        m_done[key] = ends;
        return ends;
    }

  private:
    /// Adds the rule's ends; false when no reply gets past it.
    bool EvaluateRule(const ChainKey& key, const json& rule, int depth, Ends* ends) {
        if (!rule.contains("expr") || !rule["expr"].is_array()) return true;
        const std::string where =
            ChainText(key) + " rule handle " + std::to_string(rule.value("handle", 0));
        // Starts as Yes because a rule without conditions applies to every packet.
        Tri matches = Tri::Yes;
        // A rule's verdicts with the condition of each: its own, or a verdict map's entries.
        std::vector<std::pair<Tri, RuleVerdict>> verdicts;
        for (const json& statement : rule["expr"]) {
            if (!statement.is_object()) continue;
            if (statement.contains("match")) {
                matches = And(matches, EvaluateMatch(statement["match"], m_probe, m_ruleset,
                                                     key.family, key.table));
            } else if (statement.contains("vmap")) {
                const json& vmap = statement["vmap"];
                // Each entry of a verdict map pairs a key with a verdict, and each gets its own
                // condition. On the management port 17784, `udp dport vmap { 22 : drop, 17784 :
                // accept }` gives No for the drop and Yes for the accept.
                const Field field = ProbeField(vmap.value("key", json()), m_probe);
                const json& data = vmap.value("data", json());
                const json entries =
                    data.is_object() ? data.value("set", json::array()) : json::array();
                for (const json& entry : entries) {
                    if (!entry.is_array() || entry.size() != 2) continue;
                    const Tri hit = field.protocolMismatch ? Tri::No
                                    : field.known ? ElementMatches(entry[0], field, m_ruleset,
                                                                   key.family, key.table, 0)
                                                  : Tri::Maybe;
                    verdicts.push_back({hit, ReadVerdict(entry[1])});
                }
            } else if (statement.contains("limit") || statement.contains("quota") ||
                       statement.contains("xt")) {
                // These depend on traffic counts or on an extension's own logic, so they can hold
                // or not. They weaken the rule to Maybe and never rule it out.
                matches = And(matches, Tri::Maybe);
            } else if (const RuleVerdict verdict = ReadVerdict(statement);
                       verdict.verdict != Verdict::None) {
                verdicts.push_back({Tri::Yes, verdict});
            }
            // A condition that surely fails ends the rule: nothing after it in the rule takes
            // effect, and the reply goes on to the next rule.
            if (matches == Tri::No) return true;
        }
        bool passes = true;
        for (const auto& [hit, verdict] : verdicts) {
            const Tri applies = And(matches, hit);
            if (applies == Tri::No) continue;
            if (applies == Tri::Maybe) AddOnce(&ends->depending, where);
            const Ends reached = Apply(key, verdict, where, depth);
            ends->Merge(reached);
            // Merge leaves returns out, so it is carried over here. By now Apply has already
            // turned a jump's return into continues, so only a return from this chain itself is
            // left.
            ends->returns = ends->returns || reached.returns;
            // The reply is held back only by a verdict that surely applies and doesn't come back,
            // such as an accept, a drop, or a jump to a chain that always decides.
            if (applies == Tri::Yes && !reached.continues) passes = false;
            if (applies == Tri::Yes) break;
        }
        return passes;
    }

    // Gives the ends of one verdict as if it applied for certain; EvaluateRule weighs it with the
    // rule's condition.
    Ends Apply(const ChainKey& key, const RuleVerdict& verdict, const std::string& where,
               int depth) {
        Ends ends;
        switch (verdict.verdict) {
            case Verdict::Accept:
                ends.accept = true;
                break;
            case Verdict::Drop:
                ends.drop = true;
                ends.dropWhere.push_back(where);
                break;
            case Verdict::Return:
                ends.returns = true;
                break;
            case Verdict::Jump:
            case Verdict::Goto: {
                // A jump or goto stays inside its own table, so only the chain name changes. One
                // level is added for the limit in Evaluate.
                const Ends sub = Evaluate({key.family, key.table, verdict.target}, depth + 1);
                ends.Merge(sub);
                // A jump's chain returns to the next rule; a goto's to this chain's caller.
                if (verdict.verdict == Verdict::Jump)
                    ends.continues = sub.returns;
                else
                    ends.returns = sub.returns;
                break;
            }
            case Verdict::Unknown:  // a user-space program decides
                // Both ends are possible, so the chain is reported as one that may drop the reply,
                // not as one that does.
                ends.accept = ends.drop = true;
                ends.dropWhere.push_back(where);
                break;
            // Reached only from a verdict map entry whose verdict isn't one of those read, since
            // EvaluateRule doesn't store a plain statement without a verdict.
            case Verdict::None:
                ends.continues = true;
                break;
        }
        return ends;
    }

    const Ruleset& m_ruleset;
    const Probe& m_probe;
    // Ends of the chains already judged, for this evaluator's probe only.
    std::map<ChainKey, Ends> m_done;
};

/// A base chain the reply passes through: IPv4 prerouting and input, and the interface's
/// ingress.
bool SeesInboundReply(const json& chain, const Probe& probe) {
    const std::string family = chain.value("family", "");
    const std::string hook = chain.value("hook", "");
    if ((family == "ip" || family == "inet") && (hook == "prerouting" || hook == "input")) {
        return true;
    }
    if (family == "netdev" && hook == "ingress") {
        // The device is compared only when it is a single name. In any other form the chain counts
        // as seeing the reply, so a possible drop is still looked for.
        const json device = chain.value("dev", json());
        return probe.ifName.empty() || !device.is_string() || device == probe.ifName;
    }
    return false;
}

/// The command that lets the replies in, in the language of the tool that made the rules.
std::string FirewallFix(const Ruleset& ruleset, const ChainKey& base) {
    // The order matters: a firewall manager owns the rules it wrote, so its own command is offered
    // before a plain nft one. The name of the dropping chain's table shows firewalld, and a chain
    // named "ufw-..." anywhere in the ruleset shows ufw.
    if (base.table == "firewalld") {
        return "sudo firewall-cmd --permanent --add-port=17784/udp && sudo firewall-cmd --reload";
    }
    for (const auto& [key, chain] : ruleset.chains) {
        if (key.name.rfind("ufw-", 0) == 0) return "sudo ufw allow 17784/udp";
    }
    // `insert` puts the rule at the head of the chain; one added at the end would come after the
    // rule that drops.
    return "sudo nft insert rule " + base.family + " " + base.table + " " + base.name +
           " udp dport 17784 accept";
}

}  // namespace

DoctorCheck CheckInterfaces(const DoctorFacts& facts) {
    DoctorCheck check{"interfaces", DoctorStatus::Ok, "", ""};
    // A table that couldn't be read is reported apart from one that was read but holds no usable
    // address, as the remedies differ.
    if (!facts.addressTableRead) {
        check.status = DoctorStatus::Fail;
        check.found = "the address table can't be read: a scan can't start";
        return check;
    }
    std::vector<std::string> workers, skipped;
    // inet_addr returns network order, the order of the row's address, so the two compare
    // directly.
    static const std::uint32_t loopbackNet = inet_addr("127.0.0.1");
    for (const LocalAddressRow& row : facts.addresses) {
        const std::string address =
            DottedAddress(row.addressNet) + "/" + std::to_string(PrefixLength(row.maskNet));
        if (IsUsableLocalAddress(row)) {
            workers.push_back(address + " on " + row.ifName);
        } else {
            // IsUsableLocalAddress gives only yes or no, so the reason is worked out here from the
            // address; the last text takes every row that is neither loopback nor without an
            // address.
            const char* why = row.addressNet == loopbackNet ? "loopback"
                              : row.addressNet == 0         ? "no address"
                                                            : "secondary: its subnet's worker";
            skipped.push_back(DottedAddress(row.addressNet) + " on " + row.ifName + " (" + why +
                              ")");
        }
    }
    if (workers.empty()) {
        check.status = DoctorStatus::Fail;
        check.found = "no interface has an IPv4 address a scan can use";
        if (!skipped.empty()) check.found += " (skipped: " + Joined(skipped, ", ") + ")";
        check.found += ": a scan finds nothing";
        check.fix = "connect the cable or Wi-Fi, or: sudo ip addr add 192.168.1.250/24 dev IFACE";
        return check;
    }
    check.found = std::to_string(workers.size()) +
                  (workers.size() == 1 ? " scan worker: " : " scan workers: ") +
                  Joined(workers, ", ");
    if (!skipped.empty()) check.found += "; skipped " + Joined(skipped, ", ");
    return check;
}

// Judges each scan interface by its reverse path filter together with the way out to foreign
// networks, since the same setting can pass or drop a reply depending on that route.
std::vector<DoctorCheck> CheckReversePathFilter(const DoctorFacts& facts) {
    std::vector<DoctorCheck> checks;
    const OutsidePath outside = FindOutsidePath(ParseRouteTable(facts.routeTable));
    const int all = RpFilterValue(facts.rpFilter, "all");
    for (const std::string& ifName : ScanInterfaces(facts)) {
        DoctorCheck check{"rp_filter " + ifName, DoctorStatus::Ok, "", ""};
        const int own = RpFilterValue(facts.rpFilter, ifName);
        // Either value may be the one that counts, so if one is unreadable the effective mode
        // can't be told.
        if (all < 0 || own < 0) {
            check.status = DoctorStatus::Warn;
            check.found = "net.ipv4.conf." + std::string(all < 0 ? "all" : ifName) +
                          ".rp_filter can't be read";
            check.fix = "sysctl " + SysctlKey("all") + " " + SysctlKey(ifName);
            checks.push_back(check);
            continue;
        }
        // The kernel applies the higher of the two values. With all 0 and eth0 1 the filter is
        // strict; with all 2 and eth0 1 it is loose, which is why the loose fix needs to set only
        // "all".
        const int effective = std::max(all, own);
        const std::string values =
            " (all " + std::to_string(all) + ", " + ifName + " " + std::to_string(own) + ")";
        // The fix keeps what filtering it can: loose mode passes every source a route leads
        // back to, which a default route does for all; without one only 0 lets them in.
        std::vector<std::string> keys;
        // Because the higher value counts, every key above 0 must be cleared to switch the filter
        // off: all 1 and eth0 2 need both. If both are 0 the list is empty, but then no fix is
        // shown.
        if (all > 0) keys.push_back(SysctlKey("all") + "=0");
        if (own > 0) keys.push_back(SysctlKey(ifName) + "=0");
        const std::string offFix = "sudo sysctl -w " + Joined(keys, " ");
        const std::string looseFix = "sudo sysctl -w " + SysctlKey("all") + "=2";
        if (effective == 0) {
            check.found = "off" + values + ": replies from devices in any subnet come in";
        } else if (effective == 2) {
            if (outside.exists) {
                check.found = "loose" + values +
                              ": replies from foreign subnets come in, a route leads back to them";
            } else {
                check.status = DoctorStatus::Fail;
                check.found = "loose" + values +
                              " and no default route: the kernel drops replies from devices in "
                              "foreign subnets (a factory address), no route leads back to them";
                check.fix = offFix;
            }
        } else if (outside.exists && outside.ifName == ifName) {
            check.status = DoctorStatus::Warn;
            check.found = "strict" + values +
                          ": replies from devices in foreign subnets come in only while the "
                          "route to other networks leaves by " +
                          ifName;
            check.fix = looseFix;
        } else {
            check.status = DoctorStatus::Fail;
            check.found = "strict" + values +
                          ": the kernel drops replies from devices in foreign subnets (a factory "
                          "address): " +
                          (outside.exists ? "the route back to them leaves by " + outside.ifName
                                          : std::string("no route leads back to them"));
            // Loose mode helps only where some route leads back to the source. Without an outside
            // path the filter has to be off.
            check.fix = outside.exists ? looseFix : offFix;
        }
        checks.push_back(check);
    }
    return checks;
}

DoctorCheck CheckFirewall(const DoctorFacts& facts) {
    DoctorCheck check{"firewall", DoctorStatus::Ok, "", ""};
    // Each case that returns here is a warning: the rules weren't seen, so neither a pass nor a
    // drop can be claimed.
    switch (facts.firewall) {
        case FirewallReading::NoNft:
            check.status = DoctorStatus::Warn;
            check.found = "nft is not installed: the firewall rules were not checked";
            check.fix = "sudo iptables -S INPUT";
            return check;
        case FirewallReading::NeedsRoot:
            check.status = DoctorStatus::Warn;
            check.found = "the firewall rules can be read only as root: not checked";
            check.fix = "sudo vantrel-cli doctor";
            return check;
        case FirewallReading::Failed:
            check.status = DoctorStatus::Warn;
            check.found = "nft -j list ruleset failed: " + facts.nftError;
            check.fix = "sudo nft list ruleset";
            return check;
        case FirewallReading::Read:
            break;
    }
    // The last argument turns exceptions off, so malformed text gives a discarded value, which
    // must be tested before anything else is asked of it.
    const json document = json::parse(facts.nftJson, nullptr, false);
    if (document.is_discarded() || !document.contains("nftables") ||
        !document["nftables"].is_array()) {
        check.status = DoctorStatus::Warn;
        check.found = "nft's ruleset could not be understood: not checked";
        check.fix = "sudo nft list ruleset";
        return check;
    }
    Ruleset ruleset;
    std::vector<ChainKey> bases;
    // Chains, rules and sets are all collected before any is judged, because a rule may refer to a
    // chain or set that stands later in the listing.
    for (const json& item : document["nftables"]) {
        if (!item.is_object()) continue;
        if (item.contains("chain") && item["chain"].is_object()) {
            const json& chain = item["chain"];
            const ChainKey key{chain.value("family", ""), chain.value("table", ""),
                               chain.value("name", "")};
            ruleset.chains[key] = chain;
            // Only a chain with a hook is entered by the kernel itself. The others matter only
            // when a rule jumps to them, so they aren't starting points.
            if (chain.contains("hook")) bases.push_back(key);
        } else if (item.contains("rule") && item["rule"].is_object()) {
            const json& rule = item["rule"];
            ruleset
                .rules[{rule.value("family", ""), rule.value("table", ""), rule.value("chain", "")}]
                .push_back(rule);
        } else if (item.contains("set") && item["set"].is_object()) {
            const json& set = item["set"];
            ruleset.sets[{set.value("family", ""), set.value("table", ""), set.value("name", "")}] =
                set;
        }
    }
    std::vector<std::string> probed = ScanInterfaces(facts);
    // Without a scan interface one probe with no name still runs, so that drops which don't depend
    // on the interface are found.
    if (probed.empty()) probed.push_back("");

    std::vector<std::string> drops, mayDrops, depending;
    std::string fix;
    int inputChains = 0;
    // Every base chain is judged for itself: an accept ends only the chain it is in, while a drop
    // in any of them is final.
    for (const ChainKey& base : bases) {
        const json& chain = ruleset.chains[base];
        std::vector<std::string> droppedOn, mayDropOn;
        Ends all;
        for (const std::string& ifName : probed) {
            Probe probe;
            probe.ifName = ifName;
            if (!SeesInboundReply(chain, probe)) continue;
            Ends ends = ChainEvaluator(ruleset, probe).Evaluate(base, 0);
            // A reply that runs off the end of a base chain meets its policy, which is accept when
            // none is given. This must happen before the ends are sorted and merged below, or a
            // drop by policy would be missed.
            if (ends.returns) {
                if (chain.value("policy", "accept") == "drop") {
                    ends.drop = true;
                    AddOnce(&ends.dropWhere, ChainText(base) + " policy drop");
                } else {
                    ends.accept = true;
                }
            }
            const std::string on = ifName.empty() ? "every interface" : ifName;
            if (ends.drop) (ends.accept ? mayDropOn : droppedOn).push_back(on);
            all.Merge(ends);
        }
        // Counts chains that at least one probe passed through; the count separates "no input
        // rules" from "rules that let the replies in".
        if (all.accept || all.drop) ++inputChains;
        if (droppedOn.empty() && mayDropOn.empty()) continue;
        const std::string text = Joined(all.dropWhere, ", ") + " on ";
        if (!droppedOn.empty()) drops.push_back(text + Joined(droppedOn, ", "));
        if (!mayDropOn.empty()) mayDrops.push_back(text + Joined(mayDropOn, ", "));
        for (const std::string& where : all.depending) AddOnce(&depending, where);
        // Only the first chain that drops gives the fix, so the message carries one command.
        if (fix.empty()) fix = FirewallFix(ruleset, base);
    }
    check.fix = fix;
    // A certain drop outranks a possible one, and when there is one the possible drops aren't
    // mentioned.
    if (!drops.empty()) {
        check.status = DoctorStatus::Fail;
        check.found = "the devices' replies (inbound UDP 17784) are dropped by " +
                      Joined(drops, "; ") + ": a scan finds nothing there";
    } else if (!mayDrops.empty()) {
        check.status = DoctorStatus::Warn;
        check.found = "the devices' replies (inbound UDP 17784) may be dropped by " +
                      Joined(mayDrops, "; ") + ", depending on what " + Joined(depending, ", ") +
                      " match (a device's address, a rate)";
    } else if (inputChains == 0) {
        check.found = "no nftables input rules: the devices' replies (inbound UDP 17784) come in";
    } else {
        check.found = "the nftables input rules (" + std::to_string(inputChains) +
                      (inputChains == 1 ? " chain" : " chains") +
                      ") let the devices' replies (inbound UDP 17784) in";
    }
    return check;
}

std::vector<DoctorCheck> CheckPorts(const DoctorFacts& facts) {
    const std::string holders =
        facts.managementPortHolders.empty()
            ? ""
            : " (held by " + Joined(facts.managementPortHolders, ", ") + ")";
    const std::string which = "sudo ss -ulpn 'sport = :17784'";
    DoctorCheck management{"port 17784", DoctorStatus::Ok, "", ""};
    // The shared bind is tested first because its failure is the graver one: nothing can listen at
    // all. If only the bind without sharing fails, another program has the port open too, and
    // scans still run.
    if (facts.managementSharedBindError != 0) {
        management.status = DoctorStatus::Fail;
        management.found = "UDP 17784 can't be bound: " +
                           std::string(std::strerror(facts.managementSharedBindError)) + holders +
                           ": scans can't start and commands hear no acknowledgement";
        management.fix = which + "  # names the program; stop it";
    } else if (facts.managementAloneBindError != 0) {
        management.status = DoctorStatus::Warn;
        management.found = "another program shares UDP 17784" + holders +
                           ": it may take a device's acknowledgement before Vantrel hears it";
        management.fix = which + "  # names the program; stop it while you work";
    } else {
        management.found = "UDP 17784 is free for scans, commands and their acknowledgements";
    }

    const std::string tftpPort = std::to_string(TFTP_CLIENT_PORT);
    DoctorCheck tftp{"port " + tftpPort, DoctorStatus::Ok, "", ""};
    // A warning and not a failure: only uploads need this port, so the exit code stays 0 on its
    // account.
    if (facts.tftpBindError != 0) {
        tftp.status = DoctorStatus::Warn;
        tftp.found = "UDP " + tftpPort + ", the firmware upload's port, can't be bound: " +
                     std::strerror(facts.tftpBindError) + ": uploads fail";
        tftp.fix = "sudo ss -ulpn 'sport = :" + tftpPort + "'  # names the program; stop it";
    } else {
        tftp.found = "UDP " + tftpPort + " is free for firmware uploads";
    }
    return {management, tftp};
}

DoctorCheck CheckReceiveBuffer(const DoctorFacts& facts) {
    DoctorCheck check{"receive buffer", DoctorStatus::Ok, "", ""};
    // The kernel doubles what it is asked for; the reported size is the doubled one.
    const long long wanted = 2LL * facts.receiveBufferAsked;
    // Stays -1 when the text is no number; the empty catch below relies on that, and the messages
    // then say so.
    long long rmemMax = -1;
    try {
        rmemMax = std::stoll(facts.rmemMax);
    } catch (const std::exception&) {
    }
    if (facts.receiveBufferBytes <= 0) {
        check.status = DoctorStatus::Warn;
        check.found = "no UDP socket could be opened to try";
        return check;
    }
    long long userBytes = facts.receiveBufferBytes;
    std::string how;
    // Root can get past net.core.rmem_max, so root's own result says nothing about a normal
    // user's. That figure is worked out instead: asking for 4 MiB with a limit of 212992 gives 2 *
    // 212992 = 425984 bytes, or 416 KiB.
    if (facts.privileged) {
        how = SizeText(facts.receiveBufferBytes) + " as root; a normal user gets ";
        if (rmemMax < 0) {
            check.status = DoctorStatus::Warn;
            check.found = how + "what net.core.rmem_max allows, which can't be read";
            check.fix = "sysctl net.core.rmem_max";
            return check;
        }
        userBytes = 2 * std::min<long long>(facts.receiveBufferAsked, rmemMax);
    }
    // Whole replies only: 425984 / 2304 gives 184.
    const long long fit = userBytes / BYTES_PER_BUFFERED_REPLY;
    how += SizeText(userBytes) + " of the " + SizeText(wanted) + " a scan asks for";
    if (userBytes >= wanted) {
        check.found = how + ": room for about " + std::to_string(fit) + " replies at once";
        return check;
    }
    check.status = DoctorStatus::Warn;
    check.found = how + " (net.core.rmem_max " +
                  (rmemMax < 0 ? std::string("unreadable") : SizeText(rmemMax)) +
                  "): room for about " + std::to_string(fit) +
                  " replies at once; when more devices answer together the rest are lost "
                  "until a later request";
    // The limit is set to the size asked for, not the doubled one, because the kernel does the
    // doubling after applying the limit.
    check.fix = "sudo sysctl -w net.core.rmem_max=" + std::to_string(facts.receiveBufferAsked);
    return check;
}

DoctorCheck CheckDefaultRoute(const DoctorFacts& facts) {
    DoctorCheck check{"default route", DoctorStatus::Ok, "", ""};
    // Empty text means the table wasn't read. A table with no routes still has its headings and
    // goes on to the "no default route" case.
    if (facts.routeTable.empty()) {
        check.status = DoctorStatus::Warn;
        check.found = "the routing table can't be read";
        check.fix = "ip route show default";
        return check;
    }
    const OutsidePath outside = FindOutsidePath(ParseRouteTable(facts.routeTable));
    if (!outside.exists) {
        check.status = DoctorStatus::Warn;
        check.found = "no default route: commands by IP to a device across a router can't leave";
        check.fix = "sudo ip route add default via ROUTER-ADDRESS dev IFACE";
        return check;
    }
    // Tested before the plain default, as exists is true here as well. The default route is
    // mentioned only if there is one under the two halves.
    if (outside.overridden) {
        check.status = DoctorStatus::Warn;
        check.found = "other networks are reached " + PathText(outside.ifName, outside.gatewayNet) +
                      " (0.0.0.0/1 and 128.0.0.0/1, as a VPN routes)" +
                      (outside.defaultIfName.empty()
                           ? std::string()
                           : ", over the default " +
                                 PathText(outside.defaultIfName, outside.defaultGatewayNet)) +
                      ": commands by IP to a device across a router go there too";
        check.fix =
            "disconnect the VPN, or: sudo ip route add DEVICE-NETWORK/PREFIX via "
            "ROUTER-ADDRESS";
        return check;
    }
    check.found = "default " + PathText(outside.ifName, outside.gatewayNet) +
                  ": commands by IP reach devices across a router";
    return check;
}

// The order of the checks here is the order in which they are printed.
std::vector<DoctorCheck> RunDoctorChecks(const DoctorFacts& facts) {
    std::vector<DoctorCheck> checks{CheckInterfaces(facts)};
    // The returned vector lives until the loop ends, so its elements can be moved out.
    for (DoctorCheck& check : CheckReversePathFilter(facts)) checks.push_back(std::move(check));
    checks.push_back(CheckFirewall(facts));
    for (DoctorCheck& check : CheckPorts(facts)) checks.push_back(std::move(check));
    checks.push_back(CheckReceiveBuffer(facts));
    checks.push_back(CheckDefaultRoute(facts));
    return checks;
}

// Only a failure makes the exit code 1; warnings, which include checks that couldn't be made,
// leave it 0.
int DoctorExitCode(const std::vector<DoctorCheck>& checks) {
    for (const DoctorCheck& check : checks) {
        if (check.status == DoctorStatus::Fail) return 1;
    }
    return 0;
}

void PrintDoctorChecks(const std::vector<DoctorCheck>& checks, bool json, std::ostream& out) {
    // Indexed by the status value, so the texts must keep the order of DoctorStatus.
    static const char* const STATUS_TEXTS[] = {"OK", "WARN", "FAIL"};
    if (json) {
        // The parameter named json hides the alias of the same name, so the library's types are
        // written out in full. The ordered type keeps the keys as given: check, status, found,
        // fix.
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const DoctorCheck& check : checks) {
            array.push_back({{"check", check.name},
                             {"status", STATUS_TEXTS[static_cast<int>(check.status)]},
                             {"found", check.found},
                             {"fix", check.fix}});
        }
        // Interface names are the kernel's bytes: never let one fail the whole output.
        out << EscapeJsonControls(
                   array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))
            << '\n';
        return;
    }
    for (const DoctorCheck& check : checks) {
        std::string line = STATUS_TEXTS[static_cast<int>(check.status)];
        // Pads the status to six characters so that the check names line up after OK, WARN and
        // FAIL alike.
        line.resize(6, ' ');
        line += check.name + ": " + check.found + ".";
        if (!check.fix.empty()) line += " Fix: " + check.fix;
        // Process and interface names are whoever made them: another user's process name,
        // printed to root, must not steer root's terminal.
        out << DisplayCell(line) << '\n';
    }
}

int RunConsoleDoctor(bool json, std::ostream& out) {
    // The facts are gathered once, before any check, so all the checks judge the same picture of
    // the system.
    const std::vector<DoctorCheck> checks = RunDoctorChecks(ReadDoctorFacts());
    PrintDoctorChecks(checks, json, out);
    return DoctorExitCode(checks);
}

}  // namespace vantrel
