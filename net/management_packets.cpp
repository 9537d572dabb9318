// Builders and acceptance rules of the management protocol; pure functions over byte buffers.
#include "net/management_packets.h"

#include <algorithm>
#include <cstring>

#include "net/byte_reader.h"

namespace vantrel {
namespace {

// Header offsets.
constexpr int OFF_DST_KIND = 0;
constexpr int OFF_DST_ADDRESS = 2;
constexpr int OFF_SRC_KIND = 8;
constexpr int OFF_SRC_ADDRESS = 10;
constexpr int OFF_HEADER_WORD = 16;
constexpr int OFF_PROTOCOL_TAG = 18;
constexpr int OFF_FLAGS = 20;
constexpr int OFF_HEADER_TAG = 21;
constexpr int OFF_COMMAND = 25;
// Set-address payload offsets, after the header.
constexpr int OFF_NEW_ADDRESS = 27;
constexpr int OFF_SUBNET_MASK = 31;
constexpr int OFF_GATEWAY = 35;
constexpr int OFF_USE_DHCP = 39;

/// The header fields as read from a datagram, in wire order.
struct Header {
    std::uint16_t dstKind;
    std::uint8_t dstAddress[6];
    std::uint16_t srcKind;
    std::uint8_t srcAddress[6];
    std::uint16_t protocolTag;
    std::uint8_t flags;
    std::uint32_t headerTag;
    std::uint16_t command;
};

/// Reads the header; false when the datagram is shorter than one.
bool ReadHeader(ByteReader& in, Header* h) {
    h->dstKind = in.U16();
    in.Copy(h->dstAddress, 6);
    h->srcKind = in.U16();
    in.Copy(h->srcAddress, 6);
    in.Skip(2);  // the header word: no receiver looks at it
    h->protocolTag = in.U16();
    h->flags = in.U8();
    h->headerTag = in.U32();
    h->command = in.U16();
    return !in.Failed();
}

/// The address and the port of an IPv4 address block.
std::uint32_t BlockAddressNet(const std::uint8_t block[6]) {
    std::uint32_t addressNet;
    std::memcpy(&addressNet, block, 4);
    return addressNet;
}
std::uint16_t BlockPort(const std::uint8_t block[6]) {
    return static_cast<std::uint16_t>((block[4] << 8) | block[5]);
}

void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
    PutU16(p, static_cast<std::uint16_t>(v >> 16));
    PutU16(p + 2, static_cast<std::uint16_t>(v));
}

// Addresses travel as they stand in a socket address: the network-order bytes as they lie.
void PutAddressNet(std::uint8_t* p, std::uint32_t addressNet) { std::memcpy(p, &addressNet, 4); }

void PutIpv4Block(std::uint8_t* kind, std::uint32_t addressNet) {
    PutU16(kind, ADDR_KIND_IPV4);
    PutAddressNet(kind + 2, addressNet);
    PutU16(kind + 6, MANAGEMENT_PORT);
}

void PutRequestHeader(std::uint8_t* buffer, std::uint16_t command) {
    // The header word goes out as 01 00 in every request, whatever byte order that suggests.
    buffer[OFF_HEADER_WORD] = 0x01;
    buffer[OFF_HEADER_WORD + 1] = 0x00;
    PutU16(buffer + OFF_PROTOCOL_TAG, PROTOCOL_TAG);
    buffer[OFF_FLAGS] = FLAG_REQUEST;
    PutU32(buffer + OFF_HEADER_TAG, HEADER_TAG);
    PutU16(buffer + OFF_COMMAND, command);
}

void PutCommandAddressing(std::uint8_t* buffer, const CommandDestination& destination,
                          std::uint32_t sourceNet) {
    if (destination.byMac) {
        PutU16(buffer + OFF_DST_KIND, ADDR_KIND_MAC);
        std::memcpy(buffer + OFF_DST_ADDRESS, destination.mac, 6);
    } else {
        PutIpv4Block(buffer + OFF_DST_KIND, destination.addressNet);
    }
    PutIpv4Block(buffer + OFF_SRC_KIND, sourceNet);
}

}  // namespace

int BuildDiscoveryRequest(std::uint8_t* buffer, std::uint32_t localAddressNet) {
    std::memset(buffer, 0, MANAGEMENT_HEADER_SIZE);
    PutU16(buffer + OFF_DST_KIND, ADDR_KIND_ANY);
    PutU16(buffer + OFF_DST_ADDRESS + 4, MANAGEMENT_PORT);
    PutIpv4Block(buffer + OFF_SRC_KIND, localAddressNet);
    PutRequestHeader(buffer, CMD_DISCOVER);
    return MANAGEMENT_HEADER_SIZE;
}

