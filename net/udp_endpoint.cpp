// UDP endpoint helpers over POSIX sockets.
#include "net/udp_endpoint.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "net/udp_platform.h"

namespace vantrel {
namespace {

// Opens, reads, sends on and waits for IPv4 UDP sockets, keeping one error code per thread.
// NewSocket makes the sockets, and the open functions set options and bind them or close them
// again. WaitReadable picks a socket with something to read, and then ReadDatagram or
// ReadArrivedDatagram takes one datagram off it. A failure that records an error stores it here
// for LastSocketError. Successful calls don't clear it, so it means something only right after a
// call that reported failure.
thread_local int t_lastSocketError = 0;

// Copies errno before another call can change it, and returns -1, which is also NO_SOCKET, so
// callers can return the result directly.
int Fail() {
    t_lastSocketError = errno;
    return -1;
}

bool SetIntOption(SocketHandle s, int level, int name, int value) {
    return setsockopt(s, level, name, &value, sizeof(value)) == 0;
}

}  // namespace

using udp_platform::MakeAddress;

SocketHandle udp_platform::NewSocket() {
    // SOCK_CLOEXEC sets close-on-exec as the socket is created, leaving no moment in which another
    // thread's exec could pass the handle on.
    const SocketHandle s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return s < 0 ? Fail() : s;
}

// A failure here returns 0 without recording an error, so LastSocketError keeps its earlier value.
std::uint32_t udp_platform::ConnectedSourceAddress(SocketHandle socket, const sockaddr_in& peer) {
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    if (connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        return 0;
    }
    return local.sin_addr.s_addr;
}

int udp_platform::ReadDatagram(SocketHandle socket, sockaddr_in* source, void* buffer, int* length,
                               bool wait) {
    socklen_t sourceSize = sizeof(*source);
    // MSG_TRUNC reports the true size: a datagram that didn't fit is a failed read, never a
    // shortened datagram.
    const ssize_t n = recvfrom(socket, buffer, static_cast<std::size_t>(*length),
                               (wait ? 0 : MSG_DONTWAIT) | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(source), &sourceSize);
    if (n < 0) {
        // An empty queue is an ordinary outcome of a read that doesn't wait: it returns 1 and
        // leaves the recorded error alone.
        if (!wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return 1;
        return Fail();
    }
    if (n > *length) {
        // recvfrom itself succeeded, so errno says nothing about this case and the code is set by
        // hand. The datagram is already off the queue, and `*length` still holds the capacity.
        t_lastSocketError = EMSGSIZE;
        return -1;
    }
    *length = static_cast<int>(n);
    return 0;
}

SocketHandle OpenUdpSocket(std::uint32_t localAddressNet, std::uint16_t localPortHost) {
    const SocketHandle s = udp_platform::NewSocket();
    if (s == NO_SOCKET) return NO_SOCKET;
    const sockaddr_in local = MakeAddress(localAddressNet, localPortHost);
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        // The error is recorded before close, which could overwrite errno.
        Fail();
        close(s);
        return NO_SOCKET;
    }
    return s;
}

std::uint16_t BoundPort(SocketHandle socket) {
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(local.sin_port);
}

int CloseUdpSocket(SocketHandle socket) { return close(socket) == 0 ? 0 : Fail(); }

int LastSocketError() { return t_lastSocketError; }

int PermitBroadcast(SocketHandle socket) {
    return SetIntOption(socket, SOL_SOCKET, SO_BROADCAST, 1) ? 0 : Fail();
}

SocketHandle OpenInterfaceSocket(const char* ifName, std::uint16_t localPortHost) {
    const SocketHandle s = udp_platform::NewSocket();
    if (s == NO_SOCKET) return NO_SOCKET;
    // Options go before the bind: the device binding decides which port holders may coexist.
    bool ok = SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1) &&
              SetIntOption(s, SOL_SOCKET, SO_BROADCAST, 1) &&
              SetIntOption(s, IPPROTO_IP, IP_PKTINFO, 1);
    if (ok && ifName != nullptr && ifName[0] != '\0') {
        ok = setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, ifName,
                        static_cast<socklen_t>(std::strlen(ifName))) == 0;
    }
    // The wildcard address is needed to hear broadcasts: on Linux a socket bound to one unicast
    // address doesn't receive them.
    const sockaddr_in local = MakeAddress(0, localPortHost);
    // After a failed option `!ok` skips the bind, so errno still belongs to that option when Fail
    // reads it.
    if (!ok || bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        Fail();
        close(s);
        return NO_SOCKET;
    }
    return s;
}

SocketHandle OpenSharedUdpSocket(std::uint32_t localAddressNet, std::uint16_t localPortHost) {
    const SocketHandle s = udp_platform::NewSocket();
    if (s == NO_SOCKET) return NO_SOCKET;
    const sockaddr_in local = MakeAddress(localAddressNet, localPortHost);
    // SO_REUSEADDR has to be set before the bind it influences. IP_PKTINFO makes the kernel attach
    // the arrival data that ReadArrivedDatagram looks for; the first step to fail stops the chain.
    if (!SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1) ||
        !SetIntOption(s, IPPROTO_IP, IP_PKTINFO, 1) ||
        bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        Fail();
        close(s);
        return NO_SOCKET;
    }
    return s;
}

