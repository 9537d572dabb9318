// Layout, builders and acceptance rules of the devices' management protocol on UDP 17784.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel {

constexpr std::uint16_t MANAGEMENT_PORT = 17784;
constexpr int MANAGEMENT_HEADER_SIZE = 27;
constexpr int SET_ADDRESS_COMMAND_SIZE = 40;
/// The largest reply the receivers take; a reply's options end within it.
constexpr int DISCOVERY_REPLY_MAX_SIZE = 283;

constexpr std::uint16_t ADDR_KIND_MAC = 1;
constexpr std::uint16_t ADDR_KIND_IPV4 = 2;
constexpr std::uint16_t ADDR_KIND_ANY = 256;

constexpr std::uint16_t CMD_DISCOVER = 1;
constexpr std::uint16_t CMD_SET_ADDRESS = 3;
constexpr std::uint16_t CMD_REBOOT = 4;

constexpr std::uint16_t PROTOCOL_TAG = 0xC001;
constexpr std::uint32_t HEADER_TAG = 0x00010001;
constexpr std::uint8_t FLAG_REQUEST = 0x01;

constexpr std::uint8_t OPT_NAME = 2;
constexpr std::uint8_t OPT_TYPE = 3;

#pragma pack(push, 1)
/// One device found by a scan: 526 bytes, fields back to back.
struct DeviceRecord {
    std::uint32_t localAddress;   // network order: the interface the reply arrived on
    std::uint32_t deviceAddress;  // network order: the reply's sender
    std::uint8_t mac[6];          // all zero when the reply carried none
    char name[256];               // zero-terminated within the field
    char type[256];
};
#pragma pack(pop)
static_assert(sizeof(DeviceRecord) == 526, "a device record is 526 bytes on every platform");

/// Where a command goes: a device's MAC (broadcast) or its IPv4 address.
struct CommandDestination {
    bool byMac;
    std::uint8_t mac[6];
    std::uint32_t addressNet;
};

/// Writes the 27-byte request of the interface `localAddressNet`; returns 27.
int BuildDiscoveryRequest(std::uint8_t* buffer, std::uint32_t localAddressNet);

/// Writes the 27-byte reboot command; `sourceNet` is 0 for the MAC form. Returns 27.
int BuildRebootCommand(std::uint8_t* buffer, const CommandDestination& destination,
                       std::uint32_t sourceNet);

/// Writes the 40-byte set-address command; only the low byte of `useDhcp` is sent. Returns 40.
int BuildSetAddressCommand(std::uint8_t* buffer, const CommandDestination& destination,
                           std::uint32_t sourceNet, std::uint32_t newAddressNet,
                           std::uint32_t subnetMaskNet, std::uint32_t gatewayNet,
                           std::uint32_t useDhcp);

/// True when the datagram, received on `localAddressNet` from `senderNet`, is an acceptable
/// reply; then `record` is filled, else it is not to be used.
bool ParseDiscoveryReply(const std::uint8_t* datagram, int length, std::uint32_t senderNet,
                         std::uint32_t localAddressNet, DeviceRecord* record);

/// True when the datagram is a set-address acknowledgement.
bool IsSetAddressAck(const std::uint8_t* datagram, int length);

}  // namespace vantrel
