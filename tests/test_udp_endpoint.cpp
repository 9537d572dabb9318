// Unit tests of the UDP endpoint helpers over loopback addresses only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/udp_endpoint.h"
#include "platform/wall_clock.h"

namespace vantrel {
namespace {

// Gives the address in network byte order, as the socket structures hold it. Malformed text is
// recorded as a test failure and gives 0.
std::uint32_t Ip(const char* dotted) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1);
    return a.s_addr;
}

// The two parameters differ in byte order: the address is already in network order, while the port
// is converted here. A zero for either means "any" when the result is used as an expected sender.
sockaddr_in Address(std::uint32_t addressNet, std::uint16_t portHost) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = addressNet;
    a.sin_port = htons(portHost);
    return a;
}

// Finds the port the kernel picked for a socket bound to port 0, in host order.
std::uint16_t PortOf(SocketHandle s) {
    sockaddr_in a{};
    socklen_t size = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

// Listing the folder needs a descriptor too, and that one is counted as well. The number is
// therefore useful only when compared with another call's.
std::size_t OpenDescriptors() {
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

// Closes the socket it holds when the test ends, whatever the test asserted.
class Socket {
  public:
    explicit Socket(SocketHandle s = NO_SOCKET) : m_s(s) {}
    ~Socket() {
        if (m_s != NO_SOCKET) CloseUdpSocket(m_s);
    }
    // A copy would close the same descriptor twice, and by the second time the number could belong
    // to another socket.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SocketHandle get() const { return m_s; }
    std::uint16_t Port() const { return PortOf(m_s); }

  private:
    SocketHandle m_s;
};

// Every wait returns at once and counts one second, so time-outs cost no real time.
class StepClock : public TestClock {
  public:
    std::int64_t Now() override { return now; }
    // The length asked for is ignored: a limit of N seconds is used up after N waits, and `waits`
    // tells a test how many there were.
    void OnWait(int) override {
        now += 1;
        ++waits;
    }
    std::int64_t now = 1000;
    int waits = 0;
};

class UdpLoopback : public testing::Test {
  protected:
    // The test clock is installed for the whole program, so TearDown has to take it out again
    // before the fixture that holds it is destroyed.
    void SetUp() override { SetTestClock(&clock); }
    void TearDown() override { SetTestClock(nullptr); }

    // A bound socket on an ephemeral port of a loopback address.
    static SocketHandle Open(const char* dotted) {
        // Port 0 lets the kernel choose a free port, so tests that run at the same time don't
        // collide. The handle comes back bare; callers wrap it in a Socket, which closes it.
        const SocketHandle s = OpenUdpSocket(Ip(dotted), 0);
        EXPECT_NE(s, NO_SOCKET) << dotted;
        return s;
    }

    static void Send(const Socket& from, const Socket& to, const std::string& text) {
        sockaddr_in destination = Address(Ip("127.0.0.1"), to.Port());
        ASSERT_EQ(
            SendDatagram(from.get(), &destination, text.data(), static_cast<int>(text.size())), 0);
    }

    // Loopback delivers within the send; this only guards against a slow delivery.
    static void AwaitReadable(const Socket& s) {
        // This waits in real time, at most 5 s; the step clock plays no part in it.
        pollfd p{s.get(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
    }

    // Reads past the code under test and doesn't block, to see what is still queued. An empty
    // datagram would give an empty string, so it can't be confused with "<nothing>".
    static std::string ReadNow(const Socket& s) {
        char buffer[512];
        const ssize_t n = recv(s.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
        return n < 0 ? std::string("<nothing>") : std::string(buffer, static_cast<std::size_t>(n));
    }

    struct Received {
        int result;          // ReceiveDatagram's
        sockaddr_in source;  // as the receive left it
        std::string text;    // what came, when it was taken
        int length;          // as the receive left it: the capacity when nothing was taken
    };
    /// One receive into a 64-byte buffer that expects `expected`, for at most `limit` seconds.
    static Received Receive(const Socket& receiver, sockaddr_in expected, int limit) {
        // `expected` is a copy, so the receive can overwrite it with the actual sender while the
        // caller's value stays the same.
        char buffer[64];
        int length = sizeof(buffer);
        const int result = ReceiveDatagram(receiver.get(), &expected, buffer, &length, limit);
        // `length` is the size of the text only after a success; otherwise it still holds the
        // capacity, and the buffer must not be read by it.
        return {result, expected,
                result == 0 ? std::string(buffer, static_cast<std::size_t>(length)) : "", length};
    }

    StepClock clock;
};

TEST_F(UdpLoopback, SendDatagramFillsTheFamilyAndSends) {
    Socket sender(Open("127.0.0.1"));
    Socket receiver(Open("127.0.0.1"));
    sockaddr_in destination = Address(Ip("127.0.0.1"), receiver.Port());
    // A wrong family on purpose, so that the check below proves the call sets it.
    destination.sin_family = AF_UNSPEC;
    ASSERT_EQ(SendDatagram(sender.get(), &destination, "hello", 5), 0);
    EXPECT_EQ(destination.sin_family, AF_INET);
    AwaitReadable(receiver);
    EXPECT_EQ(ReadNow(receiver), "hello");
}

TEST_F(UdpLoopback, NoLengthSendsNothing) {
    Socket sender(Open("127.0.0.1"));
    Socket receiver(Open("127.0.0.1"));
    // Zero and a negative length both count as success with nothing to do, for either send
    // function.
    for (int length : {0, -1}) {
        SCOPED_TRACE(length);
        sockaddr_in destination = Address(Ip("127.0.0.1"), receiver.Port());
        EXPECT_EQ(SendDatagram(sender.get(), &destination, "ignored", length), 0);
        EXPECT_EQ(
            SendDatagramFrom(sender.get(), Ip("127.0.0.1"), 0, &destination, "ignored", length), 0);
    }
    // An empty datagram would be read before the marker.
    Send(sender, receiver, "marker");
    AwaitReadable(receiver);
    EXPECT_EQ(ReadNow(receiver), "marker");
}

TEST_F(UdpLoopback, NoTimeLimitReturnsAtOnceLeavingTheDatagramQueued) {
    Socket sender(Open("127.0.0.1"));
    Socket receiver(Open("127.0.0.1"));
    Send(sender, receiver, "queued");
    AwaitReadable(receiver);
    for (int limit : {0, -5}) {
        SCOPED_TRACE(limit);
        // 1 is the result for "nothing accepted in time"; it is given here although a datagram is
        // waiting, since no time at all was allowed.
        EXPECT_EQ(Receive(receiver, sockaddr_in{}, limit).result, 1);
    }
    EXPECT_EQ(clock.waits, 0);
    EXPECT_EQ(ReadNow(receiver), "queued");
}

TEST_F(UdpLoopback, AcceptsTheExpectedSender) {
    Socket sender(Open("127.0.0.2"));
    Socket receiver(Open("127.0.0.1"));
    struct Case {
        const char* name;
        sockaddr_in expected;
    };
    // From the loosest to the strictest filter: a zero address or port matches any, and the last
    // case needs both to match.
    const Case cases[] = {
        {"anyone", Address(0, 0)},
        {"any port of the host", Address(Ip("127.0.0.2"), 0)},
        {"host and port", Address(Ip("127.0.0.2"), sender.Port())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Send(sender, receiver, "reply");
        AwaitReadable(receiver);
        const Received got = Receive(receiver, c.expected, 3);
        ASSERT_EQ(got.result, 0);
        EXPECT_EQ(got.text, "reply");
        // After a receive the record names the real sender, even where the filter left its address
        // or port open.
        EXPECT_EQ(got.source.sin_addr.s_addr, Ip("127.0.0.2"));
        EXPECT_EQ(ntohs(got.source.sin_port), sender.Port());
    }
}

// Datagrams from another host or another port are strays: skipped for the expected sender's, or,
// when it never answers, the last one is named and the buffer's capacity kept.
TEST_F(UdpLoopback, StraysAreSkippedAndOnATimeOutTheLastIsNamed) {
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered after the strays" : "strays only");
        Socket expectedSender(Open("127.0.0.2"));
        Socket otherHost(Open("127.0.0.1"));
        // Same address as the expected sender, so this one can be told from it only by its port.
        Socket otherPort(Open("127.0.0.2"));
        Socket receiver(Open("127.0.0.1"));
        Send(otherHost, receiver, "stray host");
        // Sent after the other stray, so it is the one the record must name when the time runs
        // out.
        Send(otherPort, receiver, "stray port");
        if (answered) Send(expectedSender, receiver, "answer");
        AwaitReadable(receiver);

        // On the step clock 10 seconds leave room for both strays and the answer, and run out
        // without real delay when no answer comes.
        const Received got = Receive(receiver, Address(Ip("127.0.0.2"), expectedSender.Port()), 10);
        if (answered) {
            ASSERT_EQ(got.result, 0);
            EXPECT_EQ(got.text, "answer");
            EXPECT_EQ(ntohs(got.source.sin_port), expectedSender.Port());
        } else {
            EXPECT_EQ(got.result, 1);
            EXPECT_EQ(got.source.sin_addr.s_addr, Ip("127.0.0.2"));
            EXPECT_EQ(ntohs(got.source.sin_port), otherPort.Port());
            EXPECT_EQ(got.length, 64);
        }
    }
}

TEST_F(UdpLoopback, StraysDoNotStretchTheWaitBeyondItsLimit) {
    Socket stray(Open("127.0.0.1"));
    Socket receiver(Open("127.0.0.1"));
    for (const char* text : {"1", "2", "3"}) Send(stray, receiver, text);
    AwaitReadable(receiver);

    // Each wait counts one clock second: a limit of 2 reads two strays and stops.
    EXPECT_EQ(Receive(receiver, Address(Ip("127.0.0.9"), 1), 2).result, 1);
    EXPECT_EQ(clock.waits, 2);
    // The third stray is still queued, so the receive stopped at its limit and didn't go on to
    // empty the queue.
    EXPECT_EQ(ReadNow(receiver), "3");
}

TEST_F(UdpLoopback, OversizedDatagramFailsTheReceive) {
    Socket sender(Open("127.0.0.1"));
    Socket receiver(Open("127.0.0.1"));
    struct Case {
        std::string text;
        int result;
    };
    // The capacity passed below is 8: eight bytes just fit, and nine make the receive fail instead
    // of handing over a cut datagram.
    const Case cases[] = {{"12345678", 0}, {"123456789", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Send(sender, receiver, c.text);
        AwaitReadable(receiver);
        sockaddr_in source{};
        // Larger than the capacity passed in `length`, so what is tested is that `length` sets the
        // limit and not the size of the array.
        char buffer[16];
        int length = 8;
        EXPECT_EQ(ReceiveDatagram(receiver.get(), &source, buffer, &length, 3), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), c.text);
        }
    }
}

TEST_F(UdpLoopback, OpenFailsWhereNoBindIsPossible) {
    Socket holder(Open("127.0.0.1"));
    struct Case {
        const char* name;
        std::uint32_t addressNet;
        std::uint16_t port;
        int error;
    };
    const Case cases[] = {
        {"port held by another socket", Ip("127.0.0.1"), holder.Port(), EADDRINUSE},
        // A documentation address the machine doesn't have; the bind alone shows it.
        {"address not on this machine", Ip("192.0.2.123"), 0, EADDRNOTAVAIL},
    };
    // Counted once `holder` is open, so any rise later comes from a failed open that kept its
    // descriptor.
    const std::size_t descriptors = OpenDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpenUdpSocket(c.addressNet, c.port), NO_SOCKET);
        // Read straight after the failure, before another call can change it. It must still be the
        // error of the bind, whatever cleanup the failed open did.
        EXPECT_EQ(LastSocketError(), c.error);
        EXPECT_EQ(OpenDescriptors(), descriptors);
    }
}

// The owner closes its socket exactly once: moving hands it on without closing it, a reset
// closes the one held before, and whatever leaves a scope leaves no descriptor open.
TEST_F(UdpLoopback, OwnedSocketClosesOnceOnEveryPath) {
    const std::size_t descriptors = OpenDescriptors();
    {
        UdpSocket first(Open("127.0.0.1"));
        ASSERT_TRUE(first);
        // The port identifies the socket: if it is the same after the moves, it is the same open
        // socket and not a new one.
        const std::uint16_t port = PortOf(first.Get());
        UdpSocket second(std::move(first));
        UdpSocket third;
        // Covers move assignment as well as the move construction above; the handle has now passed
        // through all three owners.
        third = std::move(second);
        EXPECT_FALSE(first);
        EXPECT_FALSE(second);
        EXPECT_EQ(PortOf(third.Get()), port) << "the moves kept the socket open";
        EXPECT_EQ(OpenDescriptors(), descriptors + 1);

        // A new socket opens and the held one closes, so the count stays one above the start.
        third.Reset(Open("127.0.0.1"));
        EXPECT_EQ(OpenDescriptors(), descriptors + 1) << "the reset closed the first socket";
        // Release gives up the handle without closing it, so `taker` has to become the owner at
        // once or the descriptor would leak.
        UdpSocket taker(third.Release());
        EXPECT_FALSE(third);
        EXPECT_EQ(OpenDescriptors(), descriptors + 1);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(UdpLoopback, InterfaceSocketOnUnknownInterfaceFailsLeavingNothingOpen) {
    const std::size_t descriptors = OpenDescriptors();
    EXPECT_EQ(OpenInterfaceSocket("nosuchif0", 0), NO_SOCKET);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(UdpLoopback, SendDatagramFromUsesTheGivenSourceAddress) {
    Socket sender(OpenUdpSocket(0, 0));
    Socket receiver(Open("127.0.0.1"));
    sockaddr_in destination = Address(Ip("127.0.0.1"), receiver.Port());
    ASSERT_EQ(SendDatagramFrom(sender.get(), Ip("127.0.0.2"), 0, &destination, "from two", 8), 0);
    AwaitReadable(receiver);
    sockaddr_in source{};
    char buffer[64];
    int length = sizeof(buffer);
    ASSERT_EQ(ReceiveDatagram(receiver.get(), &source, buffer, &length, 3), 0);
    EXPECT_EQ(source.sin_addr.s_addr, Ip("127.0.0.2"));
    // Only the address is replaced; the port is still that of the sending socket.
    EXPECT_EQ(ntohs(source.sin_port), sender.Port());
}

TEST_F(UdpLoopback, SpinTakesWhatAWaitWouldAndCountsNoTime) {
    Socket expectedSender(Open("127.0.0.2"));
    Socket stray(Open("127.0.0.1"));
    Socket receiver(Open("127.0.0.1"));
    struct Case {
        const char* what;
        // Pointers, because a Socket can't be copied into the list.
        std::vector<std::pair<const Socket*, std::string>> queued;
        int result;
        std::string taken;             // the datagram accepted, or what `length` still holds
        std::uint16_t lastSenderPort;  // the source record's port afterwards
    };
    const std::string tooLong = "123456789";
    // Each case ends with an empty queue, so the cases don't affect one another and can share one
    // receiver.
    const Case cases[] = {
        {"the answer", {{&expectedSender, "answer"}}, 0, "answer", expectedSender.Port()},
        {"a stray, then the answer",
         {{&stray, "stray"}, {&expectedSender, "answer"}},
         0,
         "answer",
         expectedSender.Port()},
        // Dropped as a wait drops it, and the record names it.
        {"only a stray", {{&stray, "stray"}}, 1, "", stray.Port()},
        {"nothing", {}, 1, "", 9},
        {"an answer that doesn't fit", {{&expectedSender, tooLong}}, -1, "", expectedSender.Port()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [from, text] : c.queued) Send(*from, receiver, text);
        if (!c.queued.empty()) AwaitReadable(receiver);
        sockaddr_in source = Address(Ip("127.0.0.2"), expectedSender.Port());
        // With nothing received the record must stay untouched. Port 9 differs from the expected
        // sender's, so an untouched record can be recognised.
        if (c.queued.empty()) source.sin_port = htons(9);
        char buffer[16];
        // Eight bytes of capacity: "answer" with 6 fits, and the nine digits of `tooLong` don't.
        int length = 8;
        EXPECT_EQ(TryReceiveDatagram(receiver.get(), &source, buffer, &length, 1000), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), c.taken);
        } else {
            // Neither a stray nor an oversized answer may change the capacity, so the caller can
            // try again with the same variable.
            EXPECT_EQ(length, 8);
        }
        EXPECT_EQ(ntohs(source.sin_port), c.lastSenderPort);
        // Whatever was queued is gone in every case: the answer taken, the stray dropped, and the
        // oversized datagram consumed although it failed.
        EXPECT_EQ(ReadNow(receiver), "<nothing>");
    }
    // No case went through the clock's wait, so spinning uses up none of a caller's time limit.
    EXPECT_EQ(clock.waits, 0);
}

TEST_F(UdpLoopback, SpinTakesAnAnswerThatComesWhileItSpins) {
    Socket sender(Open("127.0.0.2"));
    Socket receiver(Open("127.0.0.1"));
    // The pause makes it likely that the spin has already begun with an empty queue when the
    // datagram comes.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Send(sender, receiver, "late");
    });
    sockaddr_in source = Address(Ip("127.0.0.2"), 0);
    char buffer[16];
    int length = sizeof(buffer);
    // The last argument is far larger than the 1000 used above, to keep the call trying until the
    // thread has sent.
    const int result = TryReceiveDatagram(receiver.get(), &source, buffer, &length, 10000000);
    // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the program.
    late.join();
    ASSERT_EQ(result, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), "late");
}