int BuildRebootCommand(std::uint8_t* buffer, const CommandDestination& destination,
                       std::uint32_t sourceNet) {
    std::memset(buffer, 0, MANAGEMENT_HEADER_SIZE);
    PutCommandAddressing(buffer, destination, sourceNet);
    PutRequestHeader(buffer, CMD_REBOOT);
    return MANAGEMENT_HEADER_SIZE;
}

int BuildSetAddressCommand(std::uint8_t* buffer, const CommandDestination& destination,
                           std::uint32_t sourceNet, std::uint32_t newAddressNet,
                           std::uint32_t subnetMaskNet, std::uint32_t gatewayNet,
                           std::uint32_t useDhcp) {
    std::memset(buffer, 0, SET_ADDRESS_COMMAND_SIZE);
    PutCommandAddressing(buffer, destination, sourceNet);
    PutRequestHeader(buffer, CMD_SET_ADDRESS);
    PutAddressNet(buffer + OFF_NEW_ADDRESS, newAddressNet);
    PutAddressNet(buffer + OFF_SUBNET_MASK, subnetMaskNet);
    PutAddressNet(buffer + OFF_GATEWAY, gatewayNet);
    buffer[OFF_USE_DHCP] = static_cast<std::uint8_t>(useDhcp & 0xFF);
    return SET_ADDRESS_COMMAND_SIZE;
}

bool ParseDiscoveryReply(const std::uint8_t* datagram, int length, std::uint32_t senderNet,
                         std::uint32_t localAddressNet, DeviceRecord* record) {
    // Our own broadcast comes back to us; it is dropped here.
    if (senderNet == localAddressNet) return false;
    if (length <= MANAGEMENT_HEADER_SIZE) return false;
    ByteReader in(datagram, length);
    Header h;
    if (!ReadHeader(in, &h)) return false;
    if (h.protocolTag != PROTOCOL_TAG || h.dstKind != ADDR_KIND_IPV4) return false;
    if (BlockPort(h.dstAddress) != MANAGEMENT_PORT) return false;
    if (BlockAddressNet(h.dstAddress) != localAddressNet) return false;
    if ((h.flags & FLAG_REQUEST) != 0 || h.headerTag != HEADER_TAG) return false;
    if (h.command != CMD_DISCOVER) return false;
    if (h.srcKind == ADDR_KIND_IPV4 && (BlockAddressNet(h.srcAddress) != senderNet ||
                                        BlockPort(h.srcAddress) != MANAGEMENT_PORT)) {
        return false;
    }

    std::memset(record, 0, sizeof(*record));
    record->localAddress = localAddressNet;
    record->deviceAddress = senderNet;
    if (h.srcKind == ADDR_KIND_MAC) std::memcpy(record->mac, h.srcAddress, 6);

    // More than two bytes must remain for an option to be read.
    while (in.Remaining() > 2) {
        const std::uint8_t code = in.U8();
        const int dataLength = in.U8();
        if (in.Remaining() < dataLength) break;
        char* field = code == OPT_NAME ? record->name : code == OPT_TYPE ? record->type : nullptr;
        if (field != nullptr) {
            // A length byte is at most 255, so the copy and its zero always fit the field.
            in.Copy(field, dataLength);
            field[dataLength] = '\0';
        } else {
            in.Skip(dataLength);
        }
    }
    return true;
}

bool IsSetAddressAck(const std::uint8_t* datagram, int length) {
    if (length != MANAGEMENT_HEADER_SIZE) return false;
    ByteReader in(datagram, length);
    Header h;
    return ReadHeader(in, &h) && (h.flags & FLAG_REQUEST) == 0 && h.headerTag == HEADER_TAG &&
           h.command == CMD_SET_ADDRESS;
}

int PeekCommand(const std::uint8_t* datagram, int length) {
    ByteReader in(datagram, length);
    Header h;
    return ReadHeader(in, &h) ? h.command : -1;
}

bool ParseDiscoveryRequest(const std::uint8_t* datagram, int length, DiscoveryRequestInfo* info) {
    ByteReader in(datagram, length);
    Header h;
    if (!ReadHeader(in, &h)) return false;
    if (h.protocolTag != PROTOCOL_TAG || (h.flags & FLAG_REQUEST) == 0) return false;
    if (h.headerTag != HEADER_TAG || h.command != CMD_DISCOVER) return false;
    info->srcKind = h.srcKind;
    std::memcpy(info->srcAddress, h.srcAddress, 6);
    return true;
}

