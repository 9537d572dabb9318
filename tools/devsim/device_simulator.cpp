// Simulated devices: configuration, address setup and the request loop.
#include "tools/devsim/device_simulator.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "tools/devsim/device_packets.h"

namespace vantrel::devsim {
namespace {

// Parses and checks the device configuration, then plays many devices at once from one thread.
// Configuration text or a generated range becomes a list of DeviceConfig, and DeviceSimulator
// fills in its defaults, finds the interface that holds each address and opens one management
// socket per interface. Run then loops: it wakes rebooted devices, sends what is due, waits, reads
// the sockets and hands each datagram to the discovery or the command path. Per-device state sits
// in vectors indexed like m_devices, so a device is passed around as its index. Open must succeed
// before Run, and Close takes back the addresses that were added.
constexpr const char* PROGRAM = "vantrel-devsim";
constexpr const char* DEFAULT_TYPE = "VT-SIM";
// Upper bound for both reply_delay_ms and ack_delay_ms: 600000 ms is ten minutes.
constexpr int MAX_REPLY_DELAY_MS = 600000;
constexpr int MAX_POLL_MILLIS = 100;  // how late a stop request may be noticed
// Caps the datagrams taken from one interface in a row, so a flood there can't keep Run from the
// other interfaces, the due replies and the stop flag.
constexpr int MAX_READS_PER_WAKE = 256;
// Counts failures without a successful read in between, over all interfaces together; Run gives up
// when it is reached.
constexpr int MAX_READ_FAILURES = 100;
// Run drops a datagram larger than this rather than parse a truncated one.
constexpr int RECEIVE_BUFFER_SIZE = 2048;
// All bits are set, so the value is the same in host and network byte order.
constexpr std::uint32_t LIMITED_BROADCAST_NET = 0xFFFFFFFFu;
// The largest value of an unsigned 32-bit number. It is held as long long so that the range checks
// in ParseDevice compare without wrapping.
constexpr long long MAX_TFTP_BLOCK = 0xFFFFFFFFll;

// Prefix 0 is a case of its own because shifting a 32-bit value by 32 is undefined. For 24 the
// shift is by 8, which gives 0xFFFFFF00, or 255.255.255.0. The prefix must not exceed 32.
std::uint32_t MaskNetOf(unsigned prefixLength) {
    const std::uint32_t mask = prefixLength == 0 ? 0 : ~0u << (32 - prefixLength);
    return htonl(mask);
}

// Takes the zero-based index and shows it counted from 1, as the configuration errors do.
std::string DeviceLabel(std::size_t index, const DeviceConfig& device) {
    return "device " + std::to_string(index + 1) + " (" + DottedAddress(device.addressNet) + ")";
}

// Pads to four digits: 7 gives "Sim Device 0007", and 12345 is printed whole. The buffer holds the
// 11 characters of the text, the 20 digits of the largest 64-bit number and the terminator, 32 in
// all.
std::string SequenceName(std::size_t number) {
    char text[32];
    std::snprintf(text, sizeof(text), "Sim Device %04zu", number);
    return text;
}

// Accepts exactly six pairs of hex digits with one kind of separator, ':' or '-', throughout.
// `mac` may be partly written when it returns false, which is harmless to ParseDevice since that
// then throws.
bool ParseMac(const std::string& text, std::uint8_t mac[6]) {
    if (text.size() != 17) return false;
    const char separator = text[2];
    if (separator != ':' && separator != '-') return false;
    for (int i = 0; i < 6; ++i) {
        // Each byte takes three characters, so the pairs start at 0, 3, 6, 9, 12 and 15. The last
        // pair has no separator after it, hence the check for i < 5: text[17] would be past the 17
        // characters.
        const std::size_t at = static_cast<std::size_t>(i) * 3;
        if (i < 5 && text[at + 2] != separator) return false;
        if (!std::isxdigit(static_cast<unsigned char>(text[at])) ||
            !std::isxdigit(static_cast<unsigned char>(text[at + 1]))) {
            return false;
        }
        // Both characters are known to be hex digits here, so std::stoul can't throw.
        mac[i] = static_cast<std::uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16));
    }
    return true;
}

// Hex digits in pairs; white space may separate the bytes.
bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>* bytes) {
    bytes->clear();
    // The first digit of a pair while its second is awaited, or -1 between bytes.
    int high = -1;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // White space may not split a pair: "0a 02" is two bytes, while "0 a02" is refused.
            if (high >= 0) return false;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            // For "4f", high is 4 and digit is 15, so the byte is 4 * 16 + 15 = 79.
            bytes->push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    // A digit left without its partner makes the text bad. Empty text is good and gives no bytes.
    return high < 0;
}

// Checks the first octet alone, so network and broadcast addresses of a subnet pass; callers that
// know the prefix test for those themselves.
bool UsableDeviceAddress(std::uint32_t addressNet) {
    const std::uint32_t a = ntohl(addressNet);
    // 0/8, loopback, multicast and the reserved range can't be a device on a LAN.
    const std::uint32_t first = a >> 24;
    return first != 0 && first != 127 && first < 224;
}

// "A.B.C.D" or "A.B.C.D/NN"; a missing prefix is 0.
bool ParseAddressWithPrefix(const std::string& text, std::uint32_t* addressNet,
                            unsigned* prefixLength) {
    const std::size_t slash = text.find('/');
    *prefixLength = 0;
    if (slash != std::string::npos) {
        const std::string digits = text.substr(slash + 1);
        // At most two digits, so std::stoul below can neither throw nor overflow.
        if (digits.empty() || digits.size() > 2 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            return false;
        }
        *prefixLength = static_cast<unsigned>(std::stoul(digits));
        // An explicit "/0" is refused, which keeps 0 free to mean that no prefix was given.
        // SetAddress relies on that to keep the device's current prefix.
        if (*prefixLength < 1 || *prefixLength > 32) return false;
    }
    // Without a slash the count is npos, and substr then takes the whole text.
    return ParseDottedAddress(text.substr(0, slash), addressNet);
}

// Throws ConfigError and never returns, so the code after a failed check in ParseDevice can rely
// on the checked value.
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw ConfigError{where + ": " + what};
}

