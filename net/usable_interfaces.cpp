// Usable local addresses and the per-interface broadcast.
#include "net/usable_interfaces.h"

#include <arpa/inet.h>

#include <set>

namespace vantrel {

bool IsUsableLocalAddress(const LocalAddressRow& row) {
    static const std::uint32_t loopbackNet = inet_addr("127.0.0.1");
    return row.addressNet != 0 && row.addressNet != loopbackNet && row.primary;
}

int SendBroadcastOnEveryInterface(SocketHandle socket, std::uint16_t portHost, const void* data,
                                  int length) {
    std::vector<LocalAddressRow> rows;
    if (ReadLocalAddressTable(&rows) != 0) return -1;
    std::set<unsigned> sentOn;
    for (const LocalAddressRow& row : rows) {
        if (!IsUsableLocalAddress(row) || sentOn.count(row.ifIndex) != 0) continue;
        sockaddr_in destination{};
        destination.sin_addr.s_addr = INADDR_BROADCAST;
        destination.sin_port = htons(portHost);
#ifdef _WIN32
        // Windows picks the interface of a broadcast by the sending socket's address: one socket
        // bound to each interface's address sends it there. The caller's socket only listens.
        (void)socket;
        const UdpSocket sender(OpenSharedUdpSocket(row.addressNet, portHost));
        if (!sender) continue;
        const bool sent = PermitBroadcast(sender.Get()) == 0 &&
                          SendDatagram(sender.Get(), &destination, data, length) == 0;
        if (sent) sentOn.insert(row.ifIndex);
#else
        if (SendDatagramFrom(socket, 0, row.ifIndex, &destination, data, length) == 0) {
            sentOn.insert(row.ifIndex);
        }
#endif
    }
    return static_cast<int>(sentOn.size());
}

}  // namespace vantrel
