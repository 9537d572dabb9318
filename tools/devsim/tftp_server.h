// The simulated devices' TFTP write server: takes uploads, stores them, and misbehaves on request.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "net/udp_endpoint.h"

namespace vantrel::devsim {

constexpr std::uint16_t TFTP_DEFAULT_PORT = 69;
constexpr int TFTP_DATA_SIZE = 512;
/// The largest block and window a device grants, whatever is asked: its buffers' bounds.
constexpr int TFTP_SIM_MAX_BLKSIZE = 8192;
constexpr int TFTP_SIM_MAX_WINDOWSIZE = 64;

/// Which TFTP options (RFC 2347) a device's server takes from a write request.
enum class TftpOptionSupport {
    None,        // ignores them: the plain acknowledgement 0, as an RFC 1350 server
    Blksize,     // blksize and tsize
    Windowsize,  // blksize, windowsize and tsize
    Refuse,      // ERROR 8 to any request that carries options
};

/// The names the configuration and the command line use: none, blksize, windowsize, error.
bool ParseTftpOptionSupport(const std::string& text, TftpOptionSupport* support);
/// A transfer that hears nothing for this long is given up and its partial file removed.
constexpr int TFTP_IDLE_MILLIS = 15000;

/// Open transfers at once, for one device and for the whole server: enough for a multi-device
/// upload to every simulated device, and below the sockets one wait takes.
constexpr std::size_t TFTP_MAX_TRANSFERS_PER_DEVICE = 4;
constexpr std::size_t TFTP_MAX_OPEN_TRANSFERS = 200;

/// How one device's TFTP server behaves. Block numbers count the transfer's blocks from 1 without
/// wrapping; 0 stands for the write request, whose answer is "acknowledgement 0".
struct TftpBehaviour {
    std::uint16_t port = TFTP_DEFAULT_PORT;
    std::int64_t dropAck = -1;    // this acknowledgement is not sent (once per transfer); -1 off
    int repeatAcks = 0;           // extra copies of every acknowledgement sent
    std::int64_t errorAt = -1;    // an ERROR packet instead of this acknowledgement; -1 off
    std::int64_t stopAfter = -1;  // no answer at all after this acknowledgement; -1 off
    bool samePort = false;        // the transfer stays on the listening port, against RFC 1350
    int writeDelayMillis = 0;     // each block is acknowledged this long after it came (flash)
    TftpOptionSupport options = TftpOptionSupport::None;
};

/// The device a server answers for: its address now (it moves with set-address) and behaviour.
struct TftpDevice {
    const std::uint32_t* addressNet;
    TftpBehaviour behaviour;
};

/// Reads the file name and the mode of a write request (opcode not checked); false when either
/// string runs off the end of the packet.
bool ParseWriteRequest(const std::uint8_t* packet, int size, std::string* name, std::string* mode);

/// True when a requested file name may be stored as it is: one plain name, nothing that could
/// leave the folder or hide in it (no '/', no "..", no leading '.', no control characters).
bool SafeStoredName(const std::string& name);

/// One listening socket per interface and port, one socket per transfer on a fresh port of the
/// device's address; all served by the simulator's single loop, so nothing here is shared between
/// threads.
class TftpServer {
  public:
    /// Files go to `directory`/<device address>/<requested name>.
    TftpServer(std::string directory, std::vector<TftpDevice> devices, bool verbose);
    ~TftpServer();
    TftpServer(const TftpServer&) = delete;
    TftpServer& operator=(const TftpServer&) = delete;

    /// Listens on each named interface for the ports of the devices on it (`deviceInterface[i]`
    /// indexes `interfaceNames`). False with `*error` set when it can't.
    bool Open(const std::vector<std::string>& interfaceNames,
              const std::vector<std::size_t>& deviceInterface, std::string* error);
    void Close();

    void AppendSockets(std::vector<SocketHandle>* sockets) const;
    /// Reads and answers whatever is waiting on any of its sockets, then gives up idle transfers.
    void Serve(std::int64_t nowMillis);
    /// When the next delayed acknowledgement is due; -1 when none is.
    std::int64_t NextDueMillis() const;
    std::vector<std::string> Summary() const;
    /// The devices (indices of the list given) whose uploads were stored since the last call.
    std::vector<std::size_t> TakeStored() { return std::exchange(m_stored, {}); }

  private:
    struct Listener {
        std::string ifName;
        std::uint16_t port;
        UdpSocket socket;
    };
    struct Transfer {
        std::size_t device;
        std::uint32_t deviceNet;  // the address the request came to; answers come from it
        sockaddr_in peer;
        std::size_t listener;
        SocketHandle socket;  // ownSocket's, or the listener's with samePort
        UdpSocket ownSocket;
        std::string name;
        std::string storedPath;
        std::string partPath;
        int fd;
        std::int64_t acknowledged;  // last block acknowledged (or dropped, or refused an answer)
        std::int64_t received;      // last block taken in order
        int blockSize = TFTP_DATA_SIZE;
        int windowSize = 1;
        bool gapAcked = false;           // a block out of order was answered since the last one in
        std::vector<std::uint8_t> oack;  // the answer to the request when options were granted
        std::uint64_t bytes;
        bool dropUsed;
        bool silent;  // stopAfter reached: no more answers
        std::int64_t startMillis;
        std::int64_t lastMillis;
        std::int64_t ackDueMillis = -1;  // a block being "written": its acknowledgement waits
        std::int64_t dueBlock = 0;
        bool lastBlockDue = false;
    };

    void ServeListener(std::size_t listener, const std::uint8_t* packet, int size,
                       const ArrivedDatagram& arrived, std::int64_t nowMillis);
    void StartTransfer(std::size_t listener, std::size_t device, const std::uint8_t* packet,
                       int size, const ArrivedDatagram& arrived, std::int64_t nowMillis);
    void ServeTransfer(std::size_t transfer, const std::uint8_t* packet, int size,
                       std::int64_t nowMillis);
    void Acknowledge(Transfer& transfer, std::int64_t block);
    void SendDueAcks(std::int64_t nowMillis);
    void SendTo(const Transfer& transfer, const std::uint8_t* packet, int size);
    void SendError(SocketHandle socket, std::uint32_t fromNet, const sockaddr_in& peer, int code,
                   const char* message);
    /// Stores the file (complete) or removes its part, logs, and forgets the transfer.
    void Finish(std::size_t transfer, bool complete, const std::string& why);
    std::string Title(const Transfer& transfer) const;

    std::string m_directory;
    std::vector<TftpDevice> m_devices;
    std::vector<std::size_t> m_stored;
    bool m_verbose;
    std::vector<Listener> m_listeners;
    std::vector<Transfer> m_transfers;
    std::uint64_t m_partCounter = 0;
};

}  // namespace vantrel::devsim