// Builds one device from its JSON object and throws ConfigError at the first bad entry. An absent
// key leaves the DeviceConfig default or gets a generated value. `index` counts from zero and is
// used for the default name; `where` begins the error messages.
DeviceConfig ParseDevice(const nlohmann::json& entry, std::size_t index, const std::string& where) {
    // A new key must be added here as well as parsed below, or the loop that follows rejects every
    // configuration that uses it.
    static const std::vector<std::string> KNOWN_KEYS = {
        "ip",           "prefix",         "mac",
        "name",         "type",           "reply",
        "raw_options",  "reply_delay_ms", "reboot_seconds",
        "ack",          "ack_delay_ms",   "dhcp_address",
        "tftp_port",    "tftp_drop_ack",  "tftp_repeat_acks",
        "tftp_error",   "tftp_same_port", "tftp_stop_after",
        "source_block", "gateway",        "tftp_write_delay_ms",
        "tftp_options"};
    if (!entry.is_object()) Fail(where, "is not an object");
    // Unknown keys are errors, so a misspelled option is reported with the list of known ones
    // instead of being silently ignored.
    for (const auto& [key, value] : entry.items()) {
        if (std::find(KNOWN_KEYS.begin(), KNOWN_KEYS.end(), key) == KNOWN_KEYS.end()) {
            std::string known;
            for (const std::string& k : KNOWN_KEYS) known += (known.empty() ? "" : ", ") + k;
            Fail(where, "unknown key \"" + key + "\" (known: " + known + ")");
        }
    }
    DeviceConfig device;
    const auto ip = entry.find("ip");
    if (ip == entry.end()) Fail(where, "\"ip\" is missing");
    if (!ip->is_string() || !ParseDottedAddress(ip->get<std::string>(), &device.addressNet)) {
        Fail(where, "bad ip " + ip->dump() + " (want \"A.B.C.D\")");
    }
    if (!UsableDeviceAddress(device.addressNet)) {
        Fail(where, "ip " + ip->dump() + " can't be a device's address");
    }
    // The range is checked as long long before the value is narrowed. 4294967297, which is 2^32 +
    // 1, would otherwise become prefix 1 in a 32-bit unsigned. The other integer settings below
    // follow the same pattern.
    if (const auto prefix = entry.find("prefix"); prefix != entry.end()) {
        if (!prefix->is_number_integer() || prefix->get<long long>() < 1 ||
            prefix->get<long long>() > 32) {
            Fail(where, "bad prefix " + prefix->dump() + " (want 1..32)");
        }
        device.prefixLength = prefix->get<unsigned>();
    }
    if (const auto mac = entry.find("mac"); mac != entry.end()) {
        if (!mac->is_string() || !ParseMac(mac->get<std::string>(), device.mac)) {
            Fail(where, "bad mac " + mac->dump() + " (want \"AA:BB:CC:DD:EE:FF\")");
        }
    } else {
        // Derived from the address, so a device without a configured MAC has the same one on every
        // run.
        GeneratedMac(device.addressNet, device.mac);
    }
    // Reads an option that has three states: absent takes the fallback, null drops the option from
    // the reply, and a string is used as it is. An empty string is therefore still an option that
    // is sent, unlike null.
    auto text = [&](const char* key, bool* has, std::string* value, std::string fallback) {
        const auto found = entry.find(key);
        if (found == entry.end()) {
            *value = std::move(fallback);
        } else if (found->is_null()) {
            *has = false;  // null asks for a reply without that option
        } else if (found->is_string()) {
            *value = found->get<std::string>();
        } else {
            Fail(where,
                 std::string("bad ") + key + " " + found->dump() + " (want a string or null)");
        }
    };
    text("name", &device.hasName, &device.name, SequenceName(index + 1));
    text("type", &device.hasType, &device.type, DEFAULT_TYPE);
    if (const auto reply = entry.find("reply"); reply != entry.end()) {
        if (!reply->is_string() || !ParseReplyMode(reply->get<std::string>(), &device.reply)) {
            Fail(where, "bad reply mode " + reply->dump() +
                            " (want \"unicast\", \"broadcast\" or \"none\")");
        }
    }
    if (const auto raw = entry.find("raw_options"); raw != entry.end()) {
        // The bytes go into the reply as given. Whether they still fit beside name and type is
        // found out by CheckDevices, not here.
        if (!raw->is_string() || !ParseHexBytes(raw->get<std::string>(), &device.rawOptions)) {
            Fail(where, "bad raw_options " + raw->dump() + " (want hex bytes like \"0a 02 4869\")");
        }
    }
    if (const auto block = entry.find("source_block"); block != entry.end()) {
        if (!block->is_string() ||
            (block->get<std::string>() != "mac" && block->get<std::string>() != "ipv4")) {
            Fail(where, "bad source_block " + block->dump() + " (want \"mac\" or \"ipv4\")");
        }
        device.ipv4SourceBlock = block->get<std::string>() == "ipv4";
    }
    if (const auto delay = entry.find("reply_delay_ms"); delay != entry.end()) {
        if (!delay->is_number_integer() || delay->get<long long>() < 0 ||
            delay->get<long long>() > MAX_REPLY_DELAY_MS) {
            Fail(where, "bad reply_delay_ms " + delay->dump() + " (want 0.." +
                            std::to_string(MAX_REPLY_DELAY_MS) + ")");
        }
        device.replyDelayMs = delay->get<int>();
    }
    if (const auto reboot = entry.find("reboot_seconds"); reboot != entry.end()) {
        if (!reboot->is_number_integer() || reboot->get<long long>() < 0 ||
            reboot->get<long long>() > MAX_REBOOT_SECONDS) {
            Fail(where, "bad reboot_seconds " + reboot->dump() + " (want 0.." +
                            std::to_string(MAX_REBOOT_SECONDS) + ")");
        }
        device.rebootSeconds = reboot->get<int>();
    }
    if (const auto ack = entry.find("ack"); ack != entry.end()) {
        // Parsed into a local first, so device.ack stays unset unless the key is present. The
        // constructor fills an unset mode from the simulator's options.
        AckMode mode = AckMode::Broadcast;
        if (!ack->is_string() || !ParseAckMode(ack->get<std::string>(), &mode)) {
            Fail(where, "bad ack " + ack->dump() +
                            " (want \"broadcast\", \"unicast\", \"late\", \"never\" or "
                            "\"malformed\")");
        }
        device.ack = mode;
    }
    if (const auto delay = entry.find("ack_delay_ms"); delay != entry.end()) {
        if (!delay->is_number_integer() || delay->get<long long>() < 0 ||
            delay->get<long long>() > MAX_REPLY_DELAY_MS) {
            Fail(where, "bad ack_delay_ms " + delay->dump() + " (want 0.." +
                            std::to_string(MAX_REPLY_DELAY_MS) + ")");
        }
        device.ackDelayMs = delay->get<int>();
    }
    if (const auto dhcp = entry.find("dhcp_address"); dhcp != entry.end()) {
        // The three tests run left to right, so the address is parsed before it is judged usable.
        if (!dhcp->is_string() ||
            !ParseAddressWithPrefix(dhcp->get<std::string>(), &device.dhcpAddressNet,
                                    &device.dhcpPrefixLength) ||
            !UsableDeviceAddress(device.dhcpAddressNet)) {
            Fail(where,
                 "bad dhcp_address " + dhcp->dump() + " (want \"A.B.C.D\" or \"A.B.C.D/NN\")");
        }
        device.hasDhcpAddress = true;
    }
    if (const auto gateway = entry.find("gateway"); gateway != entry.end()) {
        if (!gateway->is_string() ||
            !ParseDottedAddress(gateway->get<std::string>(), &device.gatewayNet) ||
            !UsableDeviceAddress(device.gatewayNet)) {
            Fail(where, "bad gateway " + gateway->dump() + " (want \"A.B.C.D\")");
        }
    }
    if (const auto port = entry.find("tftp_port"); port != entry.end()) {
        if (!port->is_number_integer() || port->get<long long>() < 1 ||
            port->get<long long>() > 65535) {
            Fail(where, "bad tftp_port " + port->dump() + " (want 1..65535)");
        }
        // The range check above keeps this conversion from wrapping: 65537 would become port 1.
        device.tftpPort = port->get<std::uint16_t>();
    }
    // A block number, or null to switch off what the command line switched on.
    auto block = [&](const char* key, std::optional<std::int64_t>* value) {
        const auto found = entry.find(key);
        if (found == entry.end()) return;
        if (found->is_null()) {
            *value = -1;
        } else if (found->is_number_integer() && found->get<long long>() >= 0 &&
                   found->get<long long>() <= MAX_TFTP_BLOCK) {
            *value = found->get<std::int64_t>();
        } else {
            Fail(where, std::string("bad ") + key + " " + found->dump() + " (want 0.." +
                            std::to_string(MAX_TFTP_BLOCK) + " or null)");
        }
    };
    block("tftp_drop_ack", &device.tftpDropAck);
    block("tftp_error", &device.tftpErrorAt);
    block("tftp_stop_after", &device.tftpStopAfter);
    if (const auto repeat = entry.find("tftp_repeat_acks"); repeat != entry.end()) {
        if (!repeat->is_number_integer() || repeat->get<long long>() < 0 ||
            repeat->get<long long>() > MAX_TFTP_REPEAT_ACKS) {
            Fail(where, "bad tftp_repeat_acks " + repeat->dump() + " (want 0.." +
                            std::to_string(MAX_TFTP_REPEAT_ACKS) + ")");
        }
        device.tftpRepeatAcks = repeat->get<int>();
    }
    if (const auto delay = entry.find("tftp_write_delay_ms"); delay != entry.end()) {
        if (!delay->is_number_integer() || delay->get<long long>() < 0 ||
            delay->get<long long>() > MAX_TFTP_WRITE_DELAY_MS) {
            Fail(where, "bad tftp_write_delay_ms " + delay->dump() + " (want 0.." +
                            std::to_string(MAX_TFTP_WRITE_DELAY_MS) + ")");
        }
        device.tftpWriteDelayMs = delay->get<int>();
    }
    if (const auto options = entry.find("tftp_options"); options != entry.end()) {
        // Goes through a local for the same reason as the ack mode: device.tftpOptions must stay
        // empty when nothing was configured, because Open falls back with value_or.
        TftpOptionSupport support{};
        if (!options->is_string() || !ParseTftpOptionSupport(options->get<std::string>(), &support))
            Fail(where, "bad tftp_options " + options->dump() +
                            " (want \"none\", \"blksize\", \"windowsize\" or \"error\")");
        device.tftpOptions = support;
    }
    if (const auto same = entry.find("tftp_same_port"); same != entry.end()) {
        if (!same->is_boolean())
            Fail(where, "bad tftp_same_port " + same->dump() + " (want true or false)");
        device.tftpSamePort = same->get<bool>();
    }
    return device;
}

