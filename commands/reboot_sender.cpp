// The reboot command.
#include "commands/reboot_sender.h"

#include <arpa/inet.h>

#include "net/management_packets.h"
#include "net/udp_endpoint.h"
#include "net/usable_interfaces.h"

namespace vantrel {

// Sends a single reboot command and reports only whether it left; no answer is awaited. Each call
// opens its own socket and closes it on return, so the object keeps no state between calls. The
// MAC form broadcasts and is content with one interface, the IP form sends one datagram.
int RebootSender::RebootByMac(const std::uint8_t* mac) {
    if (mac == nullptr) return -1;
    // Shares port 17784 with a scan's sockets, which may be open in this process.
    const UdpSocket socket(OpenSharedUdpSocket(0, MANAGEMENT_PORT));
    if (!socket || PermitBroadcast(socket.Get()) != 0) return -1;
    std::uint8_t buffer[1024] = {};
    CommandDestination destination{true, {}, 0};
    std::copy(mac, mac + 6, destination.mac);
    const int size = BuildRebootCommand(buffer, destination, 0);
    const int sentOn = SendBroadcastOnEveryInterface(socket.Get(), MANAGEMENT_PORT, buffer, size);
    return sentOn > 0 ? 0 : -1;
}

int RebootSender::RebootByIp(std::uint32_t localNet, std::uint32_t deviceNet) {
    const UdpSocket socket(OpenSharedUdpSocket(localNet, MANAGEMENT_PORT));
    if (!socket) return -1;
    std::uint8_t buffer[1024] = {};
    // localNet serves twice: the socket is bound with it and the command is built with it.
    const int size = BuildRebootCommand(buffer, CommandDestination{false, {}, deviceNet}, localNet);
    sockaddr_in destination{};
    destination.sin_addr.s_addr = deviceNet;
    destination.sin_port = htons(MANAGEMENT_PORT);
    return SendDatagram(socket.Get(), &destination, buffer, size) == 0 ? 0 : -1;
}

}  // namespace vantrel
