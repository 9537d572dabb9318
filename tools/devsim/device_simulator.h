// Simulated devices that answer the management protocol from the addresses of one namespace.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "net/management_packets.h"
#include "net/udp_endpoint.h"
#include "platform/local_addresses.h"

namespace vantrel::devsim {

enum class ReplyMode {
    Unicast,    // to the requester, and only when it is inside the device's subnet
    Broadcast,  // to 255.255.255.255, whoever asked: found even from a foreign subnet
    None,       // never answers
};

struct DeviceConfig {
    std::uint32_t addressNet = 0;
    unsigned prefixLength = 24;
    std::uint8_t mac[6] = {};
    bool hasName = true;  // false: the reply carries no name option
    std::string name;
    bool hasType = true;
    std::string type;
    ReplyMode reply = ReplyMode::Unicast;
    std::vector<std::uint8_t> rawOptions;  // appended after the name and type options
    int replyDelayMs = 0;
};

/// A configuration that can't be used; main reports it with exit code 2.
struct ConfigError {
    std::string message;
};

/// Reads devices from the JSON text of a configuration file; `origin` names it in errors.
/// Throws ConfigError.
std::vector<DeviceConfig> ParseDeviceConfig(const std::string& text, const std::string& origin);

/// Devices on consecutive addresses from `firstAddressNet`, skipping each subnet's network and
/// broadcast addresses, named "Sim Device 0001" on. Throws ConfigError when they run out of
/// addresses.
std::vector<DeviceConfig> GenerateDevices(int count, std::uint32_t firstAddressNet,
                                          unsigned prefixLength, ReplyMode reply);

/// Rejects a device list that can't be served (each reply must fit a datagram the tool takes).
/// Throws ConfigError.
void CheckDevices(const std::vector<DeviceConfig>& devices);

/// The locally administered MAC a device without one gets: 02:56:54 and the address's low bytes.
void GeneratedMac(std::uint32_t addressNet, std::uint8_t mac[6]);

/// Parses "A.B.C.D" strictly; false when it is not one.
bool ParseIpv4(const std::string& text, std::uint32_t* addressNet);
std::string FormatIpv4(std::uint32_t addressNet);

bool ParseReplyMode(const std::string& text, ReplyMode* mode);

struct SimulatorOptions {
    bool assignAddresses = false;
    std::string assignInterface;  // where missing device addresses go
    bool verbose = false;
};

class DeviceSimulator {
  public:
    DeviceSimulator(std::vector<DeviceConfig> devices, SimulatorOptions options);
    ~DeviceSimulator();  // removes the addresses it added
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    /// Finds each device's interface (adding missing addresses when asked) and opens one socket
    /// per interface. False with `*error` set when it can't.
    bool Open(std::string* error);

    /// Serves requests until `*stop` becomes non-zero; false when receiving failed.
    bool Run(const volatile std::sig_atomic_t* stop);

    /// Closes the sockets and removes the added addresses; also done by the destructor.
    void Close();

    /// "eth0: 4 devices (3 unicast, 1 broadcast, 0 silent)", one entry per interface.
    std::vector<std::string> Summary() const;
    std::vector<std::string> InterfaceNames() const;
    std::size_t DeviceCount() const { return m_devices.size(); }

  private:
    struct Interface {
        std::string name;
        unsigned ifIndex = 0;
        SocketHandle socket = NO_SOCKET;
        std::vector<std::size_t> devices;  // indices into m_devices
    };
    struct PendingReply {
        std::int64_t dueMillis;
        std::uint64_t order;  // keeps replies due at the same time in arrival order
        std::size_t device;
        std::uint32_t destinationNet;
        DiscoveryRequestInfo request;
    };

    bool AssignMissingAddresses(const std::vector<LocalAddressRow>& table, std::string* error);
    void ServeDatagram(Interface& interface, const std::uint8_t* datagram, int size,
                       const ArrivedDatagram& arrived);
    void AnswerDiscovery(Interface& interface, const std::uint8_t* datagram, int size,
                         const ArrivedDatagram& arrived);
    bool Addressed(const DeviceConfig& device, std::uint32_t destinationNet) const;
    /// False when the reply couldn't be sent.
    bool SendReply(std::size_t device, std::uint32_t destinationNet,
                   const DiscoveryRequestInfo& request);
    void SendDueReplies(std::int64_t nowMillis);
    int MillisUntilNextReply(std::int64_t nowMillis) const;

    std::vector<DeviceConfig> m_devices;
    std::vector<std::uint32_t> m_masksNet;       // per device
    std::vector<std::size_t> m_deviceInterface;  // per device, index into m_interfaces
    SimulatorOptions m_options;
    std::vector<Interface> m_interfaces;
    std::vector<SocketHandle> m_sockets;
    std::vector<LocalAddressChange> m_addedAddresses;
    std::vector<PendingReply> m_pending;  // a heap ordered by due time
    std::uint64_t m_pendingOrder = 0;
    std::uint64_t m_requestCount = 0;
    std::uint64_t m_replyCount = 0;
    std::uint64_t m_sendFailures = 0;
};

}  // namespace vantrel::devsim