// The steady clock doesn't jump when the system time is changed, so delays and reboot silences
// keep their length. The value means nothing outside this process.
std::int64_t NowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A min-heap on due time; std::push_heap builds max-heaps, so the comparison is reversed.
bool DueLater(const auto& a, const auto& b) {
    // Replies due in the same millisecond leave in the order they were queued, because `order`
    // breaks the tie. Without it the heap could hand them out in any order.
    return a.dueMillis != b.dueMillis ? a.dueMillis > b.dueMillis : a.order > b.order;
}

std::string ErrorText(int error) { return std::strerror(error); }

std::string FormatMac(const std::uint8_t mac[6]) {
    // Six pairs of digits and five colons are 17 characters, plus the terminator.
    char text[18];
    std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

// A mask the device can take: contiguous ones from the top, at least one.
bool PrefixOfMask(std::uint32_t maskNet, unsigned* prefixLength) {
    const std::uint32_t mask = ntohl(maskNet);
    if (mask == 0 || (~mask & (~mask + 1)) != 0) return false;
    *prefixLength = static_cast<unsigned>(__builtin_popcount(mask));
    return true;
}

// XOR leaves the bits in which the two addresses differ, and the mask keeps those of the network
// part. All three are in network byte order, so no conversion is needed.
bool InSubnet(std::uint32_t addressNet, std::uint32_t otherNet, std::uint32_t maskNet) {
    return ((addressNet ^ otherNet) & maskNet) == 0;
}

// Without it, removing a subnet's primary address would take the other devices' secondary
// addresses of that subnet along.
bool PromoteSecondaries(const std::string& ifName) {
    // This setting belongs to the kernel and is per interface, so it outlasts the simulator's own
    // sockets. Opening it for writing needs the privileges that network administration needs.
    std::FILE* file =
        std::fopen(("/proc/sys/net/ipv4/conf/" + ifName + "/promote_secondaries").c_str(), "w");
    if (file == nullptr) return false;
    const bool written = std::fputs("1", file) >= 0;
    // The write is buffered, so the kernel's refusal may show up only when fclose flushes it. The
    // file is closed in either case, since fclose is evaluated first.
    return std::fclose(file) == 0 && written;
}

}  // namespace

// Leaves `mode` as it was when the text names no mode. The comparison is case-sensitive.
bool ParseReplyMode(const std::string& text, ReplyMode* mode) {
    if (text == "unicast") {
        *mode = ReplyMode::Unicast;
    } else if (text == "broadcast") {
        *mode = ReplyMode::Broadcast;
    } else if (text == "none") {
        *mode = ReplyMode::None;
    } else {
        return false;
    }
    return true;
}

// Compares with AckModeName, so the two directions can't drift apart. A new mode needs an entry in
// MODES and a case in AckModeName.
bool ParseAckMode(const std::string& text, AckMode* mode) {
    static const AckMode MODES[] = {AckMode::Broadcast, AckMode::Unicast, AckMode::Late,
                                    AckMode::Never, AckMode::Malformed};
    for (const AckMode m : MODES) {
        if (text == AckModeName(m)) {
            *mode = m;
            return true;
        }
    }
    return false;
}

const char* AckModeName(AckMode mode) {
    switch (mode) {
        case AckMode::Broadcast:
            return "broadcast";
        case AckMode::Unicast:
            return "unicast";
        case AckMode::Late:
            return "late";
        case AckMode::Never:
            return "never";
        case AckMode::Malformed:
            return "malformed";
    }
    // Reached only with a value outside the enumeration; the switch covers every mode that
    // ParseAckMode knows.
    return "?";
}

void GeneratedMac(std::uint32_t addressNet, std::uint8_t mac[6]) {
    const std::uint32_t a = ntohl(addressNet);
    const std::uint8_t bytes[6] = {0x02,
                                   0x56,
                                   0x54,
                                   static_cast<std::uint8_t>(a >> 16),
                                   static_cast<std::uint8_t>(a >> 8),
                                   static_cast<std::uint8_t>(a)};
    std::memcpy(mac, bytes, 6);
}

// Accepts either a bare array or an object whose one key is "devices". `origin` names the source
// of the text in errors. All failures, those of the JSON library's parser included, leave as
// ConfigError, and an empty list gives an empty result.
std::vector<DeviceConfig> ParseDeviceConfig(const std::string& text, const std::string& origin) {
    nlohmann::json root;
    try {
        // Comments are allowed so that a configuration can explain itself.
        root = nlohmann::json::parse(text, nullptr, true, true);
    } catch (const nlohmann::json::exception& e) {
        // A number too large for any type is an out_of_range, not a parse_error: both are text
        // the simulator can't take, never a reason to end it uncaught.
        Fail(origin, std::string("not valid JSON: ") + e.what());
    }
    // Points into root, either at root itself or at its "devices" member, so root must outlive it
    // and stay unchanged.
    const nlohmann::json* list = &root;
    if (root.is_object()) {
        for (const auto& [key, value] : root.items()) {
            if (key != "devices") Fail(origin, "unknown key \"" + key + "\" (known: devices)");
        }
        const auto devices = root.find("devices");
        if (devices == root.end()) Fail(origin, "\"devices\" is missing");
        list = &*devices;
    }
    if (!list->is_array()) Fail(origin, "want {\"devices\": [...]} or a list of devices");
    std::vector<DeviceConfig> devices;
    devices.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        // The index is passed from zero, while the text of the error counts from 1.
        devices.push_back(ParseDevice((*list)[i], i, origin + ": device " + std::to_string(i + 1)));
    }
    return devices;
}

