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

// The device side, for the simulator and tests.

/// The command code of a datagram long enough to carry a header, else -1.
int PeekCommand(const std::uint8_t* datagram, int length);

/// What a device reads from a discovery request: whether it is one and its source block.
struct DiscoveryRequestInfo {
    std::uint16_t srcKind;
    std::uint8_t srcAddress[6];
};

/// True when the datagram is a discovery request; fills `info`.
bool ParseDiscoveryRequest(const std::uint8_t* datagram, int length, DiscoveryRequestInfo* info);

/// Writes a reply that answers `request` from the device `mac` with the name, type and raw
/// option bytes given; returns its size, or -1 when it would exceed `capacity` bytes or the
/// largest reply. A name or type longer than 255 bytes is cut at 255.
int BuildDiscoveryReply(std::uint8_t* buffer, int capacity, const DiscoveryRequestInfo& request,
                        const std::uint8_t mac[6], const char* name, const char* type,
                        const std::uint8_t* rawOptions, std::size_t rawOptionsSize);
/// Turns a built reply's source block into the device's IPv4 address and port 17784, as devices
/// that name no MAC answer.
void SetDiscoveryReplyIpv4Source(std::uint8_t* reply, std::uint32_t deviceNet);

}  // namespace vantrel

namespace vantrel {

/// What a device reads from a reboot or set-address command.
struct DeviceCommandInfo {
    std::uint16_t command;  // CMD_REBOOT or CMD_SET_ADDRESS
    std::uint16_t dstKind;
    std::uint8_t dstAddress[6];
    std::uint16_t srcKind;
    std::uint8_t srcAddress[6];
    // The set-address payload; zero in a reboot command.
    std::uint32_t newAddressNet;
    std::uint32_t subnetMaskNet;
    std::uint32_t gatewayNet;
    std::uint8_t useDhcp;
};

/// True when the datagram is a request to reboot (at least 27 bytes) or to set the address (at
/// least 40 bytes); fills `info`.
bool ParseDeviceCommand(const std::uint8_t* datagram, int length, DeviceCommandInfo* info);

/// True when the command's destination block names the device: its MAC, or its IPv4 address
/// (the port is not compared).
bool CommandAddressesDevice(const DeviceCommandInfo& info, const std::uint8_t mac[6],
                            std::uint32_t addressNet);

/// Writes the 27-byte acknowledgement of `command` from the device `mac`; returns 27.
int BuildSetAddressAck(std::uint8_t* buffer, const DeviceCommandInfo& command,
                       const std::uint8_t mac[6]);

}  // namespace vantrel
