// Simulated devices that answer the management protocol from the addresses of one namespace.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/address_text.h"
#include "net/management_packets.h"
#include "net/udp_endpoint.h"
#include "platform/local_addresses.h"
#include "tools/devsim/address_writer.h"
#include "tools/devsim/device_packets.h"
#include "tools/devsim/tftp_server.h"

namespace vantrel::devsim {

enum class ReplyMode {
    Unicast,    // to the requester, when it is inside the device's subnet or behind its gateway
    Broadcast,  // to 255.255.255.255, whoever asked: found even from a foreign subnet
    None,       // never answers
};

/// How a device acknowledges a set-address command.
enum class AckMode {
    Broadcast,  // from its new address to 255.255.255.255
    Unicast,    // from its new address to the command's sender
    Late,       // like Broadcast, after ack_delay_ms: after the tool has stopped waiting
    Never,
    Malformed,  // like Broadcast but one byte too long, so the tool must not take it
};

constexpr int DEFAULT_REBOOT_SECONDS = 5;
constexpr int MAX_REBOOT_SECONDS = 3600;
constexpr int DEFAULT_ACK_DELAY_MS = 12000;
/// Delayed replies and late acknowledgements held at once; beyond, new ones are dropped, so that
/// a flood of requests to slow devices can't grow the simulator without end.
constexpr std::size_t MAX_PENDING_REPLIES = 65536;
constexpr std::size_t MAX_PENDING_ACKS = 1024;

struct DeviceConfig {
    std::uint32_t addressNet = 0;
    unsigned prefixLength = 24;
    std::uint8_t mac[6] = {};
    bool hasName = true;  // false: the reply carries no name option
    std::string name;
    bool hasType = true;
    std::string type;
    ReplyMode reply = ReplyMode::Unicast;
    /// With a gateway a unicast reply reaches requesters beyond the subnet too, by the
    /// namespace's routes; 0: none.
    std::uint32_t gatewayNet = 0;
    std::vector<std::uint8_t> rawOptions;  // appended after the name and type options
    bool ipv4SourceBlock = false;          // the reply names the device by address, not MAC
    int replyDelayMs = 0;
    int rebootSeconds = -1;      // below 0: the simulator's default
    std::optional<AckMode> ack;  // none: the simulator's default
    int ackDelayMs = DEFAULT_ACK_DELAY_MS;
    /// The address a switch to DHCP "leases"; without one the device keeps its address.
    bool hasDhcpAddress = false;
    std::uint32_t dhcpAddressNet = 0;
    unsigned dhcpPrefixLength = 0;  // 0: keep the device's prefix
    /// TFTP behaviour; what is unset comes from the simulator's options. A block number of -1
    /// switches that misbehaviour off.
    std::optional<std::uint16_t> tftpPort;
    std::optional<std::int64_t> tftpDropAck;
    std::optional<int> tftpRepeatAcks;
    std::optional<std::int64_t> tftpErrorAt;
    std::optional<std::int64_t> tftpStopAfter;
    std::optional<bool> tftpSamePort;
    std::optional<int> tftpWriteDelayMs;
    std::optional<TftpOptionSupport> tftpOptions;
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

bool ParseReplyMode(const std::string& text, ReplyMode* mode);
bool ParseAckMode(const std::string& text, AckMode* mode);
const char* AckModeName(AckMode mode);

struct SimulatorOptions {
    bool assignAddresses = false;
    std::string assignInterface;  // where missing device addresses go
    bool verbose = false;
    int rebootSeconds = DEFAULT_REBOOT_SECONDS;  // for devices without reboot_seconds
    AckMode ack = AckMode::Broadcast;            // for devices without ack
    /// Where uploads are stored; empty: the devices run no TFTP server.
    std::string tftpDir;
    TftpBehaviour tftp;  // for devices without their own tftp_* keys
    /// A device reboots once an upload to it was stored, as one does into its new firmware:
    /// silent for its reboot_seconds.
    bool rebootAfterUpload = false;
};

/// The largest extra copies of an acknowledgement a device may send.
constexpr int MAX_TFTP_REPEAT_ACKS = 100;
constexpr int MAX_TFTP_WRITE_DELAY_MS = 10000;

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
        UdpSocket socket;
        std::vector<std::size_t> devices;  // indices into m_devices
    };
    struct PendingReply {
        std::int64_t dueMillis;
        std::uint64_t order;  // keeps replies due at the same time in arrival order
        std::size_t device;
        std::uint32_t destinationNet;
        DiscoveryRequestInfo request;
    };