std::vector<DeviceConfig> GenerateDevices(int count, std::uint32_t firstAddressNet,
                                          unsigned prefixLength, ReplyMode reply) {
    std::vector<DeviceConfig> devices;
    devices.reserve(static_cast<std::size_t>(std::max(count, 0)));
    // The host bits in host byte order, 0xFF for a /24. The walk is done in host order too, since
    // adding 1 to an address in network order would step the wrong octet on a little-endian
    // machine.
    const std::uint32_t hostMask = ~ntohl(MaskNetOf(prefixLength));
    std::uint64_t address = ntohl(firstAddressNet);
    while (static_cast<int>(devices.size()) < count) {
        if (address > 0xFFFFFFFFu ||
            !UsableDeviceAddress(htonl(static_cast<std::uint32_t>(address)))) {
            // Running out is an error rather than a shorter list, so the caller gets exactly the
            // count asked for or an exception.
            throw ConfigError{"--count " + std::to_string(count) + " from --first-ip " +
                              DottedAddress(firstAddressNet) + " runs out of device addresses"};
        }
        const std::uint32_t host = static_cast<std::uint32_t>(address) & hostMask;
        // Below /31 the subnet's first and last addresses are its network and broadcast.
        const bool reserved = prefixLength <= 30 && (host == 0 || host == hostMask);
        if (!reserved) {
            DeviceConfig device;
            device.addressNet = htonl(static_cast<std::uint32_t>(address));
            device.prefixLength = prefixLength;
            GeneratedMac(device.addressNet, device.mac);
            // Numbered by the devices made so far, so skipped addresses leave no gaps in the
            // names.
            device.name = SequenceName(devices.size() + 1);
            device.type = DEFAULT_TYPE;
            device.reply = reply;
            devices.push_back(std::move(device));
        }
        ++address;
    }
    return devices;
}

// Builds each device's reply once as a trial, with the same arguments for name, type and options
// as SendReply uses. A configuration that can't be answered with thus fails at the start and not
// on the first request.
void CheckDevices(const std::vector<DeviceConfig>& devices) {
    std::uint8_t buffer[DISCOVERY_REPLY_MAX_SIZE];
    // Value-initialized to zeros; the trial needs some request to answer, and its result is thrown
    // away.
    const DiscoveryRequestInfo request{};
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DeviceConfig& d = devices[i];
        const int size = BuildDiscoveryReply(
            buffer, sizeof(buffer), request, d.mac, d.hasName ? d.name.c_str() : nullptr,
            d.hasType ? d.type.c_str() : nullptr, d.rawOptions.data(), d.rawOptions.size());
        if (size < 0) {
            throw ConfigError{DeviceLabel(i, d) + ": its reply would exceed " +
                              std::to_string(DISCOVERY_REPLY_MAX_SIZE) +
                              " bytes; shorten name, type or raw_options"};
        }
    }
}

// Resolves what the configuration left open: a negative rebootSeconds and an unset ack take the
// simulator's options. Afterwards every device has an ack mode, which SetAddress depends on when
// it dereferences d.ack. No socket is opened and no address touched before Open.
DeviceSimulator::DeviceSimulator(std::vector<DeviceConfig> devices, SimulatorOptions options)
    : m_devices(std::move(devices)), m_options(std::move(options)) {
    m_masksNet.reserve(m_devices.size());
    for (DeviceConfig& d : m_devices) {
        // Kept parallel to m_devices so that AnswerDiscovery needn't compute a mask per device and
        // request. MoveDevice must update it together with prefixLength.
        m_masksNet.push_back(MaskNetOf(d.prefixLength));
        if (d.rebootSeconds < 0) d.rebootSeconds = m_options.rebootSeconds;
        if (!d.ack) d.ack = m_options.ack;
    }
    // 0 means the device is up; otherwise it is the NowMillis time at which the device answers
    // again.
    m_silentUntil.assign(m_devices.size(), 0);
}

DeviceSimulator::~DeviceSimulator() { Close(); }

// Adds to the chosen interface those device addresses that no interface in `table` holds yet. An
// address that is already on another interface stays there, and Open then places its device on
// that one.
bool DeviceSimulator::AssignMissingAddresses(const std::vector<LocalAddressRow>& table,
                                             std::string* error) {
    const unsigned ifIndex = if_nametoindex(m_options.assignInterface.c_str());
    if (ifIndex == 0) {
        *error = "--interface " + m_options.assignInterface + ": no such interface here";
        return false;
    }
    std::set<std::uint32_t> present;
    for (const LocalAddressRow& row : table) present.insert(row.addressNet);
    std::vector<LocalAddressChange> wanted;
    for (const DeviceConfig& d : m_devices) {
        // insert tells whether the address was new, and also records it. Two devices with the same
        // address therefore ask for it once, where a second add would fail.
        if (present.insert(d.addressNet).second) {
            wanted.push_back(LocalAddressChange{d.addressNet, d.prefixLength, ifIndex});
        }
    }
    if (wanted.empty()) return true;
    std::vector<int> results;
    const int added = AddLocalAddresses(wanted, &results);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // Successful additions are remembered even when others failed, so that Close can undo a
        // partly done batch. This has to come before the return below.
        if (results[i] == 0) m_addedAddresses.push_back(wanted[i]);
    }
    if (added != 0) {
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            // Reports just the first failure; the rest of a batch often fails for the same reason.
            if (results[i] != 0) {
                *error = "can't add " + DottedAddress(wanted[i].addressNet) + "/" +
                         std::to_string(wanted[i].prefixLength) + " to " +
                         m_options.assignInterface + ": " + ErrorText(results[i]);
                break;
            }
        }
        return false;
    }
    std::fprintf(stderr, "%s: added %zu addresses to %s\n", PROGRAM, wanted.size(),
                 m_options.assignInterface.c_str());
    return true;
}

// Places every device on an interface, then opens the management sockets and, if a directory is
// set, the TFTP server. It stops at the first failure without cleaning up; Close, which the
// destructor calls too, releases what was opened and added so far. It appends to m_interfaces and
// m_sockets, so it expects both to be empty.
bool DeviceSimulator::Open(std::string* error) {
    std::vector<LocalAddressRow> table;
    if (ReadLocalAddressTable(&table) != 0) {
        *error = "can't read the local address table";
        return false;
    }
    if (m_options.assignAddresses) {
        if (!AssignMissingAddresses(table, error)) return false;
        // The table read above predates the additions, and the lookup below needs the rows of the
        // new addresses.
        if (!m_addedAddresses.empty() && ReadLocalAddressTable(&table) != 0) {
            *error = "can't read the local address table";
            return false;
        }
    }
    std::map<std::uint32_t, const LocalAddressRow*> byAddress;
    // emplace keeps the first row when an address appears on several interfaces. The pointers lead
    // into `table`, which must not change from here on.
    for (const LocalAddressRow& row : table) byAddress.emplace(row.addressNet, &row);
    std::map<unsigned, std::size_t> interfaceOf;
    m_deviceInterface.assign(m_devices.size(), 0);
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        const auto found = byAddress.find(m_devices[i].addressNet);
        if (found == byAddress.end()) {
            *error = DeviceLabel(i, m_devices[i]) +
                     ": the address is on no interface of this network namespace; add it, or "
                     "use --assign-addresses --interface IFNAME";
            return false;
        }
        const LocalAddressRow& row = *found->second;
        // The index the next interface would get is offered; if this ifIndex is already known,
        // emplace keeps the old one. Either way slot->second is the device's position in
        // m_interfaces.
        auto [slot, isNew] = interfaceOf.emplace(row.ifIndex, m_interfaces.size());
        if (isNew) m_interfaces.push_back(Interface{row.ifName, row.ifIndex, {}, {}});
        m_interfaces[slot->second].devices.push_back(i);
        m_deviceInterface[i] = slot->second;
    }
    // Each interface brings one socket to the wait, so this limit keeps all management sockets
    // within what WaitReadable is given in Run.
    if (m_interfaces.size() > static_cast<std::size_t>(MAX_WAITED_SOCKETS)) {
        *error = "devices on more than " + std::to_string(MAX_WAITED_SOCKETS) + " interfaces";
        return false;
    }
    for (Interface& interface : m_interfaces) {
        interface.socket.Reset(OpenInterfaceSocket(interface.name.c_str(), MANAGEMENT_PORT));
        if (!interface.socket) {
            *error = "can't listen on " + interface.name + " port " +
                     std::to_string(MANAGEMENT_PORT) + ": " + ErrorText(LastSocketError());
            return false;
        }
        m_sockets.push_back(interface.socket.Get());
    }
    if (!m_options.tftpDir.empty()) {
        // Built in the order of m_devices, so an index means the same device here, in
        // m_deviceInterface and in what TakeStored returns.
        std::vector<TftpDevice> tftpDevices;
        for (const DeviceConfig& d : m_devices) {
            // Starts from the simulator-wide behaviour, and each setting present on the device
            // replaces it. A configured null arrives as -1, which is a present value and so
            // overrides too.
            TftpBehaviour b = m_options.tftp;
            b.port = d.tftpPort.value_or(b.port);
            b.dropAck = d.tftpDropAck.value_or(b.dropAck);
            b.repeatAcks = d.tftpRepeatAcks.value_or(b.repeatAcks);
            b.errorAt = d.tftpErrorAt.value_or(b.errorAt);
            b.stopAfter = d.tftpStopAfter.value_or(b.stopAfter);
            b.samePort = d.tftpSamePort.value_or(b.samePort);
            b.writeDelayMillis = d.tftpWriteDelayMs.value_or(b.writeDelayMillis);
            b.options = d.tftpOptions.value_or(b.options);
            // Hands over a pointer to the address, so the change MoveDevice makes is visible
            // through it. m_devices must therefore not be resized or reordered while m_tftp
            // exists.
            tftpDevices.push_back(TftpDevice{&d.addressNet, b});
        }
        m_tftp = std::make_unique<TftpServer>(m_options.tftpDir, std::move(tftpDevices),
                                              m_options.verbose);
        if (!m_tftp->Open(InterfaceNames(), m_deviceInterface, error)) return false;
    }
    return true;
}

