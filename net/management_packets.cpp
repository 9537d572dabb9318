// Builders and acceptance rules of the management protocol; pure functions over byte buffers.
#include "net/management_packets.h"

#include <algorithm>
#include <cstring>

#include "net/byte_reader.h"
#include "net/management_layout.h"

namespace vantrel {

using namespace layout;

namespace {

// Fills bytes 16 to 26, everything in the header after the two address blocks, which the builders
// write themselves.
void PutRequestHeader(std::uint8_t* buffer, std::uint16_t command) {
    // The header word goes out as 01 00 in every request, whatever byte order that suggests.
    buffer[OFF_HEADER_WORD] = 0x01;
    buffer[OFF_HEADER_WORD + 1] = 0x00;
    PutU16(buffer + OFF_PROTOCOL_TAG, PROTOCOL_TAG);
    buffer[OFF_FLAGS] = FLAG_REQUEST;
    PutU32(buffer + OFF_HEADER_TAG, HEADER_TAG);
    PutU16(buffer + OFF_COMMAND, command);
}

// Both forms of destination fill the same eight bytes: a kind, then either six MAC bytes or four
// address bytes and the port. The source is an IPv4 block in both cases, whichever way the device
// is named.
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
    // With this kind the address bytes stay zero from the memset; only the port is set, in the
    // last two bytes of the six-byte block.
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

// The buffer must hold SET_ADDRESS_COMMAND_SIZE bytes. The three addresses are expected in network
// order and are copied without swapping.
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
    // Only the low byte travels, so 1 goes out as 1 but 256 would go out as 0.
    buffer[OFF_USE_DHCP] = static_cast<std::uint8_t>(useDhcp & 0xFF);
    return SET_ADDRESS_COMMAND_SIZE;
}

bool ParseDiscoveryReply(const std::uint8_t* datagram, int length, std::uint32_t senderNet,
                         std::uint32_t localAddressNet, DeviceRecord* record) {
    // Our own broadcast comes back to us; it is dropped here.
    if (senderNet == localAddressNet) return false;
    // A bare header is refused too: a discovery reply has to carry something after it, while
    // IsSetAddressAck takes exactly a header. No datagram can pass both.
    if (length <= MANAGEMENT_HEADER_SIZE) return false;
    ByteReader in(datagram, length);
    Header h;
    if (!ReadHeader(in, &h)) return false;
    if (h.protocolTag != PROTOCOL_TAG || h.dstKind != ADDR_KIND_IPV4) return false;
    if (BlockPort(h.dstAddress) != MANAGEMENT_PORT) return false;
    // The reply must be addressed to the address and port that BuildDiscoveryRequest puts in its
    // source block for the same local address.
    if (BlockAddressNet(h.dstAddress) != localAddressNet) return false;
    if ((h.flags & FLAG_REQUEST) != 0 || h.headerTag != HEADER_TAG) return false;
    if (h.command != CMD_DISCOVER) return false;
    // An IPv4 source block has to agree with the address the datagram came from. Any other kind is
    // not compared, and only the MAC kind is used further down.
    if (h.srcKind == ADDR_KIND_IPV4 && (BlockAddressNet(h.srcAddress) != senderNet ||
                                        BlockPort(h.srcAddress) != MANAGEMENT_PORT)) {
        return false;
    }

    // The record is first touched here, after the last check that can refuse, so a refused
    // datagram leaves it unchanged. Clearing it also means that a missing option reads as an empty
    // text and a source without a MAC as six zeros.
    std::memset(record, 0, sizeof(*record));
    record->localAddress = localAddressNet;
    record->deviceAddress = senderNet;
    if (h.srcKind == ADDR_KIND_MAC) std::memcpy(record->mac, h.srcAddress, 6);

    // More than two bytes must remain for an option to be read.
    while (in.Remaining() > 2) {
        const std::uint8_t code = in.U8();
        const int dataLength = in.U8();
        // An option that claims more data than is left ends the walk, but the reply still counts,
        // with the options read before it. For example, a length of 10 with 4 bytes remaining
        // stops here.
        if (in.Remaining() < dataLength) break;
        char* field = code == OPT_NAME ? record->name : code == OPT_TYPE ? record->type : nullptr;
        if (field != nullptr) {
            // A length byte is at most 255, so the copy and its zero always fit the field.
            in.Copy(field, dataLength);
            // If an option comes twice, the later one wins, and this zero ends it even when it is
            // shorter than the first.
            field[dataLength] = '\0';
        } else {
            // Unknown codes are stepped over by their length, so the options after them are still
            // found.
            in.Skip(dataLength);
        }
    }
    return true;
}

bool IsSetAddressAck(const std::uint8_t* datagram, int length) {
    if (length != MANAGEMENT_HEADER_SIZE) return false;
    ByteReader in(datagram, length);
    Header h;
    // ReadHeader has to come first in this chain, because it fills the fields the other tests look
    // at. The flag test tells a device's answer from a request carrying the same command number.
    return ReadHeader(in, &h) && (h.flags & FLAG_REQUEST) == 0 && h.headerTag == HEADER_TAG &&
           h.command == CMD_SET_ADDRESS;
}

}  // namespace vantrel