    struct PendingAck {
        std::int64_t dueMillis;
        std::size_t device;
        std::uint32_t destinationNet;
        std::vector<std::uint8_t> bytes;
    };

    bool AssignMissingAddresses(const std::vector<LocalAddressRow>& table, std::string* error);
    void ServeDatagram(Interface& interface, const std::uint8_t* datagram, int size,
                       const ArrivedDatagram& arrived);
    void AnswerDiscovery(Interface& interface, const std::uint8_t* datagram, int size,
                         const ArrivedDatagram& arrived);
    bool Addressed(const DeviceConfig& device, std::uint32_t destinationNet) const;
    void ObeyCommand(Interface& interface, const std::uint8_t* datagram, int size,
                     const ArrivedDatagram& arrived);
    void Reboot(std::size_t device, const std::string& origin);
    void SetAddress(std::size_t device, const DeviceCommandInfo& command, const std::string& origin,
                    std::uint32_t senderNet);
    /// Puts the device on `addressNet`/`prefixLength`, dropping its old address when the
    /// simulator added it and no other device uses it. False with `*error` set when it can't.
    bool MoveDevice(std::size_t device, std::uint32_t addressNet, unsigned prefixLength,
                    std::string* error);
    /// False when the ack couldn't be sent.
    bool SendAck(const PendingAck& ack);
    bool Silent(std::size_t device, std::int64_t nowMillis) const;
    void WakeRebootedDevices(std::int64_t nowMillis);
    /// Serves the TFTP sockets, then reboots the devices that took a firmware, when asked to.
    void ServeTftp();
    void SendDueAcks(std::int64_t nowMillis);
    std::string DeviceTitle(std::size_t device) const;
    /// False when the reply couldn't be sent.
    bool SendReply(std::size_t device, std::uint32_t destinationNet,
                   const DiscoveryRequestInfo& request);
    void SendDueReplies(std::int64_t nowMillis);
    /// Until the next delayed reply, ack or wake-up, at most one poll interval.
    int MillisUntilNextEvent(std::int64_t nowMillis) const;

    std::vector<DeviceConfig> m_devices;
    std::vector<std::uint32_t> m_masksNet;       // per device
    std::vector<std::size_t> m_deviceInterface;  // per device, index into m_interfaces
    SimulatorOptions m_options;
    std::vector<Interface> m_interfaces;
    std::vector<SocketHandle> m_sockets;
    std::vector<LocalAddressChange> m_addedAddresses;
    std::vector<PendingReply> m_pending;      // a heap ordered by due time
    std::vector<PendingAck> m_pendingAcks;    // few: only "late" devices put acks here
    std::vector<std::int64_t> m_silentUntil;  // per device; 0 when it is not rebooting
    std::set<unsigned> m_promotingInterfaces;
    std::unique_ptr<TftpServer> m_tftp;  // none without a TFTP folder
    std::vector<SocketHandle> m_waited;  // management sockets, then the TFTP server's
    std::uint64_t m_pendingOrder = 0;
    std::uint64_t m_requestCount = 0;
    std::uint64_t m_replyCount = 0;
    std::uint64_t m_sendFailures = 0;
    std::uint64_t m_droppedReplies = 0;  // delayed replies beyond MAX_PENDING_REPLIES
};

}  // namespace vantrel::devsim
