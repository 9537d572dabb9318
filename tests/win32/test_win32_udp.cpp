// The UDP endpoint helpers over Winsock under Wine, on loopback: where Winsock differs from the
// POSIX calls (oversized datagrams, arrival reports, waits on several sockets).
#include <gtest/gtest.h>
#include <winsock2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/udp_endpoint.h"
#include "platform/local_addresses.h"
#include "platform/socket_library.h"

namespace vantrel {
namespace {

// Exercises the UDP endpoint helpers with real datagrams between sockets on 127.0.0.1. The fixture
// starts the socket library, then binds three sockets to ports the system picks, and each test
// queues datagrams first and reads them afterwards, so what is waiting is known before a receive
// or wait runs. Addresses and ports are handed to the helpers in network byte order, except the
// port given when a socket is opened, which is in host order.
const std::uint32_t LOOPBACK_NET = htonl(INADDR_LOOPBACK);

// The sockets are bound to port 0, so the port the system chose has to be asked for; it comes back
// in host order.
std::uint16_t PortOf(SocketHandle s) {
    sockaddr_in local{};
    int size = sizeof(local);
    getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

class WinsockLoopback : public testing::Test {
  protected:
    // The library must be started before a socket can be opened. An assertion that fails midway
    // leaves the remaining handles at NO_SOCKET, which is how TearDown knows which ones to close.
    void SetUp() override {
        ASSERT_EQ(StartSocketLibrary(), 0);
        for (SocketHandle* s : {&receiver, &sender, &stray}) {
            *s = OpenUdpSocket(LOOPBACK_NET, 0);
            ASSERT_NE(*s, NO_SOCKET) << LastSocketError();
        }
    }
    void TearDown() override {
        for (SocketHandle s : {receiver, sender, stray}) {
            if (s != NO_SOCKET) CloseUdpSocket(s);
        }
        // Comes last, since closing a socket still needs the library.
        CleanupSocketLibrary();
    }

    void Send(SocketHandle from, const std::string& text) {
        sockaddr_in to{};
        to.sin_addr.s_addr = LOOPBACK_NET;
        to.sin_port = htons(PortOf(receiver));
        ASSERT_EQ(SendDatagram(from, &to, text.data(), static_cast<int>(text.size())), 0);
        // The family was left zero above, so this checks that SendDatagram fills it in through the
        // pointer.
        EXPECT_EQ(to.sin_family, AF_INET);
    }

    sockaddr_in From(SocketHandle s) {
        sockaddr_in a{};
        a.sin_addr.s_addr = LOOPBACK_NET;
        a.sin_port = htons(PortOf(s));
        return a;
    }

    SocketHandle receiver = NO_SOCKET;
    SocketHandle sender = NO_SOCKET;
    SocketHandle stray = NO_SOCKET;
};

TEST_F(WinsockLoopback, ReceiveSkipsOtherSendersAndTakesTheExpectedOne) {
    Send(stray, "stray");
    Send(sender, "wanted");
    // The source goes in as the sender to accept. The stray datagram was queued first, so a
    // receive that ignored this would return "stray".
    sockaddr_in source = From(sender);
    char buffer[64];
    int length = sizeof(buffer);
    ASSERT_EQ(ReceiveDatagram(receiver, &source, buffer, &length, 2), 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), "wanted");
    EXPECT_EQ(source.sin_port, htons(PortOf(sender)));
}

TEST_F(WinsockLoopback, OversizedDatagramFailsTheReceiveAndIsGone) {
    Send(sender, std::string(100, 'x'));
    Send(sender, "next");
    // A zeroed source accepts a datagram from whichever sender comes first.
    sockaddr_in source{};
    char buffer[16];
    int length = sizeof(buffer);
    EXPECT_EQ(ReceiveDatagram(receiver, &source, buffer, &length, 2), -1);
    // 100 bytes do not fit in 16: Winsock reports the error and drops the rest of that datagram,
    // so the next receive gets "next" and not leftover bytes.
    EXPECT_EQ(LastSocketError(), WSAEMSGSIZE);
    // The length is capacity on the way in and datagram size on the way out, so it is set again
    // before each receive that matters.
    length = sizeof(buffer);
    ASSERT_EQ(ReceiveDatagram(receiver, &source, buffer, &length, 2), 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), "next");
}

TEST_F(WinsockLoopback, SilenceTimesOutAfterTheWholeSeconds) {
    sockaddr_in source{};
    char buffer[16];
    int length = sizeof(buffer);
    // 1 means the time ran out, distinct from 0 for a datagram taken and -1 for an error.
    EXPECT_EQ(ReceiveDatagram(receiver, &source, buffer, &length, 1), 1);
    EXPECT_EQ(ReceiveDatagram(receiver, &source, buffer, &length, 0), 1);
}

TEST_F(WinsockLoopback, ArrivalReportsTheInterfaceAndAnOversizeWithoutReadingPastTheBuffer) {
    const SocketHandle shared = OpenSharedUdpSocket(LOOPBACK_NET, 0);
    ASSERT_NE(shared, NO_SOCKET) << LastSocketError();
    // A second socket shares the port: the scan and a command may hold 17784 together.
    const SocketHandle twin = OpenSharedUdpSocket(LOOPBACK_NET, PortOf(shared));
    EXPECT_NE(twin, NO_SOCKET) << LastSocketError();
    // The twin goes before anything is sent; with two sockets on one port, the datagrams might
    // reach the wrong one.
    if (twin != NO_SOCKET) CloseUdpSocket(twin);

    std::vector<LocalAddressRow> rows;
    ASSERT_EQ(ReadLocalAddressTable(&rows), 0);
    const auto loopback = std::find_if(rows.begin(), rows.end(), [](const LocalAddressRow& r) {
        return r.addressNet == LOOPBACK_NET;
    });
    // Fatal, because the row is dereferenced below for its interface index.
    ASSERT_NE(loopback, rows.end());

    sockaddr_in to{};
    to.sin_addr.s_addr = LOOPBACK_NET;
    to.sin_port = htons(PortOf(shared));
    ASSERT_EQ(SendDatagram(sender, &to, "0123456789", 10), 0);
    ASSERT_EQ(SendDatagram(sender, &to, "ok", 2), 0);

    char buffer[8] = {};
    const SocketHandle sockets[2] = {receiver, shared};
    // The result is an index into the array: only the shared socket, at 1, has data.
    EXPECT_EQ(WaitReadable(sockets, 2, 2000), 1);
    ArrivedDatagram arrived{};
    ASSERT_EQ(ReadArrivedDatagram(shared, buffer, 4, &arrived), Arrival::Taken);
    EXPECT_GT(arrived.size, 4);
    // The buffer has 8 bytes but the call is told 4; a write past that would put the digit '4'
    // here.
    EXPECT_EQ(buffer[4], '\0');
    sockaddr_in source{};
    ASSERT_EQ(ReceiveArrivedDatagram(&shared, 1, &source, buffer, 4, &arrived, 2), Arrival::Taken);
    EXPECT_EQ(arrived.size, 2);
    EXPECT_EQ(std::string(buffer, 2), "ok");
    EXPECT_EQ(arrived.source.sin_port, htons(PortOf(sender)));
    EXPECT_EQ(arrived.localAddressNet, LOOPBACK_NET);
    EXPECT_EQ(arrived.destinationNet, LOOPBACK_NET);
    EXPECT_EQ(arrived.ifIndex, loopback->ifIndex);
    EXPECT_EQ(ReadArrivedDatagram(shared, buffer, 4, &arrived),
              Arrival::Nothing);  // nothing left: no wait
    // This socket is not one of the fixture's, so TearDown would not close it.
    CloseUdpSocket(shared);
}

TEST_F(WinsockLoopback, WaitNamesTheReadySocketTimesOutOrFails) {
    const SocketHandle sockets[3] = {stray, sender, receiver};
    EXPECT_EQ(WaitReadable(sockets, 3, 0), -1);
    Send(sender, "x");
    EXPECT_EQ(WaitReadable(sockets, 3, 2000), 2);
    // -2 is a failure, kept apart from the -1 of a wait that ran out.
    EXPECT_EQ(WaitReadable(sockets, 0, 0), -2);
    const SocketHandle closed = OpenUdpSocket(LOOPBACK_NET, 0);
    CloseUdpSocket(closed);
    EXPECT_EQ(WaitReadable(&closed, 1, 0), -2);
}

TEST_F(WinsockLoopback, OpenFailsWhereNoBindIsPossible) {
    // The port is the receiver's, and neither socket shares it.
    EXPECT_EQ(OpenUdpSocket(LOOPBACK_NET, PortOf(receiver)), NO_SOCKET);
    EXPECT_EQ(LastSocketError(), WSAEADDRINUSE);
    EXPECT_EQ(OpenInterfaceSocket("lo", 0), NO_SOCKET);
}

}  // namespace
}  // namespace vantrel