TEST_F(UdpLoopback, DroppedDatagramsCountsWhatAFullBufferRefused) {
    Socket sender(Open("127.0.0.1"));
    Socket receiver(Open("127.0.0.1"));
    EXPECT_EQ(DroppedDatagrams(receiver.get()), 0u);
    const int smallest = 1;  // the kernel raises it to its minimum
    ASSERT_EQ(setsockopt(receiver.get(), SOL_SOCKET, SO_RCVBUF, &smallest, sizeof(smallest)), 0);
    const std::string payload(500, 'x');
    constexpr unsigned long SENT = 64;
    // 64 datagrams of 500 bytes are 32000 bytes, more than the shrunken buffer holds. The sends
    // still succeed, because a full receive buffer isn't reported to a UDP sender.
    for (unsigned long i = 0; i < SENT; ++i) Send(sender, receiver, payload);
    const unsigned long dropped = DroppedDatagrams(receiver.get());
    EXPECT_GT(dropped, 0u);
    unsigned long held = 0;
    while (ReadNow(receiver) != "<nothing>") ++held;
    // Each datagram was either queued or counted as dropped: with 4 still held, the count has to
    // be 60.
    EXPECT_EQ(held + dropped, SENT);
    // An unopened socket counts as having dropped nothing; it is not an error.
    EXPECT_EQ(DroppedDatagrams(NO_SOCKET), 0u);
}