// May be called more than once: the destructor calls it again, and by then there is nothing left
// to release. The TFTP server goes first, then the sockets, and the addresses they use are removed
// last.
void DeviceSimulator::Close() {
    m_tftp.reset();
    for (Interface& interface : m_interfaces) {
        interface.socket.Reset();
    }
    m_sockets.clear();
    if (m_addedAddresses.empty()) return;
    // Newest first: a secondary goes before the primary whose removal would take it along.
    std::reverse(m_addedAddresses.begin(), m_addedAddresses.end());
    std::vector<int> results;
    if (RemoveLocalAddresses(m_addedAddresses, &results) != 0) {
        for (std::size_t i = 0; i < m_addedAddresses.size(); ++i) {
            if (results[i] != 0) {
                std::fprintf(stderr, "%s: can't remove %s: %s\n", PROGRAM,
                             DottedAddress(m_addedAddresses[i].addressNet).c_str(),
                             ErrorText(results[i]).c_str());
            }
        }
    } else {
        std::fprintf(stderr, "%s: removed the %zu addresses it added\n", PROGRAM,
                     m_addedAddresses.size());
    }
    // Cleared even after a failed removal, so that a second Close doesn't try and report the same
    // addresses again.
    m_addedAddresses.clear();
}

std::vector<std::string> DeviceSimulator::Summary() const {
    std::vector<std::string> lines;
    for (const Interface& interface : m_interfaces) {
        std::size_t counts[3] = {};
        for (const std::size_t i : interface.devices) {
            // Uses the ReplyMode value as an index, so the enumerators must be 0, 1 and 2 in the
            // order unicast, broadcast, none, which is also the order of the text below.
            ++counts[static_cast<int>(m_devices[i].reply)];
        }
        lines.push_back(interface.name + ": " + std::to_string(interface.devices.size()) +
                        " devices (" + std::to_string(counts[0]) + " unicast, " +
                        std::to_string(counts[1]) + " broadcast, " + std::to_string(counts[2]) +
                        " silent)");
    }
    if (m_tftp) {
        for (std::string& line : m_tftp->Summary()) lines.push_back(std::move(line));
    }
    return lines;
}

// In the order of m_interfaces, so the indexes in m_deviceInterface fit this list; Open passes
// both to the TFTP server together.
std::vector<std::string> DeviceSimulator::InterfaceNames() const {
    std::vector<std::string> names;
    for (const Interface& interface : m_interfaces) names.push_back(interface.name);
    return names;
}

// Works until `stop` becomes nonzero, which a signal handler may do, and returns true then. It
// returns false when waiting fails or reads keep failing. Everything happens on the calling
// thread, so the pending lists and the device state need no lock.
bool DeviceSimulator::Run(const volatile std::sig_atomic_t* stop) {
    std::uint8_t buffer[RECEIVE_BUFFER_SIZE];
    int readFailures = 0;
    while (*stop == 0) {
        // Waking comes first, so a device whose silence has just ended can already send in this
        // round. The time is taken anew for each step because sending many replies can itself take
        // a while.
        WakeRebootedDevices(NowMillis());
        SendDueReplies(NowMillis());
        SendDueAcks(NowMillis());
        const int wait = MillisUntilNextEvent(NowMillis());
        // Rebuilt for each wait from the fixed management sockets, because the set of TFTP sockets
        // can differ from round to round.
        m_waited = m_sockets;
        if (m_tftp) m_tftp->AppendSockets(&m_waited);
        // The management sockets stand first and Open has limited their number, so the cut below
        // falls on TFTP sockets alone.
        if (m_waited.size() > static_cast<std::size_t>(MAX_WAITED_SOCKETS)) {
            // Transfers beyond the limit are still read on every wake, at least every poll.
            m_waited.resize(MAX_WAITED_SOCKETS);
        }
        const int ready = WaitReadable(m_waited.data(), static_cast<int>(m_waited.size()), wait);
        if (ready == -2) {
            std::fprintf(stderr, "%s: waiting failed: %s\n", PROGRAM,
                         ErrorText(LastSocketError()).c_str());
            return false;
        }
        if (ready == -1) {
            // Nothing was readable, but the TFTP server still needs its turn for what is due by
            // time and for sockets left out of the wait.
            if (m_tftp) ServeTftp();
            continue;
        }
        // Every socket is drained, not only the one reported, so that no interface starves.
        for (Interface& interface : m_interfaces) {
            for (int n = 0; n < MAX_READS_PER_WAKE; ++n) {
                ArrivedDatagram arrived{};
                const Arrival read =
                    ReadArrivedDatagram(interface.socket.Get(), buffer, sizeof(buffer), &arrived);
                if (read == Arrival::Nothing) break;
                if (read == Arrival::Failed) {
                    std::fprintf(stderr, "%s: reading on %s failed: %s\n", PROGRAM,
                                 interface.name.c_str(), ErrorText(LastSocketError()).c_str());
                    // Leaves this interface for now and goes on with the next. A single error is
                    // survived, while an unbroken series ends Run instead of filling the log
                    // without end.
                    if (++readFailures >= MAX_READ_FAILURES) return false;
                    break;
                }
                readFailures = 0;
                // The reported size can exceed the buffer, in which case only the first part was
                // stored.
                if (arrived.size > static_cast<int>(sizeof(buffer))) continue;
                ServeDatagram(interface, buffer, arrived.size, arrived);
            }
        }
        if (m_tftp) ServeTftp();
    }
    std::fprintf(stderr,
                 "%s: stopping after %llu requests and %llu replies (%llu not sent, %llu delayed "
                 "ones dropped)\n",
                 PROGRAM, static_cast<unsigned long long>(m_requestCount),
                 static_cast<unsigned long long>(m_replyCount),
                 static_cast<unsigned long long>(m_sendFailures),
                 static_cast<unsigned long long>(m_droppedReplies));
    return true;
}

