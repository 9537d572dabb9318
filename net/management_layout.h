// The wire layout of the management packets, shared by the tool's side and the device side:
// header offsets, the header as read, and the writers of numbers and address blocks.
#pragma once

#include <cstdint>
#include <cstring>

#include "net/byte_reader.h"
#include "net/management_packets.h"

namespace vantrel::layout {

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
inline bool ReadHeader(ByteReader& in, Header* h) {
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
inline std::uint32_t BlockAddressNet(const std::uint8_t block[6]) {
    std::uint32_t addressNet;
    std::memcpy(&addressNet, block, 4);
    return addressNet;
}
inline std::uint16_t BlockPort(const std::uint8_t block[6]) {
    return static_cast<std::uint16_t>((block[4] << 8) | block[5]);
}

inline void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

inline void PutU32(std::uint8_t* p, std::uint32_t v) {
    PutU16(p, static_cast<std::uint16_t>(v >> 16));
    PutU16(p + 2, static_cast<std::uint16_t>(v));
}

// Addresses travel as they stand in a socket address: the network-order bytes as they lie.
inline void PutAddressNet(std::uint8_t* p, std::uint32_t addressNet) {
    std::memcpy(p, &addressNet, 4);
}

inline void PutIpv4Block(std::uint8_t* kind, std::uint32_t addressNet) {
    PutU16(kind, ADDR_KIND_IPV4);
    PutAddressNet(kind + 2, addressNet);
    PutU16(kind + 6, MANAGEMENT_PORT);
}

}  // namespace vantrel::layout