TEST_F(UdpLoopback, WaitReadableNamesTheReadySocketOrFails) {
    Socket quiet(Open("127.0.0.1"));
    Socket ready(Open("127.0.0.1"));
    Socket sender(Open("127.0.0.1"));
    Send(sender, ready, "x");
    AwaitReadable(ready);
    const SocketHandle pair[2] = {quiet.get(), ready.get()};
    // The result is the index of the ready socket, here the second. A limit of 0 still sees what
    // is already there.
    EXPECT_EQ(WaitReadable(pair, 2, 0), 1);
    // The same array cut to its first entry: nothing is ready, which gives -1, while the calls
    // that can't be carried out below give -2.
    EXPECT_EQ(WaitReadable(pair, 1, 0), -1);

    // An unopened descriptor, far above any this process holds.
    const SocketHandle invalid[1] = {100000};
    EXPECT_EQ(WaitReadable(invalid, 1, 0), -2);
    // One entry more than may be waited on, so that the same array serves for a count just over
    // the limit and, from its second entry, for one exactly at it.
    std::vector<SocketHandle> many(MAX_WAITED_SOCKETS + 1, quiet.get());
    EXPECT_EQ(WaitReadable(many.data(), 0, 0), -2);
    EXPECT_EQ(WaitReadable(many.data(), MAX_WAITED_SOCKETS + 1, 0), -2);
    many.back() = ready.get();
    // Starting one entry in leaves exactly the permitted number, with the ready socket in the last
    // place, so the wait must look at the whole array.
    EXPECT_EQ(WaitReadable(many.data() + 1, MAX_WAITED_SOCKETS, 0), MAX_WAITED_SOCKETS - 1);
}

