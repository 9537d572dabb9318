// Windows build: the UDP endpoint helpers over Winsock 2.2. The socket library must be started.
#include <mswsock.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "net/udp_endpoint.h"
#include "net/udp_platform.h"

namespace vantrel {
namespace {

thread_local int t_lastSocketError = 0;

int Fail() {
    t_lastSocketError = WSAGetLastError();
    return -1;
}

SOCKET ToSocket(SocketHandle s) { return static_cast<SOCKET>(static_cast<std::intptr_t>(s)); }

// Socket handles are kernel handles: small values that fit the int the helpers pass around.
SocketHandle FromSocket(SOCKET s) {
    return s == INVALID_SOCKET ? NO_SOCKET : static_cast<SocketHandle>(s);
}

bool SetIntOption(SocketHandle s, int level, int name, int value) {
    return setsockopt(ToSocket(s), level, name, reinterpret_cast<const char*>(&value),
                      sizeof(value)) == 0;
}

using udp_platform::MakeAddress;

SocketHandle Bound(SocketHandle s, std::uint32_t localAddressNet, std::uint16_t localPortHost) {
    const sockaddr_in local = MakeAddress(localAddressNet, localPortHost);
    if (bind(ToSocket(s), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        Fail();
        closesocket(ToSocket(s));
        return NO_SOCKET;
    }
    return s;
}

LPFN_WSARECVMSG RecvMsgFunction(SOCKET s) {
    static LPFN_WSARECVMSG function = [s] {
        GUID id = WSAID_WSARECVMSG;
        LPFN_WSARECVMSG found = nullptr;
        DWORD returned = 0;
        if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof(id), &found, sizeof(found),
                     &returned, nullptr, nullptr) != 0) {
            return static_cast<LPFN_WSARECVMSG>(nullptr);
        }
        return found;
    }();
    return function;
}

}  // namespace

// As Linux makes one, and also deaf to the port unreachable reports that Windows would otherwise
// hand the next receive as an error.
SocketHandle udp_platform::NewSocket() {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return Fail();
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof(report), nullptr, 0, &returned, nullptr,
             nullptr);
    return FromSocket(s);
}