int BuildDiscoveryReply(std::uint8_t* buffer, int capacity, const DiscoveryRequestInfo& request,
                        const std::uint8_t mac[6], const char* name, const char* type,
                        const std::uint8_t* rawOptions, std::size_t rawOptionsSize) {
    const std::size_t nameSize = std::min<std::size_t>(name ? std::strlen(name) : 0, 255);
    const std::size_t typeSize = std::min<std::size_t>(type ? std::strlen(type) : 0, 255);
    const std::size_t size = MANAGEMENT_HEADER_SIZE + (name ? 2 + nameSize : 0) +
                             (type ? 2 + typeSize : 0) + rawOptionsSize;
    const int limit = std::min(capacity, DISCOVERY_REPLY_MAX_SIZE);
    if (limit < 0 || size > static_cast<std::size_t>(limit)) return -1;

    std::memset(buffer, 0, MANAGEMENT_HEADER_SIZE);
    // The reply's destination is the request's source block, as the requester wrote it.
    PutU16(buffer + OFF_DST_KIND, request.srcKind);
    std::memcpy(buffer + OFF_DST_ADDRESS, request.srcAddress, 6);
    PutU16(buffer + OFF_SRC_KIND, ADDR_KIND_MAC);
    std::memcpy(buffer + OFF_SRC_ADDRESS, mac, 6);
    PutU16(buffer + OFF_PROTOCOL_TAG, PROTOCOL_TAG);
    PutU32(buffer + OFF_HEADER_TAG, HEADER_TAG);
    PutU16(buffer + OFF_COMMAND, CMD_DISCOVER);

    std::size_t position = MANAGEMENT_HEADER_SIZE;
    auto putOption = [&](std::uint8_t code, const char* text, std::size_t textSize) {
        buffer[position] = code;
        buffer[position + 1] = static_cast<std::uint8_t>(textSize);
        std::memcpy(buffer + position + 2, text, textSize);
        position += 2 + textSize;
    };
    if (name) putOption(OPT_NAME, name, nameSize);
    if (type) putOption(OPT_TYPE, type, typeSize);
    if (rawOptionsSize > 0) std::memcpy(buffer + position, rawOptions, rawOptionsSize);
    return static_cast<int>(size);
}

void SetDiscoveryReplyIpv4Source(std::uint8_t* reply, std::uint32_t deviceNet) {
    PutIpv4Block(reply + OFF_SRC_KIND, deviceNet);
}

}  // namespace vantrel

namespace vantrel {

bool ParseDeviceCommand(const std::uint8_t* datagram, int length, DeviceCommandInfo* info) {
    ByteReader in(datagram, length);
    Header h;
    if (!ReadHeader(in, &h)) return false;
    if (h.protocolTag != PROTOCOL_TAG || (h.flags & FLAG_REQUEST) == 0) return false;
    if (h.headerTag != HEADER_TAG) return false;
    if (h.command != CMD_REBOOT && h.command != CMD_SET_ADDRESS) return false;
    std::memset(info, 0, sizeof(*info));
    if (h.command == CMD_SET_ADDRESS) {
        info->newAddressNet = in.AddressNet();
        info->subnetMaskNet = in.AddressNet();
        info->gatewayNet = in.AddressNet();
        info->useDhcp = in.U8();
        if (in.Failed()) return false;
    }
    info->command = h.command;
    info->dstKind = h.dstKind;
    std::memcpy(info->dstAddress, h.dstAddress, 6);
    info->srcKind = h.srcKind;
    std::memcpy(info->srcAddress, h.srcAddress, 6);
    return true;
}

bool CommandAddressesDevice(const DeviceCommandInfo& info, const std::uint8_t mac[6],
                            std::uint32_t addressNet) {
    if (info.dstKind == ADDR_KIND_MAC) return std::memcmp(info.dstAddress, mac, 6) == 0;
    if (info.dstKind == ADDR_KIND_IPV4) return BlockAddressNet(info.dstAddress) == addressNet;
    return false;
}

int BuildSetAddressAck(std::uint8_t* buffer, const DeviceCommandInfo& command,
                       const std::uint8_t mac[6]) {
    std::memset(buffer, 0, MANAGEMENT_HEADER_SIZE);
    // Answered to the command's source block, as the tool wrote it.
    PutU16(buffer + OFF_DST_KIND, command.srcKind);
    std::memcpy(buffer + OFF_DST_ADDRESS, command.srcAddress, 6);
    PutU16(buffer + OFF_SRC_KIND, ADDR_KIND_MAC);
    std::memcpy(buffer + OFF_SRC_ADDRESS, mac, 6);
    PutU16(buffer + OFF_PROTOCOL_TAG, PROTOCOL_TAG);
    PutU32(buffer + OFF_HEADER_TAG, HEADER_TAG);
    PutU16(buffer + OFF_COMMAND, CMD_SET_ADDRESS);
    return MANAGEMENT_HEADER_SIZE;
}

}  // namespace vantrel