// ---- Interface sockets and arrivals ----------------------------------------------------------

class InterfaceSocket : public UdpLoopback {
  protected:
    // The base runs first so that the step clock is in place. TearDown goes the other way round,
    // and runs even when the assertion here fails, hence its check for NO_SOCKET.
    void SetUp() override {
        UdpLoopback::SetUp();
        listener = OpenInterfaceSocket("lo", 0);
        ASSERT_NE(listener, NO_SOCKET) << "error " << LastSocketError();
        port = PortOf(listener);
    }
    void TearDown() override {
        if (listener != NO_SOCKET) CloseUdpSocket(listener);
        UdpLoopback::TearDown();
    }

    // The listener isn't tied to one loopback address, so the caller picks the destination, which
    // the arrival is then expected to report.
    void SendTo(const Socket& from, const char* dotted, const std::string& text) {
        sockaddr_in destination = Address(Ip(dotted), port);
        ASSERT_EQ(
            SendDatagram(from.get(), &destination, text.data(), static_cast<int>(text.size())), 0);
    }

    void AwaitListener() {
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
    }

    SocketHandle listener = NO_SOCKET;
    std::uint16_t port = 0;
};

TEST_F(InterfaceSocket, ReadReportsArrivalAndTrueSize) {
    Socket sender(Open("127.0.0.2"));
    char buffer[4];
    ArrivedDatagram arrived{};
    EXPECT_EQ(ReadArrivedDatagram(listener, buffer, sizeof(buffer), &arrived), Arrival::Nothing);

    SendTo(sender, "127.0.0.5", "0123456789");
    AwaitListener();
    ASSERT_EQ(ReadArrivedDatagram(listener, buffer, sizeof(buffer), &arrived), Arrival::Taken);
    // The size is that of the datagram as sent, though only 4 bytes were stored. Callers have to
    // compare it with their buffer before they use it as a length.
    EXPECT_EQ(arrived.size, 10);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(arrived.source.sin_addr.s_addr, Ip("127.0.0.2"));
    EXPECT_EQ(ntohs(arrived.source.sin_port), sender.Port());
    EXPECT_EQ(arrived.localAddressNet, Ip("127.0.0.5"));
    EXPECT_EQ(arrived.destinationNet, Ip("127.0.0.5"));
    EXPECT_EQ(arrived.ifIndex, if_nametoindex("lo"));
    // The oversized datagram was consumed whole.
    EXPECT_EQ(ReadArrivedDatagram(listener, buffer, sizeof(buffer), &arrived), Arrival::Nothing);
}