// Sorts by the command code alone; the parsers behind each branch check the length and the rest.
// Datagrams that are too short give -1 and are dropped without a word, like unknown commands.
void DeviceSimulator::ServeDatagram(Interface& interface, const std::uint8_t* datagram, int size,
                                    const ArrivedDatagram& arrived) {
    switch (PeekCommand(datagram, size)) {
        case CMD_DISCOVER:
            AnswerDiscovery(interface, datagram, size, arrived);
            break;
        case CMD_REBOOT:
        case CMD_SET_ADDRESS:
            ObeyCommand(interface, datagram, size, arrived);
            break;
        default:
            break;
    }
}

// Decides whether a request sent to `destinationNet` would have reached this device. The limited
// broadcast and 0 count as reaching all of them.
bool DeviceSimulator::Addressed(const DeviceConfig& device, std::uint32_t destinationNet) const {
    if (destinationNet == LIMITED_BROADCAST_NET || destinationNet == 0) return true;
    if (destinationNet == device.addressNet) return true;
    const std::uint32_t maskNet = MaskNetOf(device.prefixLength);
    // A subnet's broadcast reaches only the devices inside that subnet.
    return device.prefixLength <= 30 && destinationNet == (device.addressNet | ~maskNet);
}

// One request is answered by each matching device on the interface it arrived on. Replies without
// a delay leave at once, and the others join the m_pending heap for SendDueReplies.
void DeviceSimulator::AnswerDiscovery(Interface& interface, const std::uint8_t* datagram, int size,
                                      const ArrivedDatagram& arrived) {
    DiscoveryRequestInfo request;
    if (!ParseDiscoveryRequest(datagram, size, &request)) return;
    ++m_requestCount;
    const std::uint32_t requesterNet = arrived.source.sin_addr.s_addr;
    if (m_options.verbose) {
        std::fprintf(stderr, "%s: request from %s:%u on %s to %s\n", PROGRAM,
                     DottedAddress(requesterNet).c_str(), ntohs(arrived.source.sin_port),
                     interface.name.c_str(), DottedAddress(arrived.destinationNet).c_str());
    }
    const std::int64_t now = NowMillis();
    std::size_t answered = 0;
    std::size_t failed = 0;
    for (const std::size_t i : interface.devices) {
        const DeviceConfig& d = m_devices[i];
        if (d.reply == ReplyMode::None || !Addressed(d, arrived.destinationNet)) continue;
        if (Silent(i, now)) continue;
        std::uint32_t destinationNet = LIMITED_BROADCAST_NET;
        if (d.reply == ReplyMode::Unicast) {
            // Without a gateway, the device can't answer anyone beyond its own subnet.
            if (((requesterNet ^ d.addressNet) & m_masksNet[i]) != 0 && d.gatewayNet == 0) {
                continue;
            }
            destinationNet = requesterNet;
        }
        ++answered;
        // Only delayed replies take up memory, so only they are subject to the limit. A dropped
        // one is counted and shown when Run ends.
        if (d.replyDelayMs > 0 && m_pending.size() >= MAX_PENDING_REPLIES) {
            ++m_droppedReplies;
        } else if (d.replyDelayMs > 0) {
            // The request is stored by value because the receive buffer is reused for the next
            // datagram. m_pendingOrder gives each entry a unique number for ties in DueLater.
            m_pending.push_back(
                PendingReply{now + d.replyDelayMs, m_pendingOrder++, i, destinationNet, request});
            std::push_heap(
                m_pending.begin(), m_pending.end(),
                [](const PendingReply& a, const PendingReply& b) { return DueLater(a, b); });
        } else if (!SendReply(i, destinationNet, request)) {
            ++failed;
        }
    }
    // One line per request instead of one per device. In verbose mode SendReply has already logged
    // each failure.
    if (failed > 0 && !m_options.verbose) {
        std::fprintf(stderr, "%s: request from %s on %s: %zu of %zu replies not sent: %s\n",
                     PROGRAM, DottedAddress(requesterNet).c_str(), interface.name.c_str(), failed,
                     answered, ErrorText(LastSocketError()).c_str());
    }
}

// Builds the reply at the moment of sending, so a delayed one carries the device's address as it
// is then, not as it was at the request. Counts the result in m_replyCount or m_sendFailures and
// returns whether it was sent.
bool DeviceSimulator::SendReply(std::size_t device, std::uint32_t destinationNet,
                                const DiscoveryRequestInfo& request) {
    const DeviceConfig& d = m_devices[device];
    const Interface& interface = m_interfaces[m_deviceInterface[device]];
    std::uint8_t reply[DISCOVERY_REPLY_MAX_SIZE];
    const int size = BuildDiscoveryReply(
        reply, sizeof(reply), request, d.mac, d.hasName ? d.name.c_str() : nullptr,
        d.hasType ? d.type.c_str() : nullptr, d.rawOptions.data(), d.rawOptions.size());
    if (size > 0 && d.ipv4SourceBlock) SetDiscoveryReplyIpv4Source(reply, d.addressNet);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = destinationNet;
    destination.sin_port = htons(MANAGEMENT_PORT);
    // The devices of an interface share its socket, so the source address has to be named for each
    // datagram. A size of -1 counts as a failure and nothing is sent.
    const bool sent =
        size > 0 && SendDatagramFrom(interface.socket.Get(), d.addressNet, interface.ifIndex,
                                     &destination, reply, size) == 0;
    if (sent) {
        ++m_replyCount;
    } else {
        ++m_sendFailures;
    }
    if (m_options.verbose) {
        std::fprintf(stderr, "%s: reply from %s (%s) to %s, %d bytes%s%s\n", PROGRAM,
                     DottedAddress(d.addressNet).c_str(), d.hasName ? d.name.c_str() : "no name",
                     DottedAddress(destinationNet).c_str(), size,
                     sent ? "" : ": not sent: ", sent ? "" : ErrorText(LastSocketError()).c_str());
    }
    return sent;
}

// Sends from the top of the heap, the earliest due, until the next one lies in the future.
void DeviceSimulator::SendDueReplies(std::int64_t nowMillis) {
    std::size_t failed = 0;
    while (!m_pending.empty() && m_pending.front().dueMillis <= nowMillis) {
        // pop_heap needs the same comparison as push_heap. It moves the earliest entry to the back
        // of the vector, where it is copied out before pop_back destroys it.
        std::pop_heap(m_pending.begin(), m_pending.end(),
                      [](const PendingReply& a, const PendingReply& b) { return DueLater(a, b); });
        const PendingReply due = m_pending.back();
        m_pending.pop_back();
        // A device that rebooted since the request has forgotten it.
        if (Silent(due.device, nowMillis)) continue;
        if (!SendReply(due.device, due.destinationNet, due.request)) ++failed;
    }
    if (failed > 0 && !m_options.verbose) {
        std::fprintf(stderr, "%s: %zu delayed replies not sent: %s\n", PROGRAM, failed,
                     ErrorText(LastSocketError()).c_str());
    }
}

// How long Run may sleep: until the earliest reply, ack, TFTP deadline or end of a reboot, but at
// most MAX_POLL_MILLIS. Something due in 40 ms gives 40, and something 5 ms overdue gives 0.
int DeviceSimulator::MillisUntilNextEvent(std::int64_t nowMillis) const {
    std::int64_t next = nowMillis + MAX_POLL_MILLIS;
    // The heap's front is its earliest entry, so one look is enough. The acks are in no order and
    // must all be looked at.
    if (!m_pending.empty()) next = std::min(next, m_pending.front().dueMillis);
    for (const PendingAck& ack : m_pendingAcks) next = std::min(next, ack.dueMillis);
    // A negative value means that the TFTP server has nothing scheduled.
    if (m_tftp && m_tftp->NextDueMillis() >= 0) next = std::min(next, m_tftp->NextDueMillis());
    for (const std::int64_t until : m_silentUntil) {
        if (until != 0) next = std::min(next, until);
    }
    return static_cast<int>(std::clamp<std::int64_t>(next - nowMillis, 0, MAX_POLL_MILLIS));
}

