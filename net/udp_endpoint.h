// UDP endpoint helpers: bound sockets, sending, and waiting whole seconds for an expected sender.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace vantrel {

using SocketHandle = int;
constexpr SocketHandle NO_SOCKET = -1;

/// A socket bound to `localAddressNet` (0 = any) and `localPortHost`; no option set. -1 on failure.
SocketHandle OpenUdpSocket(std::uint32_t localAddressNet, std::uint16_t localPortHost);

/// Sends `length` bytes to `destination` (whose family it fills); a length of 0 or less sends
/// nothing. 0 when sent, -1 on failure; the address 0.0.0.0 is no destination and fails.
int SendDatagram(SocketHandle socket, sockaddr_in* destination, const void* data, int length);

/// Waits up to `limitSeconds` counted clock seconds for a datagram from the sender named in
/// `source` (address 0 / port 0 accept any). 0: accepted, `*length` holds its size; 1: time ran
/// out; -1: the wait or the read failed, or the datagram didn't fit `*length` bytes.
int ReceiveDatagram(SocketHandle socket, sockaddr_in* source, void* buffer, int* length,
                    int limitSeconds);

/// Tries without sleeping, for up to `spinMicros` real microseconds, to take a datagram from the
/// sender named in `source`, by ReceiveDatagram's rules; the time is counted nowhere. For a
/// lock-step peer that answers within microseconds: a thread that sleeps in a wait and is woken
/// pays more than the answer took. 0: accepted; 1: none came in time; -1: the read failed.
int TryReceiveDatagram(SocketHandle socket, sockaddr_in* source, void* buffer, int* length,
                       int spinMicros);

/// The local port the socket is bound to, host order; 0 when it can't be read.
std::uint16_t BoundPort(SocketHandle socket);

/// The platform's result of closing the socket.
int CloseUdpSocket(SocketHandle socket);

/// The platform's error code of the last failed socket call on this thread.
int LastSocketError();

/// Owns one socket and closes it when it goes, on every path; it moves and never copies.
class UdpSocket {
  public:
    UdpSocket() = default;
    explicit UdpSocket(SocketHandle socket) : m_socket(socket) {}
    ~UdpSocket() { Reset(); }
    UdpSocket(UdpSocket&& other) noexcept : m_socket(other.Release()) {}
    UdpSocket& operator=(UdpSocket&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    SocketHandle Get() const { return m_socket; }
    /// For the calls that take an array of sockets.
    const SocketHandle* Address() const { return &m_socket; }
    explicit operator bool() const { return m_socket != NO_SOCKET; }
    /// Hands the socket over without closing it.
    SocketHandle Release() {
        const SocketHandle socket = m_socket;
        m_socket = NO_SOCKET;
        return socket;
    }
    /// Closes the socket held, if any, and holds `socket` instead.
    void Reset(SocketHandle socket = NO_SOCKET) {
        if (m_socket != NO_SOCKET) CloseUdpSocket(m_socket);
        m_socket = socket;
    }

  private:
    SocketHandle m_socket = NO_SOCKET;
};

/// Switches the broadcast permission on; 0 or -1.
int PermitBroadcast(SocketHandle socket);

/// A socket on the wildcard address that hears unicast and broadcast datagrams arriving on one
/// interface (empty `ifName`: any), shares its port with other such sockets and reports each
/// datagram's arrival. For the scan and the simulator, whose peers answer by broadcast.
/// -1 on failure, nothing left open.
SocketHandle OpenInterfaceSocket(const char* ifName, std::uint16_t localPortHost);

/// A socket bound to one local address that shares its port: it wins that address's unicast
/// datagrams over wildcard sockets. -1 on failure.
SocketHandle OpenSharedUdpSocket(std::uint32_t localAddressNet, std::uint16_t localPortHost);

/// Asks for a receive buffer of `bytes`, above the system's limit where the process may.
void SetReceiveBuffer(SocketHandle socket, int bytes);

/// Datagrams the kernel dropped for this socket since it was opened, most of them because its
/// receive buffer was full; 0 where the platform doesn't count them.
unsigned long DroppedDatagrams(SocketHandle socket);

/// The receive buffer the socket has, as the kernel reports it (twice what was granted: its
/// bookkeeping share included); -1 on failure.
int ReceiveBufferSize(SocketHandle socket);

/// Sends from `socket` with `sourceNet` as the source address, out of interface `ifIndex`
/// (0: by route). 0 or -1; a length of 0 or less sends nothing; 0.0.0.0 fails.
int SendDatagramFrom(SocketHandle socket, std::uint32_t sourceNet, unsigned ifIndex,
                     sockaddr_in* destination, const void* data, int length);

/// What reading, or waiting for, one arrived datagram came to.
enum class Arrival {
    Taken,    ///< a datagram is in the buffer, where it arrived beside it
    Nothing,  ///< none waiting, or none came in time
    Failed,   ///< the wait or the read failed
};

/// One datagram read without waiting, with where it arrived.
struct ArrivedDatagram {
    sockaddr_in source;
    std::uint32_t localAddressNet;  // the local address it was taken in on
    std::uint32_t destinationNet;   // the header's destination: the local or a broadcast address
    unsigned ifIndex;
    int size;  // its true size, which may exceed the buffer
};

/// Reads one waiting datagram into `buffer` (capacity bytes) with its arrival, without waiting.
/// A datagram larger than the capacity is taken and reported by its size.
Arrival ReadArrivedDatagram(SocketHandle socket, void* buffer, int capacity, ArrivedDatagram* out);

/// The most sockets one wait takes: the simulator waits on one per interface.
constexpr int MAX_WAITED_SOCKETS = 256;

/// Waits up to `millis` real milliseconds until one of the sockets is readable; returns the index
/// of a readable one, -1 on time-out, -2 on failure.
int WaitReadable(const SocketHandle* sockets, int count, int millis);

/// One wait of whole clock seconds on the sockets, its clock time added to `*counted`: for
/// loops that read what arrived themselves. The index of a readable socket, -1 on time-out,
/// -2 on failure.
int CountedWait(const SocketHandle* sockets, int count, int seconds, std::int64_t* counted);

/// CountedWait for one second that ends with the clock's second at the latest: a loop that
/// counts whole seconds then sees each one as it comes, not up to a second late.
int WaitToNextSecond(const SocketHandle* sockets, int count, std::int64_t* counted);

/// Waits for a datagram on any of `sockets` from the expected sender (address and port of
/// `*source`, 0 = any), counted in whole clock seconds like ReceiveDatagram. Datagrams that
/// don't fit the buffer are dropped like those from other senders, so a stray one can't end the
/// wait. Taken: `*arrived` filled; Nothing: the time ran out.
Arrival ReceiveArrivedDatagram(const SocketHandle* sockets, int count, sockaddr_in* source,
                               void* buffer, int capacity, ArrivedDatagram* arrived,
                               int limitSeconds);

/// The local address the routing table picks for sending to each of `destinationsNet` (a
/// connected UDP socket asked with getsockname; nothing is sent), written to `sourcesNet`; 0 for
/// a destination with no route. -1 when no socket can be opened, else 0.
int RouteSourceAddresses(const std::uint32_t* destinationsNet, std::size_t count,
                         std::uint32_t* sourcesNet);

}  // namespace vantrel