TEST_F(InterfaceSocket, ReceiveSkipsOversizedAndStrayDatagrams) {
    Socket expectedSender(Open("127.0.0.2"));
    Socket stray(Open("127.0.0.3"));
    // The order matters: the wait has to pass an oversized datagram even from the right sender,
    // then a stray that would fit, before it reaches the answer.
    SendTo(expectedSender, "127.0.0.1", "far too long for the buffer");
    SendTo(stray, "127.0.0.1", "stray");
    SendTo(expectedSender, "127.0.0.1", "answer");
    AwaitListener();

    sockaddr_in source = Address(Ip("127.0.0.2"), 0);
    char buffer[8];
    ArrivedDatagram arrived{};
    // An oversized datagram is skipped here, whereas ReceiveDatagram fails on one with -1.
    ASSERT_EQ(ReceiveArrivedDatagram(&listener, 1, &source, buffer, sizeof(buffer), &arrived, 10),
              Arrival::Taken);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(arrived.size)), "answer");
    EXPECT_EQ(arrived.source.sin_addr.s_addr, Ip("127.0.0.2"));
    EXPECT_EQ(arrived.localAddressNet, Ip("127.0.0.1"));
}

TEST_F(InterfaceSocket, StrayOversizedDatagramDoesNotEndTheWait) {
    Socket sender(Open("127.0.0.2"));
    SendTo(sender, "127.0.0.1", "far too long for the buffer");
    AwaitListener();

    // An all-zero record accepts any sender, so the size alone is the reason this datagram is
    // passed over.
    sockaddr_in source{};
    char buffer[8];
    ArrivedDatagram arrived{};
    EXPECT_EQ(ReceiveArrivedDatagram(&listener, 1, &source, buffer, sizeof(buffer), &arrived, 3),
              Arrival::Nothing);
    // It was removed from the queue when skipped, so a later receive won't meet it again.
    EXPECT_EQ(ReadArrivedDatagram(listener, buffer, sizeof(buffer), &arrived), Arrival::Nothing);
}