// Names the device for the log with its current address, so a title taken before and one taken
// after a set-address differ.
std::string DeviceSimulator::DeviceTitle(std::size_t device) const {
    const DeviceConfig& d = m_devices[device];
    const std::string name = d.hasName ? d.name : "device " + std::to_string(device + 1);
    return name + " (" + DottedAddress(d.addressNet) + ", " + FormatMac(d.mac) + ")";
}

// Compares with the time as well as with 0, so it is right even before WakeRebootedDevices has
// cleared an expired entry.
bool DeviceSimulator::Silent(std::size_t device, std::int64_t nowMillis) const {
    return m_silentUntil[device] != 0 && nowMillis < m_silentUntil[device];
}

// Clears expired silences and logs each once. Resetting to 0 also takes the entry out of
// MillisUntilNextEvent, which would otherwise return 0 from then on and make Run spin.
void DeviceSimulator::WakeRebootedDevices(std::int64_t nowMillis) {
    for (std::size_t i = 0; i < m_silentUntil.size(); ++i) {
        if (m_silentUntil[i] == 0 || nowMillis < m_silentUntil[i]) continue;
        m_silentUntil[i] = 0;
        std::fprintf(stderr, "%s: %s: up again after its reboot\n", PROGRAM,
                     DeviceTitle(i).c_str());
    }
}

// Carries out a reboot or set-address on every device of the interface that the command's
// destination block names. Several can match, for instance when they share a MAC or an address.
void DeviceSimulator::ObeyCommand(Interface& interface, const std::uint8_t* datagram, int size,
                                  const ArrivedDatagram& arrived) {
    DeviceCommandInfo command;
    if (!ParseDeviceCommand(datagram, size, &command)) return;
    const std::uint32_t senderNet = arrived.source.sin_addr.s_addr;
    const char* what = command.command == CMD_REBOOT ? "reboot" : "set-address";
    const char* by = command.dstKind == ADDR_KIND_MAC    ? "MAC"
                     : command.dstKind == ADDR_KIND_IPV4 ? "IP"
                                                         : "an unknown address kind";
    const std::string origin =
        std::string(what) + " by " + by + " from " + DottedAddress(senderNet);
    const std::int64_t now = NowMillis();
    std::size_t obeyed = 0;
    // All are matched before any obeys: a set-address changes the addresses compared with.
    std::vector<std::size_t> addressed;
    for (const std::size_t i : interface.devices) {
        if (CommandAddressesDevice(command, m_devices[i].mac, m_devices[i].addressNet)) {
            addressed.push_back(i);
        }
    }
    for (const std::size_t i : addressed) {
        // A rebooting device takes no commands, so a second reboot command neither restarts nor
        // lengthens the silence.
        if (Silent(i, now)) {
            if (m_options.verbose) {
                std::fprintf(stderr, "%s: %s: %s ignored while rebooting\n", PROGRAM,
                             DeviceTitle(i).c_str(), origin.c_str());
            }
            continue;
        }
        ++obeyed;
        if (command.command == CMD_REBOOT) {
            Reboot(i, origin);
        } else {
            SetAddress(i, command, origin, senderNet);
        }
    }
    // Devices that ignored the command while rebooting count as not obeying, so this line can
    // follow theirs.
    if (obeyed == 0 && m_options.verbose) {
        std::fprintf(stderr, "%s: %s on %s for no device here\n", PROGRAM, origin.c_str(),
                     interface.name.c_str());
    }
}

// Gives the TFTP server its turn and reboots the devices that finished storing an upload, if that
// is switched on. Requires m_tftp, which Run checks before the call.
void DeviceSimulator::ServeTftp() {
    m_tftp->Serve(NowMillis());
    for (const std::size_t device : m_tftp->TakeStored()) {
        if (m_options.rebootAfterUpload) Reboot(device, "firmware stored");
    }
}

// Has the device fall silent for its rebootSeconds. With 0 it stays up but still loses its waiting
// acks.
void DeviceSimulator::Reboot(std::size_t device, const std::string& origin) {
    const int seconds = m_devices[device].rebootSeconds;
    std::fprintf(stderr, "%s: %s: %s, silent for %d s\n", PROGRAM, DeviceTitle(device).c_str(),
                 origin.c_str(), seconds);
    // Whatever it was about to send is lost with the restart.
    std::erase_if(m_pendingAcks, [&](const PendingAck& ack) { return ack.device == device; });
    // The product is computed in 64 bits, so a long silence can't overflow an int.
    if (seconds > 0) m_silentUntil[device] = NowMillis() + std::int64_t{seconds} * 1000;
}

// Works on local copies of address and prefix until the new settings are accepted, so a refused
// command leaves the device as it was. Then it moves the device and acknowledges in the way its
// ack mode asks for. A refusal or failed move is logged and gets no ack.
void DeviceSimulator::SetAddress(std::size_t device, const DeviceCommandInfo& command,
                                 const std::string& origin, std::uint32_t senderNet) {
    DeviceConfig& d = m_devices[device];
    // Taken before the move, so the log line names the device by its old address while `settings`
    // shows the new one.
    const std::string title = DeviceTitle(device);
    std::uint32_t addressNet = d.addressNet;
    unsigned prefixLength = d.prefixLength;
    std::string settings;
    const bool dhcp = command.useDhcp != 0;
    if (dhcp) {
        // A stand-in for a DHCP server: the configured lease, or the address it already has.
        if (d.hasDhcpAddress) {
            addressNet = d.dhcpAddressNet;
            // 0 means the lease was configured without a prefix, and the device keeps its own.
            if (d.dhcpPrefixLength != 0) prefixLength = d.dhcpPrefixLength;
        }
        settings = "DHCP, " + std::string(d.hasDhcpAddress ? "leased " : "keeps ") +
                   DottedAddress(addressNet) + "/" + std::to_string(prefixLength);
    } else {
        if (!PrefixOfMask(command.subnetMaskNet, &prefixLength)) {
            std::fprintf(stderr, "%s: %s: %s refused: bad subnet mask %s\n", PROGRAM, title.c_str(),
                         origin.c_str(), DottedAddress(command.subnetMaskNet).c_str());
            return;
        }
        addressNet = command.newAddressNet;
        const std::uint32_t host = ntohl(addressNet) & ~ntohl(command.subnetMaskNet);
        const bool edge =
            prefixLength <= 30 && (host == 0 || host == ~ntohl(command.subnetMaskNet));
        if (!UsableDeviceAddress(addressNet) || edge) {
            std::fprintf(stderr, "%s: %s: %s refused: %s/%u can't be a device's address\n", PROGRAM,
                         title.c_str(), origin.c_str(), DottedAddress(addressNet).c_str(),
                         prefixLength);
            return;
        }
        settings = DottedAddress(addressNet) + "/" + std::to_string(prefixLength) + ", gateway " +
                   DottedAddress(command.gatewayNet);
    }
    std::string error;
    // The move comes before the ack, because SendAck takes the source address from the device and
    // so answers from the new one.
    if (!MoveDevice(device, addressNet, prefixLength, &error)) {
        std::fprintf(stderr, "%s: %s: %s to %s failed: %s\n", PROGRAM, title.c_str(),
                     origin.c_str(), settings.c_str(), error.c_str());
        return;
    }
    // The gateway given is the one it answers through from now on, as a real device's is.
    if (!dhcp) d.gatewayNet = command.gatewayNet;

    // Can't be empty: the constructor gave every device a mode.
    const AckMode mode = *d.ack;
    // Starts as a broadcast due now; the modes below change just what differs for them.
    PendingAck ack{NowMillis(), device, LIMITED_BROADCAST_NET, {}};
    ack.bytes.resize(MANAGEMENT_HEADER_SIZE);
    BuildSetAddressAck(ack.bytes.data(), command, d.mac);
    std::string ackText = AckModeName(mode);
    // One byte more than a proper ack, so its size is wrong while its content is intact.
    if (mode == AckMode::Malformed) ack.bytes.push_back(0);
    if (mode == AckMode::Unicast) {
        ack.destinationNet = senderNet;
        // Outside its new subnet the sender is reached only through a gateway inside it.
        const std::uint32_t maskNet = m_masksNet[device];
        if (!dhcp && !InSubnet(addressNet, senderNet, maskNet) &&
            (command.gatewayNet == 0 || !InSubnet(addressNet, command.gatewayNet, maskNet))) {
            ackText = "unicast not sent: " + DottedAddress(senderNet) +
                      " is outside its new subnet and the gateway is not inside it";
            ack.bytes.clear();
        }
    }
    if (mode == AckMode::Late) {
        ack.dueMillis += d.ackDelayMs;
        ackText += " in " + std::to_string(d.ackDelayMs) + " ms";
    }
    if (mode != AckMode::Never && !ack.bytes.empty()) {
        // Only late acks wait in the list, so the limit concerns them alone. The device has moved
        // by now, and a dropped ack doesn't undo that.
        if (mode == AckMode::Late && m_pendingAcks.size() >= MAX_PENDING_ACKS) {
            ackText += " dropped: " + std::to_string(MAX_PENDING_ACKS) + " acks already wait";
        } else if (mode == AckMode::Late) {
            m_pendingAcks.push_back(std::move(ack));
        } else if (!SendAck(ack)) {
            ackText += " not sent: " + ErrorText(LastSocketError());
        }
    }
    std::fprintf(stderr, "%s: %s: %s: %s; ack %s\n", PROGRAM, title.c_str(), origin.c_str(),
                 settings.c_str(), ackText.c_str());
}

