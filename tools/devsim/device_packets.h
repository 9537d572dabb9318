// The device side of the management packets: what a device reads from the tool's requests and
// commands and what it answers. For the simulator and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/management_layout.h"
#include "net/management_packets.h"

namespace vantrel {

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

/// What a device reads from a reboot or set-address command: the header (`command` is
/// CMD_REBOOT or CMD_SET_ADDRESS), then the payload.
struct DeviceCommandInfo : layout::Header {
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