TEST_F(InterfaceSocket, ReceiveWaitsOnEverySocketGiven) {
    Socket quiet(Open("127.0.0.1"));
    Socket sender(Open("127.0.0.2"));
    SendTo(sender, "127.0.0.1", "second");
    AwaitListener();

    // The quiet socket comes first, so a receive that looked only at the first entry would run out
    // of time.
    const SocketHandle sockets[2] = {quiet.get(), listener};
    sockaddr_in source{};
    char buffer[16];
    ArrivedDatagram arrived{};
    ASSERT_EQ(ReceiveArrivedDatagram(sockets, 2, &source, buffer, sizeof(buffer), &arrived, 3),
              Arrival::Taken);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(arrived.size)), "second");
}

TEST_F(InterfaceSocket, NoTimeLimitReturnsAtOnce) {
    Socket sender(Open("127.0.0.2"));
    SendTo(sender, "127.0.0.1", "queued");
    AwaitListener();
    sockaddr_in source{};
    char buffer[16];
    ArrivedDatagram arrived{};
    // Nothing is reported although a datagram is queued, and the read below shows that it was left
    // there for the next call.
    EXPECT_EQ(ReceiveArrivedDatagram(&listener, 1, &source, buffer, sizeof(buffer), &arrived, 0),
              Arrival::Nothing);
    EXPECT_EQ(clock.waits, 0);
    EXPECT_EQ(ReadArrivedDatagram(listener, buffer, sizeof(buffer), &arrived), Arrival::Taken);
}

}  // namespace
}  // namespace vantrel