std::uint32_t udp_platform::ConnectedSourceAddress(SocketHandle socket, const sockaddr_in& peer) {
    sockaddr_in local{};
    int size = sizeof(local);
    if (connect(ToSocket(socket), reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0 ||
        getsockname(ToSocket(socket), reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        return 0;
    }
    return local.sin_addr.s_addr;
}

int udp_platform::ReadDatagram(SocketHandle socket, sockaddr_in* source, void* buffer, int* length,
                               bool wait) {
    if (!wait) {
        const int ready = WaitReadable(&socket, 1, 0);
        if (ready == -2) return -1;
        if (ready == -1) return 1;
    }
    int sourceSize = sizeof(*source);
    // A datagram that doesn't fit fails with WSAEMSGSIZE, taken off the queue: a failed read,
    // never a shortened datagram.
    const int n = recvfrom(ToSocket(socket), static_cast<char*>(buffer), *length, 0,
                           reinterpret_cast<sockaddr*>(source), &sourceSize);
    if (n == SOCKET_ERROR) return Fail();
    *length = n;
    return 0;
}

SocketHandle OpenUdpSocket(std::uint32_t localAddressNet, std::uint16_t localPortHost) {
    const SocketHandle s = udp_platform::NewSocket();
    if (s == NO_SOCKET) return NO_SOCKET;
    return Bound(s, localAddressNet, localPortHost);
}

std::uint16_t BoundPort(SocketHandle socket) {
    sockaddr_in local{};
    int size = sizeof(local);
    if (getsockname(ToSocket(socket), reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(local.sin_port);
}

int CloseUdpSocket(SocketHandle socket) { return closesocket(ToSocket(socket)) == 0 ? 0 : Fail(); }

int LastSocketError() { return t_lastSocketError; }

int PermitBroadcast(SocketHandle socket) {
    return SetIntOption(socket, SOL_SOCKET, SO_BROADCAST, 1) ? 0 : Fail();
}

SocketHandle OpenInterfaceSocket(const char*, std::uint16_t) {
    // Windows ties no socket to a device: there a socket bound to the interface's address hears
    // what this one would, the broadcast replies of devices in foreign subnets included.
    t_lastSocketError = WSAEOPNOTSUPP;
    return NO_SOCKET;
}

SocketHandle OpenSharedUdpSocket(std::uint32_t localAddressNet, std::uint16_t localPortHost) {
    const SocketHandle s = udp_platform::NewSocket();
    if (s == NO_SOCKET) return NO_SOCKET;
    if (!SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1) ||
        !SetIntOption(s, IPPROTO_IP, IP_PKTINFO, 1)) {
        Fail();
        closesocket(ToSocket(s));
        return NO_SOCKET;
    }
    return Bound(s, localAddressNet, localPortHost);
}

void SetReceiveBuffer(SocketHandle socket, int bytes) {
    SetIntOption(socket, SOL_SOCKET, SO_RCVBUF, bytes);
}

// Winsock keeps no count of the datagrams it dropped for a socket.
unsigned long DroppedDatagrams(SocketHandle) { return 0; }

int SendDatagramFrom(SocketHandle socket, std::uint32_t sourceNet, unsigned ifIndex,
                     sockaddr_in* destination, const void* data, int length) {
    destination->sin_family = AF_INET;
    if (length <= 0) return 0;
    // 0.0.0.0 names no device: it fails like any other undeliverable send, as on Linux.
    if (destination->sin_addr.s_addr == INADDR_ANY) {
        t_lastSocketError = WSAEDESTADDRREQ;
        return -1;
    }
    WSABUF buffer{static_cast<ULONG>(length), static_cast<char*>(const_cast<void*>(data))};
    WSAMSG msg{};
    msg.name = reinterpret_cast<sockaddr*>(destination);
    msg.namelen = sizeof(*destination);
    msg.lpBuffers = &buffer;
    msg.dwBufferCount = 1;
    char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
    if (sourceNet != 0 || ifIndex != 0) {
        msg.Control = WSABUF{sizeof(control), control};
        WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = WSA_CMSG_LEN(sizeof(IN_PKTINFO));
        IN_PKTINFO info{};
        info.ipi_addr.s_addr = sourceNet;
        info.ipi_ifindex = ifIndex;
        std::memcpy(WSA_CMSG_DATA(c), &info, sizeof(info));
    }
    DWORD sent = 0;
    if (WSASendMsg(ToSocket(socket), &msg, 0, &sent, nullptr, nullptr) == SOCKET_ERROR) {
        return Fail();
    }
    return sent == static_cast<DWORD>(length) ? 0 : -1;
}

Arrival ReadArrivedDatagram(SocketHandle socket, void* buffer, int capacity, ArrivedDatagram* out) {
    const SocketHandle one[1] = {socket};
    const int ready = WaitReadable(one, 1, 0);
    if (ready == -2) return Arrival::Failed;
    if (ready == -1) return Arrival::Nothing;
    const SOCKET s = ToSocket(socket);
    const LPFN_WSARECVMSG recvMsg = RecvMsgFunction(s);
    if (recvMsg == nullptr) {
        Fail();
        return Arrival::Failed;
    }
    WSABUF data{static_cast<ULONG>(capacity), static_cast<char*>(buffer)};
    char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
    WSAMSG msg{};
    msg.name = reinterpret_cast<sockaddr*>(&out->source);
    msg.namelen = sizeof(out->source);
    msg.lpBuffers = &data;
    msg.dwBufferCount = 1;
    msg.Control = WSABUF{sizeof(control), control};
    DWORD received = 0;
    out->size = 0;
    if (recvMsg(s, &msg, &received, nullptr, nullptr) == SOCKET_ERROR) {
        // Windows keeps no true size of a datagram that didn't fit: "larger than the buffer".
        if (WSAGetLastError() != WSAEMSGSIZE) {
            Fail();
            return Arrival::Failed;
        }
        received = static_cast<DWORD>(capacity) + 1;
    }
    out->size = static_cast<int>(received);
    // Windows reports the destination but not the local address a reply would leave from: the
    // socket's own binding is that address (0 for a socket on every interface).
    sockaddr_in local{};
    int localSize = sizeof(local);
    getsockname(s, reinterpret_cast<sockaddr*>(&local), &localSize);
    out->localAddressNet = local.sin_addr.s_addr;
    out->destinationNet = 0;
    out->ifIndex = 0;
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg); c != nullptr; c = WSA_CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            IN_PKTINFO info;
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof(info));
            out->destinationNet = info.ipi_addr.s_addr;
            out->ifIndex = info.ipi_ifindex;
        }
    }
    return Arrival::Taken;
}

int WaitReadable(const SocketHandle* sockets, int count, int millis) {
    WSAPOLLFD fds[MAX_WAITED_SOCKETS];
    if (count < 1 || count > MAX_WAITED_SOCKETS) {
        t_lastSocketError = WSAEINVAL;
        return -2;
    }
    for (int i = 0; i < count; ++i) fds[i] = WSAPOLLFD{ToSocket(sockets[i]), POLLRDNORM, 0};
    const int ready = WSAPoll(fds, static_cast<ULONG>(count), millis);
    if (ready == SOCKET_ERROR) {
        Fail();
        return -2;
    }
    for (int i = 0; i < count; ++i) {
        if (fds[i].revents & (POLLRDNORM | POLLERR)) return i;
        if (fds[i].revents & POLLNVAL) {
            t_lastSocketError = WSAENOTSOCK;
            return -2;
        }
    }
    return -1;
}

}  // namespace vantrel