// Gives the device its new address on the same interface: the new address is added first, then the
// device's data is changed, then the old address is removed. If adding fails, it returns false
// with nothing changed. Once the data is changed it returns true, even when the old address can't
// be removed.
bool DeviceSimulator::MoveDevice(std::size_t device, std::uint32_t addressNet,
                                 unsigned prefixLength, std::string* error) {
    DeviceConfig& d = m_devices[device];
    const Interface& interface = m_interfaces[m_deviceInterface[device]];
    const std::uint32_t oldNet = d.addressNet;
    // Nothing to do, and the caller still acknowledges the command.
    if (addressNet == oldNet && prefixLength == d.prefixLength) return true;

    std::vector<LocalAddressRow> table;
    if (ReadLocalAddressTable(&table) != 0) {
        *error = "can't read the local address table";
        return false;
    }
    // The address must be on this device's own interface; a row for another interface doesn't
    // count. If it is there, the row is left as it is and isn't recorded, so Close won't remove
    // it.
    const bool present = std::any_of(table.begin(), table.end(), [&](const LocalAddressRow& r) {
        return r.addressNet == addressNet && r.ifIndex == interface.ifIndex;
    });
    if (!present) {
        const std::vector<LocalAddressChange> add = {
            LocalAddressChange{addressNet, prefixLength, interface.ifIndex}};
        std::vector<int> results;
        if (AddLocalAddresses(add, &results) != 0) {
            *error = "can't add " + DottedAddress(addressNet) + "/" + std::to_string(prefixLength) +
                     " to " + interface.name + ": " + ErrorText(results[0]);
            return false;
        }
        // Recorded so that a later move or Close removes it.
        m_addedAddresses.push_back(add[0]);
    }
    d.addressNet = addressNet;
    d.prefixLength = prefixLength;
    // The prefix and its stored mask change together, since AnswerDiscovery and the ack's subnet
    // test read the mask.
    m_masksNet[device] = MaskNetOf(prefixLength);

    // Only the prefix changed, so the old address is still the current one and must not be
    // removed.
    if (addressNet == oldNet) return true;
    // The device already has its new address here, so a match means another device. Removing the
    // address would cut that one off.
    const bool stillUsed =
        std::any_of(m_devices.begin(), m_devices.end(),
                    [&](const DeviceConfig& o) { return o.addressNet == oldNet; });
    const auto added =
        std::find_if(m_addedAddresses.begin(), m_addedAddresses.end(),
                     [&](const LocalAddressChange& c) { return c.addressNet == oldNet; });
    // An address the simulator didn't add belongs to the host's own setup and stays.
    if (stillUsed || added == m_addedAddresses.end()) return true;
    // insert is true the first time an interface is seen, so the setting is written, or its
    // failure reported, once per interface. It must happen before the removal below.
    if (m_promotingInterfaces.insert(added->ifIndex).second &&
        !PromoteSecondaries(interface.name)) {
        std::fprintf(stderr, "%s: can't keep secondary addresses on %s when a primary goes: %s\n",
                     PROGRAM, interface.name.c_str(), ErrorText(errno).c_str());
    }
    std::vector<int> results;
    if (RemoveLocalAddresses({*added}, &results) != 0) {
        std::fprintf(stderr, "%s: can't remove %s from %s: %s\n", PROGRAM,
                     DottedAddress(oldNet).c_str(), interface.name.c_str(),
                     ErrorText(results[0]).c_str());
        // The entry stays in m_addedAddresses, so Close tries to remove the address again.
        return true;
    }
    // `added` is still valid here, as the vector hasn't changed since the search.
    m_addedAddresses.erase(added);
    return true;
}

// Sends from the device's address at this moment, so a late ack that outlasts a second set-address
// comes from the newest one. Failures are left to the caller to report; here they are logged in
// verbose mode only.
bool DeviceSimulator::SendAck(const PendingAck& ack) {
    const DeviceConfig& d = m_devices[ack.device];
    const Interface& interface = m_interfaces[m_deviceInterface[ack.device]];
    sockaddr_in destination{};
    destination.sin_addr.s_addr = ack.destinationNet;
    destination.sin_port = htons(MANAGEMENT_PORT);
    // Broadcasts leave by the device's interface; unicast follows the namespace's routes, like
    // a device with a gateway.
    const unsigned ifIndex = ack.destinationNet == LIMITED_BROADCAST_NET ? interface.ifIndex : 0;
    const bool sent = SendDatagramFrom(interface.socket.Get(), d.addressNet, ifIndex, &destination,
                                       ack.bytes.data(), static_cast<int>(ack.bytes.size())) == 0;
    if (m_options.verbose) {
        std::fprintf(stderr, "%s: ack from %s (%s) to %s, %zu bytes%s%s\n", PROGRAM,
                     DottedAddress(d.addressNet).c_str(), d.hasName ? d.name.c_str() : "no name",
                     DottedAddress(ack.destinationNet).c_str(), ack.bytes.size(),
                     sent ? "" : ": not sent: ", sent ? "" : ErrorText(LastSocketError()).c_str());
    }
    return sent;
}

// Goes through the whole list, since the acks are in order of arrival while their delays differ by
// device.
void DeviceSimulator::SendDueAcks(std::int64_t nowMillis) {
    for (std::size_t n = 0; n < m_pendingAcks.size();) {
        if (m_pendingAcks[n].dueMillis > nowMillis) {
            ++n;
            continue;
        }
        // Moved out and erased before sending. The index isn't advanced, because the next ack has
        // slid into position n.
        const PendingAck ack = std::move(m_pendingAcks[n]);
        m_pendingAcks.erase(m_pendingAcks.begin() + static_cast<std::ptrdiff_t>(n));
        const bool sent = SendAck(ack);
        std::fprintf(stderr, "%s: %s: late ack to %s %s\n", PROGRAM,
                     DeviceTitle(ack.device).c_str(), DottedAddress(ack.destinationNet).c_str(),
                     sent ? "sent" : ("not sent: " + ErrorText(LastSocketError())).c_str());
    }
}

}  // namespace vantrel::devsim