// Neither failure is returned or recorded; ReceiveBufferSize tells what the socket really got.
void SetReceiveBuffer(SocketHandle socket, int bytes) {
    // SO_RCVBUFFORCE passes the system limit for a privileged process; others get what the
    // limit allows.
    if (!SetIntOption(socket, SOL_SOCKET, SO_RCVBUFFORCE, bytes)) {
        SetIntOption(socket, SOL_SOCKET, SO_RCVBUF, bytes);
    }
}

unsigned long DroppedDatagrams(SocketHandle socket) {
    std::uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof(memory);
    // The kernel may fill in fewer counters than asked for, so the returned size must reach past
    // the drop counter before it is read.
    if (getsockopt(socket, SOL_SOCKET, SO_MEMINFO, memory, &size) != 0 ||
        size < (SK_MEMINFO_DROPS + 1) * sizeof(memory[0])) {
        return 0;
    }
    return memory[SK_MEMINFO_DROPS];
}

int ReceiveBufferSize(SocketHandle socket) {
    int bytes = 0;
    socklen_t size = sizeof(bytes);
    return getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, &size) == 0 ? bytes : Fail();
}

int SendDatagramFrom(SocketHandle socket, std::uint32_t sourceNet, unsigned ifIndex,
                     sockaddr_in* destination, const void* data, int length) {
    destination->sin_family = AF_INET;
    if (length <= 0) return 0;
    // Linux takes 0.0.0.0 as "this host" and delivers to ourselves: no device is there, so it
    // must fail like any other undeliverable send rather than count as sent.
    if (destination->sin_addr.s_addr == INADDR_ANY) {
        // No socket call has failed at this point, so the error code is set by hand.
        t_lastSocketError = EDESTADDRREQ;
        return -1;
    }
    const auto* position = static_cast<const std::uint8_t*>(data);
    int remaining = length;
    // UDP sends a datagram whole or not at all: a 27-byte command gives n = 27, remaining drops to
    // 0 and the loop ends after one pass.
    while (remaining > 0) {
        iovec io{const_cast<std::uint8_t*>(position), static_cast<std::size_t>(remaining)};
        msghdr msg{};
        msg.msg_name = destination;
        msg.msg_namelen = sizeof(*destination);
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        // With both values 0 no control data is attached, and the socket's binding and the routing
        // table choose source and interface. If only one is given, the other stays 0 and is left
        // to the kernel.
        if (sourceNet != 0 || ifIndex != 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_ifindex = static_cast<int>(ifIndex);
            info.ipi_spec_dst.s_addr = sourceNet;
            std::memcpy(CMSG_DATA(c), &info, sizeof(info));
        }
        const ssize_t n = sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (n < 0) return Fail();
        remaining -= static_cast<int>(n);
        position += n;
    }
    return 0;
}

// Unlike ReadDatagram, an oversized datagram is no failure here. With a capacity of 283, a
// 300-byte datagram returns Taken with size 300 and only the first 283 bytes in the buffer, so
// callers must compare size with capacity before parsing.
Arrival ReadArrivedDatagram(SocketHandle socket, void* buffer, int capacity, ArrivedDatagram* out) {
    iovec io{buffer, static_cast<std::size_t>(capacity)};
    msghdr msg{};
    msg.msg_name = &out->source;
    msg.msg_namelen = sizeof(out->source);
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo)) + 64];
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    const ssize_t n = recvmsg(socket, &msg, MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Arrival::Nothing;
        Fail();
        return Arrival::Failed;
    }
    out->size = static_cast<int>(n);
    // These stay 0 when the socket was opened without IP_PKTINFO, since no matching control
    // message then arrives.
    out->localAddressNet = 0;
    out->destinationNet = 0;
    out->ifIndex = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof(info));
            // For a broadcast the two addresses differ: ipi_spec_dst is the interface's own
            // address, ipi_addr the broadcast address from the header.
            out->localAddressNet = info.ipi_spec_dst.s_addr;
            out->destinationNet = info.ipi_addr.s_addr;
            out->ifIndex = static_cast<unsigned>(info.ipi_ifindex);
        }
    }
    return Arrival::Taken;
}

int WaitReadable(const SocketHandle* sockets, int count, int millis) {
    pollfd fds[MAX_WAITED_SOCKETS];
    // The check guards the fixed-size array, which is filled only afterwards; a count of 0 is
    // refused too.
    if (count < 1 || count > MAX_WAITED_SOCKETS) {
        t_lastSocketError = EINVAL;
        return -2;
    }
    for (int i = 0; i < count; ++i) fds[i] = pollfd{sockets[i], POLLIN, 0};
    int ready;
    do {
        // A signal can interrupt poll with EINTR, which is no failure of the sockets, so the call
        // is repeated.
        ready = poll(fds, static_cast<nfds_t>(count), millis);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        Fail();
        return -2;
    }
    for (int i = 0; i < count; ++i) {
        // POLLERR counts as readable so that the caller's read collects the pending socket error.
        // The lowest ready index wins: with sockets 1 and 3 ready, 1 is returned.
        if (fds[i].revents & (POLLIN | POLLERR)) return i;
        if (fds[i].revents & POLLNVAL) {
            t_lastSocketError = EBADF;
            return -2;
        }
    }
    return -1;
}

}  // namespace vantrel
