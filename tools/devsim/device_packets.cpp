// The device side of the management packets.
#include "tools/devsim/device_packets.h"

#include <algorithm>
#include <cstring>

#include "net/management_layout.h"

namespace vantrel {

using namespace layout;

namespace {

/// A device's answer header: to the block the tool wrote as its source, from the device's MAC.
void PutReplyHeader(std::uint8_t* buffer, std::uint16_t dstKind, const std::uint8_t dstAddress[6],
                    const std::uint8_t mac[6], std::uint16_t command) {
    // Zeroing also covers the header fields that are not written below, the flags among them.
    // Without FLAG_REQUEST a reply fails the checks in ParseDiscoveryRequest and
    // ParseDeviceCommand, so a simulated device that receives it does not treat it as a request.
    std::memset(buffer, 0, MANAGEMENT_HEADER_SIZE);
    PutU16(buffer + OFF_DST_KIND, dstKind);
    std::memcpy(buffer + OFF_DST_ADDRESS, dstAddress, 6);
    PutU16(buffer + OFF_SRC_KIND, ADDR_KIND_MAC);
    std::memcpy(buffer + OFF_SRC_ADDRESS, mac, 6);
    PutU16(buffer + OFF_PROTOCOL_TAG, PROTOCOL_TAG);
    PutU32(buffer + OFF_HEADER_TAG, HEADER_TAG);
    PutU16(buffer + OFF_COMMAND, command);
}

}  // namespace

// Meant for choosing a handler: tags and flags are not checked here, so the handler still has to
// run the full parse before it trusts the datagram.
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
    // The full size is known before the first byte is written, so a refused reply leaves the
    // buffer untouched. A 15-character name and the type "VT-SIM" give 27 + 17 + 8 = 52 bytes. A
    // null text drops its option, while an empty one still takes two bytes.
    const std::size_t size = MANAGEMENT_HEADER_SIZE + (name ? 2 + nameSize : 0) +
                             (type ? 2 + typeSize : 0) + rawOptionsSize;
    const int limit = std::min(capacity, DISCOVERY_REPLY_MAX_SIZE);
    // A negative limit is caught first, because the cast to size_t would turn it into a huge
    // allowance.
    if (limit < 0 || size > static_cast<std::size_t>(limit)) return -1;

    PutReplyHeader(buffer, request.srcKind, request.srcAddress, mac, CMD_DISCOVER);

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

// Must run after BuildDiscoveryReply, which writes the MAC as the source block and would overwrite
// this one.
void SetDiscoveryReplyIpv4Source(std::uint8_t* reply, std::uint32_t deviceNet) {
    PutIpv4Block(reply + OFF_SRC_KIND, deviceNet);
}

bool ParseDeviceCommand(const std::uint8_t* datagram, int length, DeviceCommandInfo* info) {
    ByteReader in(datagram, length);
    Header h;
    if (!ReadHeader(in, &h)) return false;
    if (h.protocolTag != PROTOCOL_TAG || (h.flags & FLAG_REQUEST) == 0) return false;
    if (h.headerTag != HEADER_TAG) return false;
    if (h.command != CMD_REBOOT && h.command != CMD_SET_ADDRESS) return false;
    // Clearing gives a reboot command its zero payload. The header is copied in at the end, since
    // this memset covers the inherited header fields too.
    std::memset(info, 0, sizeof(*info));
    if (h.command == CMD_SET_ADDRESS) {
        info->newAddressNet = in.AddressNet();
        info->subnetMaskNet = in.AddressNet();
        info->gatewayNet = in.AddressNet();
        info->useDhcp = in.U8();
        // The payload is three addresses and one byte, 13 bytes after the 27 of the header. One
        // check after the four reads catches a datagram that ends anywhere inside it.
        if (in.Failed()) return false;
    }
    static_cast<Header&>(*info) = h;
    return true;
}

// A destination kind other than MAC or IPv4 matches no device, so such a command is obeyed by
// nobody.
bool CommandAddressesDevice(const DeviceCommandInfo& info, const std::uint8_t mac[6],
                            std::uint32_t addressNet) {
    if (info.dstKind == ADDR_KIND_MAC) return std::memcmp(info.dstAddress, mac, 6) == 0;
    if (info.dstKind == ADDR_KIND_IPV4) return BlockAddressNet(info.dstAddress) == addressNet;
    return false;
}

// There is no capacity parameter: the caller must provide at least MANAGEMENT_HEADER_SIZE bytes.
int BuildSetAddressAck(std::uint8_t* buffer, const DeviceCommandInfo& command,
                       const std::uint8_t mac[6]) {
    PutReplyHeader(buffer, command.srcKind, command.srcAddress, mac, CMD_SET_ADDRESS);
    return MANAGEMENT_HEADER_SIZE;
}

}  // namespace vantrel
