// The TFTP upload client: packet bytes, reply rules and file handling, against a server played by
// the test on loopback in a namespace of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lab_test.h"
#include "net/udp_endpoint.h"
#include "netns_lab.h"
#include "platform/console_window.h"
#include "platform/threads.h"
#include "platform/wall_clock.h"
#include "recording_window.h"
#include "ui/common/file_digest.h"
#include "upload/firmware_uploader.h"
#include "upload/multi_uploader.h"
#include "upload/retransmit_timer.h"
#include "upload/tftp_packets.h"

namespace vantrel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

/// A string literal with the zero bytes inside it.
template <std::size_t N>
std::string Literal(const char (&text)[N]) {
    // N counts the zero the compiler puts at the end of the literal, so N - 1 drops that one and
    // keeps the zeros written inside. Building the string from a plain pointer would stop at the
    // first zero, which in a request packet is its very first byte.
    return std::string(text, N - 1);
}

// Builds the four header bytes and leaves 0x5A in the rest, so a packet made longer than four
// bytes has a well-formed start and a filler tail. The size must be at least 4, because the header
// is written without a check.
Bytes Packet(std::uint16_t opcode, std::uint16_t word, std::size_t size = 4) {
    Bytes p(size, 0x5A);
    // Both words go out high byte first, the order TFTP uses on the wire: block 258 becomes the
    // bytes 1 and 2.
    p[0] = static_cast<std::uint8_t>(opcode >> 8);
    p[1] = static_cast<std::uint8_t>(opcode);
    p[2] = static_cast<std::uint8_t>(word >> 8);
    p[3] = static_cast<std::uint8_t>(word);
    return p;
}

// A size above 4 gives a correct acknowledgement with trailing filler. The tests use this to tell
// apart what is refused for its size and what is refused for its content.
Bytes Ack(std::uint16_t block, std::size_t size = 4) {
    return Packet(TFTP_OPCODE_ACK, block, size);
}

// An OACK of name and value pairs.
Bytes Oack(const std::vector<std::pair<std::string, std::string>>& options) {
    // Names and values are copied as given, so a test can send mixed case, duplicates or empty
    // values. With no options the packet is just the two opcode bytes.
    Bytes p = {0, 6};
    for (const auto& [name, value] : options) {
        p.insert(p.end(), name.begin(), name.end());
        p.push_back(0);
        p.insert(p.end(), value.begin(), value.end());
        p.push_back(0);
    }
    return p;
}

// The error code sits where an acknowledgement has its block number. The text follows with its own
// closing zero, so the packet has 4 + 16 + 1 = 21 bytes.
Bytes ErrorPacket() {
    Bytes p = Packet(TFTP_OPCODE_ERROR, 2);
    const Bytes text = Text("Access violation");
    p.insert(p.end(), text.begin(), text.end());
    p.push_back(0);
    return p;
}

Bytes ErrorPacket(std::uint16_t code, const Bytes& text) {
    Bytes p = Packet(TFTP_OPCODE_ERROR, code);
    p.insert(p.end(), text.begin(), text.end());
    p.push_back(0);
    return p;
}

Bytes OptionsRefused() { return ErrorPacket(8, Text("Options refused")); }

TEST(TftpPackets, BaseNameFollowsTheLastSlashThenTheLastBackslash) {
    // The order of the two cuts matters in the third row: cutting at the last slash leaves
    // old\image.bin, and cutting that at the last backslash leaves image.bin. A path that ends in
    // a slash gives an empty name, not the folder's name.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/home/user/fw/image.bin", "image.bin"},
        {"C:\\fw\\image.bin", "image.bin"},
        {"/home/user/old\\image.bin", "image.bin"},
        {"a/b.bin", "b.bin"},
        {"image.bin", "image.bin"},
        {"fw/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(TftpBaseName(c.path), c.name);
    }
}

TEST(TftpPackets, WriteRequestIsOctetModeAndHoldsAtMost351NameBytes) {
    std::uint8_t packet[TFTP_REQUEST_CAPACITY];
    const int length = BuildWriteRequest("image.bin", "octet", packet);
    const Bytes expected = {0,   2,   'i', 'm', 'a', 'g', 'e', '.', 'b',
                            'i', 'n', 0,   'o', 'c', 't', 'e', 't', 0};
    // Two opcode bytes, nine of the name, a zero, five of the mode and a zero make 18.
    ASSERT_EQ(length, 18);
    EXPECT_EQ(Bytes(packet, packet + length), expected);

    // The fixed part takes 2 + 1 + 5 + 1 = 9 bytes, so a name of 351 fills the 360 byte buffer to
    // its last byte, which is the zero that ends the mode. One more name byte gives -1 instead of
    // a cut-off request.
    EXPECT_EQ(BuildWriteRequest(std::string(351, 'n'), "octet", packet), TFTP_REQUEST_CAPACITY);
    EXPECT_EQ(packet[TFTP_REQUEST_CAPACITY - 1], 0);
    EXPECT_EQ(BuildWriteRequest(std::string(352, 'n'), "octet", packet), -1);
}

TEST(TftpPackets, AnOptionRequestCarriesBlksizeWindowsizeAndTheFileSize) {
    std::uint8_t packet[TFTP_REQUEST_CAPACITY];
    const TftpOptions options{true, 1468, 16};
    const int length = BuildWriteRequest("fw.bin", "octet", packet, &options, 33554433);
    // An octal escape takes at most three digits, so a zero byte in front of a number has to be
    // written as \000. In \0001468 the first three digits are the zero byte and 1468 is text; a
    // shorter \01468 would swallow digits of the value.
    const std::string expected =
        Literal("\0\2fw.bin\0octet\0blksize\0001468\0windowsize\00016\0tsize\00033554433\0");
    ASSERT_EQ(length, static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(packet, packet + length), expected);
    // Options that don't fit the devices' request size are not sent half.
    EXPECT_EQ(BuildWriteRequest(std::string(320, 'n'), "octet", packet, &options, 1), -1);
    const TftpOptions plain{false};
    // Options whose first field is false count as no options, even when they are passed: 2 + 6 + 1
    // + 5 + 1 = 15 bytes, and the file size is left out as well.
    EXPECT_EQ(BuildWriteRequest("fw.bin", "octet", packet, &plain, 1), 15);
}

TEST(TftpPackets, AnOackIsTakenOnlyWithWhatWasAskedWithinItsBounds) {
    const TftpOptions asked{true, 1468, 16};
    // The request these replies are judged against asked for blocks of 1468, a window of 16 and a
    // file of 5000 bytes. A granted value may be lower than asked but not higher, while the file
    // size must come back exactly. An option the reply leaves out falls back to the plain value,
    // 512 for the block size and 1 for the window.
    const struct {
        const char* what;
        Bytes reply;
        bool taken;
        int blockSize, windowSize;
    } cases[] = {
        {"all granted", Oack({{"blksize", "1468"}, {"windowsize", "16"}, {"tsize", "5000"}}), true,
         1468, 16},
        {"lowered, names in any case", Oack({{"BLKSIZE", "1024"}, {"WindowSize", "4"}}), true, 1024,
         4},
        {"blksize alone: one block per acknowledgement", Oack({{"blksize", "1468"}}), true, 1468,
         1},
        {"nothing granted: the plain values", Oack({}), true, 512, 1},
        {"a larger block size than asked", Oack({{"blksize", "1469"}}), false, 0, 0},
        {"a larger window than asked", Oack({{"windowsize", "17"}}), false, 0, 0},
        {"a block size below 8", Oack({{"blksize", "7"}}), false, 0, 0},
        {"a window of 0", Oack({{"windowsize", "0"}}), false, 0, 0},
        {"another file size", Oack({{"tsize", "4999"}}), false, 0, 0},
        {"an option never asked for", Oack({{"timeout", "1"}}), false, 0, 0},
        {"an option twice", Oack({{"blksize", "512"}, {"blksize", "512"}}), false, 0, 0},
        {"not a number", Oack({{"blksize", "1k"}}), false, 0, 0},
        {"an empty value", Oack({{"blksize", ""}}), false, 0, 0},
        {"a huge number", Oack({{"blksize", "99999999999999999999999"}}), false, 0, 0},
        {"a name without its value", Bytes{0, 6, 'b', 'l', 'k', 's', 'i', 'z', 'e', 0}, false, 0,
         0},
        {"unterminated", Bytes{0, 6, 't', 's', 'i', 'z', 'e', 0, '5'}, false, 0, 0},
        {"an ACK", Ack(0), false, 0, 0},
        {"1024 bytes", Oack({{"tsize", "5000" + std::string(1005, '\0')}}), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Neither -1 is a value that can be granted, so an accepted reply that left a field unset
        // would fail the comparisons below, even for the defaults 512 and 1.
        TftpGranted granted{-1, -1};
        ASSERT_EQ(
            JudgeOptionAck(c.reply.data(), static_cast<int>(c.reply.size()), asked, 5000, &granted),
            c.taken);
        // The zeros in the refused rows are placeholders, so the granted values are not compared
        // there.
        if (!c.taken) continue;
        EXPECT_EQ(granted.blockSize, c.blockSize);
        EXPECT_EQ(granted.windowSize, c.windowSize);
    }
}

TEST(TftpPackets, DataCarriesTheCounterLowBitsAndAtMost512Bytes) {
    Bytes payload(600);
    // The payload is longer than a block may carry, so the row with length 600 reads from real
    // memory and shows the cut to 512.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
    // The counter has 32 bits but the packet carries its low 16: 65536 goes out as 0, and 65537 +
    // 65536 = 131073 as 1. The length is clamped at both ends, so 600 gives 512 data bytes and -5
    // gives none, leaving the four header bytes.
    const struct {
        std::uint32_t counter;
        int length;
        std::uint8_t high, low;
        int packetLength;
    } cases[] = {
        {1, 0, 0x00, 0x01, 4},         {2, 1, 0x00, 0x02, 5},
        {258, 512, 0x01, 0x02, 516},   {65535, 511, 0xFF, 0xFF, 515},
        {65536, 512, 0x00, 0x00, 516}, {65537 + 65536, 600, 0x00, 0x01, 516},
        {3, -5, 0x00, 0x03, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.counter) + "/" + std::to_string(c.length));
        std::uint8_t packet[TFTP_DATA_CAPACITY];
        const int length = BuildDataPacket(c.counter, payload.data(), c.length, packet);
        ASSERT_EQ(length, c.packetLength);
        EXPECT_EQ(Bytes(packet, packet + 4), (Bytes{0, 3, c.high, c.low}));
        // Only the bytes after the header are compared, so a packet of four bytes compares zero
        // bytes and passes.
        EXPECT_EQ(std::memcmp(packet + 4, payload.data(), static_cast<std::size_t>(length - 4)), 0);
    }
}

TEST(TftpPackets, RepliesAreJudgedBySizeOpcodeAndTheBlockLowBits) {
    using R = DataReply;
    // There are two ways to fail here. A well-formed acknowledgement of some other block is
    // WrongBlock, which the upload can wait through; anything else is Refused. Trailing bytes are
    // tolerated up to a total of 1023, and the block is compared by its low 16 bits, so counter
    // 65536 awaits block 0 and takes 65535 as the wrong one.
    const struct {
        const char* what;
        Bytes reply;
        std::uint32_t counter;
        R judged;
    } cases[] = {
        {"ack of the block", Ack(7), 7, R::Acknowledged},
        {"ack of 1023 bytes", Ack(7, 1023), 7, R::Acknowledged},
        {"ack of 1024 bytes", Ack(7, 1024), 7, R::Refused},
        {"three bytes", Bytes{0, 4, 0}, 7, R::Refused},
        {"repeated ack", Ack(6), 7, R::WrongBlock},
        {"block 65536 goes as 0", Ack(0), 65536, R::Acknowledged},
        {"block 65535 after the wrap", Ack(65535), 65536, R::WrongBlock},
        {"block 65537 goes as 1", Ack(1), 65537, R::Acknowledged},
        {"ERROR", ErrorPacket(), 7, R::Refused},
        {"DATA", Packet(TFTP_OPCODE_DATA, 7), 7, R::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JudgeDataReply(c.reply.data(), static_cast<int>(c.reply.size()), c.counter),
                  c.judged);
    }
    // The reply to the request is held to a stricter size than a reply to DATA: exactly four
    // bytes, so an acknowledgement of block 0 with one extra byte is refused here although the
    // same tail would pass above.
    const struct {
        Bytes reply;
        bool accepted;
    } requestCases[] = {
        {Ack(0), true},
        // An ACK of another block answers some DATA packet, never this request.
        {Ack(1), false},
        {Ack(4242), false},
        {Ack(0, 5), false},
        {ErrorPacket(), false},
        {Packet(TFTP_OPCODE_DATA, 0), false},
    };
    for (const auto& c : requestCases) {
        EXPECT_EQ(RequestAccepted(c.reply.data(), static_cast<int>(c.reply.size())), c.accepted);
    }
}

TEST(RetransmitTimer, FollowsTheRoundTripWithinItsBoundsAndDoublesAfterATimeout) {
    // The marker is negative, so it can't be mistaken for a measured round trip.
    constexpr std::int64_t EXPIRED = -1;  // a step that is a timeout, not a round trip
    // The expected values fit a first round trip that counts as the mean with half of itself as
    // the deviation: 300 ms gives 300 + 4 * 150 = 900 ms. A second equal sample shrinks the
    // deviation by a quarter, so 100 ms measured twice gives 100 + 4 * 37.5 = 250 ms, with no
    // trace of the timeout in between. Results are held between 20 ms and 2 s.
    const struct {
        const char* what;
        std::vector<std::int64_t> steps;  // round trips in microseconds, or EXPIRED
        std::int64_t timeout;
    } cases[] = {
        {"nothing measured yet", {}, 1'000'000},
        {"loopback: the floor", {100}, 20'000},
        {"a slow device: mean plus four deviations", {300'000}, 900'000},
        {"a satellite: the ceiling", {5'000'000}, 2'000'000},
        {"steady round trips lose their deviation", std::vector<std::int64_t>(40, 30'000), 30'000},
        {"one timeout doubles", {100'000, EXPIRED}, 600'000},
        {"timeouts double up to the ceiling", {100'000, EXPIRED, EXPIRED, EXPIRED}, 2'000'000},
        {"a timeout before any measurement", {EXPIRED}, 2'000'000},
        {"a measurement ends the doubling", {100'000, EXPIRED, 100'000}, 250'000},
        {"many timeouts never overflow", std::vector<std::int64_t>(100, EXPIRED), 2'000'000},
    };
    // Each row gets a new timer, so no measurement or doubling carries over from the row before.
    // The last row would double its start value a hundred times, far beyond 64 bits, if the
    // ceiling were applied only when the value is read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RetransmitTimer timer;
        for (const std::int64_t step : c.steps) {
            if (step == EXPIRED) {
                timer.Expired();
            } else {
                timer.Measured(step);
            }
        }
        EXPECT_EQ(timer.TimeoutMicros(), c.timeout);
    }
}

/// A clock that stands still until the test lets it run one second per wait: the uploader reads
/// whatever comes while it stands, and counts its ten seconds at once when it runs.
class HeldClock : public TestClock {
  public:
    // The uploader's thread reads the clock while the test's thread starts it, which is why both
    // members are atomic.
    std::int64_t Now() override { return m_now.load(); }
    // With a step of 0 a wait moves nothing. After Run each wait adds 1, so a ten second limit is
    // reached after ten waits, however short these are in real time.
    void OnWait(int) override { m_now += m_step.load(); }
    // There is no way back to standing still, so a test calls this last, once it has taken the
    // packets it expects before the time limit.
    void Run() { m_step = 1; }

  private:
    std::atomic<std::int64_t> m_now{7000};
    std::atomic<int> m_step{0};
};

enum class From {
    Transfer,  // the transfer port
    Stray,     // another port of the server's address
    Listen,    // the request port
    Stranger,  // another address, 127.0.0.2
};

// A TFTP server played by the test at 127.0.0.1: requests on port 69, a transfer port of its own,
// a third port for strays, and a stranger at another address.
class ScriptedServer {
  public:
    // Port 0 lets the system pick a free port, so the transfer and stray sockets differ in port
    // while the stranger differs in address. The constructor can't report a failed open, so the
    // fixture asks Ready before a test goes on.
    ScriptedServer()
        : m_listen(OpenUdpSocket(AddressNet("127.0.0.1"), 69)),
          m_transfer(OpenUdpSocket(AddressNet("127.0.0.1"), 0)),
          m_stray(OpenUdpSocket(AddressNet("127.0.0.1"), 0)),
          m_stranger(OpenUdpSocket(AddressNet("127.0.0.2"), 0)) {}
    ~ScriptedServer() {
        // A socket that failed to open is skipped, since a half-built server is destroyed as well
        // when Ready was false.
        for (SocketHandle s : {m_listen, m_transfer, m_stray, m_stranger}) {
            if (s != NO_SOCKET) CloseUdpSocket(s);
        }
    }
    bool Ready() const {
        return m_listen != NO_SOCKET && m_transfer != NO_SOCKET && m_stray != NO_SOCKET &&
               m_stranger != NO_SOCKET;
    }

    /// The write request, within five real seconds; empty when none came.
    Bytes TakeRequest() { return Take(m_listen); }
    /// The client is expected at another port than TFTP_CLIENT_PORT: the one its next request
    /// comes from, which the replies then go to.
    void FollowClientPort() { m_followClient = true; }
    std::uint16_t ClientPort() const { return m_clientPort; }
    Bytes TakeData() { return Take(m_transfer); }
    /// Nothing waits on any port: every packet the uploader sent was taken.
    bool Quiet() const {
        const SocketHandle all[] = {m_listen, m_transfer, m_stray};
        return WaitReadable(all, 3, 0) == -1;
    }

    void Send(const Bytes& datagram, From from = From::Transfer) {
        const SocketHandle s = from == From::Transfer   ? m_transfer
                               : from == From::Stray    ? m_stray
                               : from == From::Stranger ? m_stranger
                                                        : m_listen;
        sockaddr_in client{};
        client.sin_addr.s_addr = AddressNet("127.0.0.1");
        client.sin_port = htons(m_clientPort);
        EXPECT_EQ(SendDatagram(s, &client, datagram.data(), static_cast<int>(datagram.size())), 0);
    }

    /// Acknowledges every block until the short last one; returns the blocks as received.
    std::vector<Bytes> AcceptBlocks() {
        // Made for lock-step with blocks of 512: it acknowledges each packet before it waits for
        // the next. For a file of 1500 bytes it returns three packets of 516, 516 and 480 bytes. A
        // transfer with larger blocks or windows needs its own loop.
        std::vector<Bytes> blocks;
        for (;;) {
            Bytes data = TakeData();
            // An empty result means five seconds of silence. Stopping here lets the test fail on
            // the missing blocks instead of looping for good.
            if (data.size() < 4) break;
            // The block number is echoed from the packet and not counted here, so a wrongly
            // numbered block shows up in the returned list rather than as a stalled transfer.
            Send(Ack(static_cast<std::uint16_t>((data[2] << 8) | data[3])));
            blocks.push_back(data);
            // A full block can't be the last one, so a file of exactly 512 bytes goes on to a
            // second packet with a header and no data, which ends the loop.
            if (data.size() < 4 + 512) break;
        }
        return blocks;
    }

  private:
    Bytes Take(SocketHandle s) {
        Bytes datagram(2048);
        ArrivedDatagram arrived{};
        if (WaitReadable(&s, 1, 5000) != 0 ||
            ReadArrivedDatagram(s, datagram.data(), 2048, &arrived) != Arrival::Taken) {
            return {};
        }
        if (m_followClient && s == m_listen) {
            m_followClient = false;
            m_clientPort = ntohs(arrived.source.sin_port);
        }
        EXPECT_EQ(ntohs(arrived.source.sin_port), m_clientPort);
        datagram.resize(static_cast<std::size_t>(arrived.size));
        return datagram;
    }

    SocketHandle m_listen, m_transfer, m_stray, m_stranger;
    std::uint16_t m_clientPort = TFTP_CLIENT_PORT;
    bool m_followClient = false;
};

enum class Driver { Single, Multi };

// Either uploader behind one face: every rule of the write is checked over the single upload and
// over the multi-device upload with one device, so no rule holds for one and not the other.
// The plain request unless a test asks for options: the lock-step rules below hold unchanged for
// every server that answers a request with options as a plain one.
class AnyUploader {
  public:
    // Both uploaders exist whichever driver is chosen, and the setters below change both. Only the
    // calls that start an upload or read its outcome have to choose.
    explicit AnyUploader(Driver driver) : m_driver(driver) { SetOptions(TftpOptions{false}); }

    void SetRetries(int retries) {
        m_single.SetRetries(retries);
        m_multi.SetRetries(retries);
    }
    void SetOptions(const TftpOptions& options) {
        m_single.SetOptions(options);
        m_multi.SetOptions(options);
    }
    bool FellBackToPlain() const {
        return m_driver == Driver::Single ? m_single.FellBackToPlain()
                                          : m_multi.FellBackToPlain().front();
    }
    int Start(WindowHandle window, const std::string& path,
              const std::vector<std::uint32_t>& serversNet) {
        if (m_driver == Driver::Single) {
            return m_single.StartUpload(window, serversNet.front(), htons(69), path.c_str());
        }
        return m_multi.StartUpload(window, serversNet, htons(69), path.c_str());
    }
    /// The first server's result.
    int Result() const {
        return m_driver == Driver::Single ? m_single.Result() : m_multi.Results().front();
    }
    std::string DeviceSaid() const {
        return m_driver == Driver::Single ? m_single.DeviceSaid() : m_multi.DeviceSaid().front();
    }
    void KeepDigest() {
        m_single.KeepDigest(true);
        m_multi.KeepDigest(true);
    }
    SentFirmware Sent() const {
        return m_driver == Driver::Single ? m_single.Sent() : m_multi.Sent();
    }
    std::uint16_t LocalPort() const {
        return m_driver == Driver::Single ? m_single.LocalPort() : m_multi.LocalPort();
    }

  private:
    Driver m_driver;
    FirmwareUploader m_single;
    MultiUploader m_multi;
};

// A namespace with only lo: the uploader at 0.0.0.0:54321, the server at 127.0.0.1.
class ScriptedUpload : public LabTest {
  protected:
    void SetUp() override {
        LabTest::SetUp();
        // A skip inside the base class returns from that function alone. Without this check the
        // lines below would go on and use a lab that was not set up.
        if (IsSkipped()) return;
        // On Linux a socket belongs to the network namespace its thread was in when it was opened.
        // The namespace therefore has to be entered before the server opens its sockets, or it
        // would bind port 69 outside the lab.
        m_inLab = std::make_unique<NetnsLab::Enter>(m_lab->AddNamespace("tftp"));
        m_server = std::make_unique<ScriptedServer>();
        ASSERT_TRUE(m_server->Ready());
    }
    void TearDown() override {
        // The test clocks are local variables of the tests. A failed ASSERT leaves a test before
        // it takes its clock out, and this line keeps the pointer to the dead object from reaching
        // the next test.
        SetTestClock(nullptr);
        // Taken down in the reverse of the order in SetUp: the sockets, then the stay in the
        // namespace, then the lab that owns it. After a skip the first two pointers are null, and
        // resetting them does nothing.
        m_server.reset();
        m_inLab.reset();
        m_lab.reset();
    }

    std::string File(const std::string& name, const Bytes& content) {
        return m_lab->WriteFile(name, std::string(content.begin(), content.end()));
    }

    int Start(FirmwareUploader& uploader, WindowHandle window, const std::string& path) {
        return uploader.StartUpload(window, AddressNet("127.0.0.1"), htons(69), path.c_str());
    }
    int Start(AnyUploader& uploader, WindowHandle window, const std::string& path) {
        return uploader.Start(window, path, {AddressNet("127.0.0.1")});
    }

    /// The request taken and acknowledged from the transfer port.
    void AcceptRequest() {
        // A failed ASSERT returns from this helper only, so the test goes on and fails again at
        // its next TakeData. The acknowledgement comes from the transfer port, which from then on
        // is the one port the uploader listens to.
        ASSERT_FALSE(m_server->TakeRequest().empty());
        m_server->Send(Ack(0));
    }

    std::unique_ptr<NetnsLab::Enter> m_inLab;
    std::unique_ptr<ScriptedServer> m_server;
};

// Each TEST_P below runs twice, once with the single upload and once with the multi-device upload.
// Tests that use FirmwareUploader directly stay on the plain fixture.
class EveryDriver : public ScriptedUpload, public ::testing::WithParamInterface<Driver> {};

// GoogleTest allows only letters, digits and underscores in these names. They become the end of
// the test's full name in place of an index.
std::string DriverName(const ::testing::TestParamInfo<Driver>& param) {
    return param.param == Driver::Single ? "Single" : "Multi";
}

INSTANTIATE_TEST_SUITE_P(Upload, EveryDriver, ::testing::Values(Driver::Single, Driver::Multi),
                         DriverName);

/// The block number a DATA packet carries, -1 for a packet too short to carry one.
int BlockOf(const Bytes& data) { return data.size() < 4 ? -1 : (data[2] << 8) | data[3]; }

Bytes Pattern(std::size_t size) {
    Bytes b(size);
    // i * 7 alone repeats every 256 bytes, which would make all blocks of 512 identical. The slow
    // term i / 251 shifts them: byte 0 is 0 and byte 512 is 2. A swapped, repeated or dropped
    // block therefore changes the received content.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return b;
}

TEST_P(EveryDriver, BlocksFollowTheFileAndAShortBlockEndsIt) {
    const struct {
        std::size_t size;
        std::vector<std::size_t> blockLengths;
        // Progress is the share of bytes rounded down, with one 0 at the start and one more 100 at
        // the end. For 1500 bytes the blocks give 512 * 100 / 1500 = 34, then 68, then 100. A
        // block without data reports nothing, so a file of 512 bytes shows the same values as one
        // of 511.
        std::vector<std::uint32_t> progress;
    } cases[] = {
        // An empty file: 0 at the start and 100 at the end, never a division by zero.
        {0, {0}, {0, 100}},
        {511, {511}, {0, 100, 100}},
        {512, {512, 0}, {0, 100, 100}},
        {513, {512, 1}, {0, 99, 100, 100}},
        {1500, {512, 512, 476}, {0, 34, 68, 100, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes content = Pattern(c.size);
        const std::string path = File("fw" + std::to_string(c.size) + ".bin", content);
        // Declared before the uploader and so destroyed after it: the worker still has a window to
        // post to for as long as the uploader lives. The other tests keep the same order.
        RecordingWindow window(WM_UPLOAD_DONE);
        AnyUploader uploader(GetParam());
        ASSERT_EQ(Start(uploader, window.Handle(), path), 0);
        const Bytes request = m_server->TakeRequest();
        Bytes expected = {0, 2};
        const Bytes name = Text("fw" + std::to_string(c.size) + ".bin");
        expected.insert(expected.end(), name.begin(), name.end());
        const Bytes mode = {0, 'o', 'c', 't', 'e', 't', 0};
        expected.insert(expected.end(), mode.begin(), mode.end());
        EXPECT_EQ(request, expected);
        m_server->Send(Ack(0));
        // The test's thread plays the server first and runs the message loop afterwards. What the
        // worker posts in the meantime waits in the window's queue, so neither side blocks the
        // other.
        const std::vector<Bytes> blocks = m_server->AcceptBlocks();
        EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_OK);
        EXPECT_TRUE(m_server->Quiet()) << "nothing after the short block";

        ASSERT_EQ(blocks.size(), c.blockLengths.size());
        Bytes received;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i][0], 0);
            EXPECT_EQ(blocks[i][1], 3);
            EXPECT_EQ((blocks[i][2] << 8) | blocks[i][3], static_cast<int>(i + 1));
            EXPECT_EQ(blocks[i].size() - 4, c.blockLengths[i]);
            received.insert(received.end(), blocks[i].begin() + 4, blocks[i].end());
        }
        EXPECT_EQ(received, content);
        EXPECT_EQ(window.notifications.front().msg, WM_UPLOAD_STARTED);
        EXPECT_EQ(window.Values(WM_UPLOAD_PROGRESS), c.progress);
        EXPECT_EQ(uploader.Result(), UPLOAD_OK);
    }
}

TEST_P(EveryDriver, RequestGoesOutUnderTheFileBaseName) {
    // The file x is written only to learn the lab's folder from the returned path.
    const std::filesystem::path folder = std::filesystem::path(File("x", {})).parent_path();
    std::filesystem::create_directories(folder / "home" / "user" / "fw");
    const struct {
        std::string path;
    } cases[] = {
        {(folder / "home" / "user" / "fw" / "image.bin").string()},
        // Backslashes are ordinary characters of a Linux file name: a Windows path typed as is.
        {(folder / "C:\\fw\\image.bin").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::ofstream(c.path) << "x";
        RecordingWindow window(WM_UPLOAD_DONE);
        AnyUploader uploader(GetParam());
        ASSERT_EQ(Start(uploader, window.Handle(), c.path), 0);
        const Bytes request = m_server->TakeRequest();
        // Guards the iterator below: after a timeout the request is empty, and begin() + 2 would
        // lie past its end.
        ASSERT_GE(request.size(), 2u);
        // The length 16 is given explicitly, 9 + 1 + 5 + 1, because the text holds zeros that
        // would otherwise end it early.
        EXPECT_EQ(std::string(request.begin() + 2, request.end()),
                  std::string("image.bin\0octet\0", 16));
        // Refusing the request is the quickest way to end the upload, as this test is only about
        // the name.
        m_server->Send(ErrorPacket());
        EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_PROTOCOL_ERROR);
    }
}

TEST_P(EveryDriver, TheReplyToTheRequestMustBeAFourByteAck) {
    const struct {
        const char* what;
        std::vector<std::pair<From, Bytes>> replies;
        int code;
    } cases[] = {
        {"ack of block 0", {{From::Transfer, Ack(0)}}, UPLOAD_OK},
        // A server still in a transfer cut off before this one (the same local port after a
        // restart) acknowledges its block late: no answer to the request, which goes on.
        {"a late ack of an earlier transfer, then ack 0",
         {{From::Stray, Ack(42)}, {From::Transfer, Ack(0)}},
         UPLOAD_OK},
        {"reply of 1500 bytes", {{From::Transfer, Ack(0, 1500)}}, UPLOAD_PROTOCOL_ERROR},
        {"ack of five bytes", {{From::Transfer, Ack(0, 5)}}, UPLOAD_PROTOCOL_ERROR},
        {"ERROR", {{From::Transfer, ErrorPacket()}}, UPLOAD_PROTOCOL_ERROR},
        {"DATA", {{From::Transfer, Packet(TFTP_OPCODE_DATA, 1)}}, UPLOAD_PROTOCOL_ERROR},
    };
    const std::string path = File("fw.bin", {'x'});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingWindow window(WM_UPLOAD_DONE);
        AnyUploader uploader(GetParam());
        ASSERT_EQ(Start(uploader, window.Handle(), path), 0);
        ASSERT_FALSE(m_server->TakeRequest().empty());
        for (const auto& [from, reply] : c.replies) m_server->Send(reply, from);
        if (c.code == UPLOAD_OK) m_server->AcceptBlocks();
        EXPECT_EQ(static_cast<int>(window.Run()), c.code);
        EXPECT_TRUE(m_server->Quiet()) << "no DATA after a refused request";
    }
}

TEST_P(EveryDriver, RepliesToDataDecideTheResult) {
    // An acknowledgement of block 0 is well formed but old once block 1 is out, so it counts as a
    // wrong block and not as a refusal. Nine of these are tolerated. The tenth ends the upload,
    // even though the right acknowledgement is already waiting behind it in the queue.
    std::vector<std::pair<From, Bytes>> nineWrong(9, {From::Transfer, Ack(0)});
    std::vector<std::pair<From, Bytes>> tenWrong(10, {From::Transfer, Ack(0)});
    nineWrong.push_back({From::Transfer, Ack(1)});
    tenWrong.push_back({From::Transfer, Ack(1)});
    const struct {
        const char* what;
        std::vector<std::pair<From, Bytes>> replies;
        int code;
    } cases[] = {
        {"ack", {{From::Transfer, Ack(1)}}, UPLOAD_OK},
        {"ack of 1023 bytes", {{From::Transfer, Ack(1, 1023)}}, UPLOAD_OK},
        {"reply of 1024 bytes", {{From::Transfer, Ack(1, 1024)}}, UPLOAD_PROTOCOL_ERROR},
        // Larger than the reply buffer, from the transfer's own peer: no TFTP reply at all.
        {"reply of 1025 bytes", {{From::Transfer, Ack(1, 1025)}}, UPLOAD_PROTOCOL_ERROR},
        {"three bytes", {{From::Transfer, Bytes{0, 4, 0}}}, UPLOAD_PROTOCOL_ERROR},
        {"ERROR", {{From::Transfer, ErrorPacket()}}, UPLOAD_PROTOCOL_ERROR},
        {"DATA", {{From::Transfer, Packet(TFTP_OPCODE_DATA, 1)}}, UPLOAD_PROTOCOL_ERROR},
        {"nine wrong acks, then the right one", nineWrong, UPLOAD_OK},
        {"ten wrong acks", tenWrong, UPLOAD_PROTOCOL_ERROR},
        {"strays of any size from other ports and other hosts are ignored",
         {{From::Stray, Ack(1, 1500)},
          {From::Stranger, Ack(1, 1500)},
          {From::Stranger, Ack(1)},
          {From::Stray, ErrorPacket()},
          {From::Listen, Bytes{0, 4, 0}},
          {From::Stray, Ack(0)},
          {From::Transfer, Ack(1)}},
         UPLOAD_OK},
    };
    const std::string path = File("fw.bin", {'x'});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingWindow window(WM_UPLOAD_DONE);
        AnyUploader uploader(GetParam());
        ASSERT_EQ(Start(uploader, window.Handle(), path), 0);
        AcceptRequest();
        ASSERT_EQ(m_server->TakeData(), (Bytes{0, 3, 0, 1, 'x'}));
        // The replies are sent in one go without waiting for a reaction. They queue at the
        // uploader's port in this order, so it has to get past the strays or the wrong blocks
        // before it reads the deciding one.
        for (const auto& [from, reply] : c.replies) m_server->Send(reply, from);
        EXPECT_EQ(static_cast<int>(window.Run()), c.code);
        // The progress ends at 100 for a failed upload too, so it says that the job is over and
        // not that it succeeded. The result is what tells them apart.
        EXPECT_EQ(window.Values(WM_UPLOAD_PROGRESS).back(), 100u);
        EXPECT_EQ(uploader.Result(), c.code);
        EXPECT_TRUE(m_server->Quiet()) << "a DATA packet is never sent again";
    }
}

// Anyone may send to port 54321: datagrams of any size from another host, or from another port
// of the server once its transfer port is known, are dropped, and the file arrives whole.
TEST_P(EveryDriver, StraysOfAnySizeEndNoUploadAndLeaveTheFileWhole) {
    const Bytes content = Pattern(1500);
    const std::string path = File("fw.bin", content);
    const Bytes stray = Ack(0, 1500);
    RecordingWindow window(WM_UPLOAD_DONE);
    AnyUploader uploader(GetParam());
    ASSERT_EQ(Start(uploader, window.Handle(), path), 0);
    ASSERT_FALSE(m_server->TakeRequest().empty());
    // Before the server answered, any port of its address may bring the answer: only another
    // host is a stranger yet.
    m_server->Send(stray, From::Stranger);
    // Sent after the stranger's datagram and so read after it. This reply both accepts the request
    // and fixes the server's transfer port, which makes the Stray and Listen sockets strangers
    // from here on.
    m_server->Send(Ack(0));
    Bytes received;
    for (std::uint16_t block = 1;; ++block) {
        const Bytes data = m_server->TakeData();
        ASSERT_GE(data.size(), 4u);
        received.insert(received.end(), data.begin() + 4, data.end());
        // The three strays go out before the real acknowledgement of each block, so the uploader
        // meets them while it is still waiting. The 1500 bytes of the file give three such rounds,
        // and the short third block ends the loop.
        m_server->Send(stray, From::Stranger);
        m_server->Send(stray, From::Stray);
        m_server->Send(stray, From::Listen);
        m_server->Send(Ack(block));
        if (data.size() < 516) break;
    }
    EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_OK);
    EXPECT_EQ(received, content);
}

// A flood to port 54321 may slow a write but never holds it: the awaited block's retransmission
// deadline passes in the middle of the flood, and the block goes again.
TEST_P(EveryDriver, AFloodOfStraysHoldsNoDeadline) {
    const std::string path = File("fw.bin", {'x'});
    RecordingWindow window(WM_UPLOAD_DONE);
    AnyUploader uploader(GetParam());
    // Allows exactly one resend, the one this test waits for.
    uploader.SetRetries(1);
    ASSERT_EQ(Start(uploader, window.Handle(), path), 0);
    AcceptRequest();
    const Bytes block = m_server->TakeData();
    ASSERT_EQ(block, (Bytes{0, 3, 0, 1, 'x'}));
    std::atomic<bool> enough{false};
    // From here until the join there is no ASSERT, because leaving the test early would destroy a
    // thread that is still joinable, and that ends the whole program.
    std::thread flood([&enough] {
        const UdpSocket stranger(OpenUdpSocket(AddressNet("127.0.0.3"), 0));
        sockaddr_in client{};
        client.sin_addr.s_addr = AddressNet("127.0.0.1");
        client.sin_port = htons(TFTP_CLIENT_PORT);
        const Bytes stray = Ack(1, 1500);
        // An upper bound of its own, so the flood ends even if the flag is not set for a long
        // time. TakeData gives up after five seconds, well inside it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!enough && std::chrono::steady_clock::now() < end) {
            SendDatagram(stranger.Get(), &client, stray.data(), static_cast<int>(stray.size()));
        }
    });
    const Bytes again = m_server->TakeData();
    enough = true;
    flood.join();
    EXPECT_EQ(again, block);
    m_server->Send(Ack(1));
    EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_OK);
}

TEST_P(EveryDriver, SilenceIsANetworkErrorAfterTheRequestAndATimeoutAfterData) {
    const std::string path = File("fw.bin", Pattern(600));
    for (const bool requestAnswered : {false, true}) {
        SCOPED_TRACE(requestAnswered ? "after DATA" : "after the request");
        // Declared first so that it outlives the window and the uploader, whose worker reads it
        // until it is joined.
        HeldClock clock;
        SetTestClock(&clock);
        RecordingWindow window(WM_UPLOAD_DONE);
        AnyUploader uploader(GetParam());
        ASSERT_EQ(Start(uploader, window.Handle(), path), 0);
        if (requestAnswered) {
            AcceptRequest();
            // The clock stands still up to this point, so the ten seconds can't start running out
            // before the packet under test has been sent and taken.
            ASSERT_EQ(m_server->TakeData().size(), 516u);
        } else {
            ASSERT_FALSE(m_server->TakeRequest().empty());
        }
        clock.Run();
        // The same silence has two meanings. Before an answer to the request the server counts as
        // unreachable; after a DATA packet it is known to be there, and the result is a timeout.
        EXPECT_EQ(static_cast<int>(window.Run()),
                  requestAnswered ? UPLOAD_TIMEOUT : UPLOAD_NETWORK_ERROR);
        SetTestClock(nullptr);
        EXPECT_TRUE(m_server->Quiet()) << "nothing is sent again";
    }
}

TEST_P(EveryDriver, WithRetriesASilentWaitSendsTheSamePacketAgainAsOftenAsAllowed) {
    const std::string path = File("fw.bin", Pattern(600));
    {
        SCOPED_TRACE("the request");
        RecordingWindow window(WM_UPLOAD_DONE);
        AnyUploader uploader(GetParam());
        uploader.SetRetries(1);
        ASSERT_EQ(Start(uploader, window.Handle(), path), 0);
        const Bytes request = m_server->TakeRequest();
        ASSERT_FALSE(request.empty());
        // The real clock runs in this part. With no round trip measured yet the first timeout is
        // one second, so the copy comes well within the five seconds that TakeRequest waits. It
        // must equal the first request byte for byte.
        EXPECT_EQ(m_server->TakeRequest(), request);
        m_server->Send(Ack(0));
        EXPECT_EQ(m_server->AcceptBlocks().size(), 2u);
        EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_OK);
        EXPECT_TRUE(m_server->Quiet());
    }
    {
        SCOPED_TRACE("a DATA packet");
        HeldClock clock;
        SetTestClock(&clock);
        RecordingWindow window(WM_UPLOAD_DONE);
        AnyUploader uploader(GetParam());
        // Two retries mean three sendings in all: the block itself and two copies. The copies
        // arrive while the held clock stands, so the retransmission waits don't depend on it,
        // whereas the final wait does.
        uploader.SetRetries(2);
        ASSERT_EQ(Start(uploader, window.Handle(), path), 0);
        AcceptRequest();
        const Bytes block = m_server->TakeData();
        ASSERT_EQ(block.size(), 516u);
        for (int copy = 0; copy < 2; ++copy) EXPECT_EQ(m_server->TakeData(), block);
        // The last copy gets the full wait, which the held clock counts at once.
        clock.Run();
        EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_TIMEOUT);
        SetTestClock(nullptr);
        EXPECT_TRUE(m_server->Quiet()) << "two copies again, no third";
    }
}

TEST_P(EveryDriver, WithRetriesARepeatedAckIsNeverAnsweredWithTheBlockAgain) {
    const std::string path = File("fw.bin", {'x'});
    RecordingWindow window(WM_UPLOAD_DONE);
    AnyUploader uploader(GetParam());
    uploader.SetRetries(3);
    ASSERT_EQ(Start(uploader, window.Handle(), path), 0);
    ASSERT_FALSE(m_server->TakeRequest().empty());
    // A slow first answer: the timeout grows to over a second, far beyond the pause below.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // A measured round trip of 400 ms gives a timeout of about 400 + 4 * 200 = 1200 ms. A block
    // sent again during the 150 ms pause would therefore be caused by the repeated
    // acknowledgements and not by the timer. The 400 ms also stay below the first timeout of one
    // second, so the request itself is not repeated.
    m_server->Send(Ack(0));
    ASSERT_EQ(m_server->TakeData(), (Bytes{0, 3, 0, 1, 'x'}));
    m_server->Send(Ack(0));
    m_server->Send(Ack(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(m_server->Quiet()) << "the block went again on a repeated acknowledgement";
    m_server->Send(Ack(1));
    EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_OK);
    EXPECT_TRUE(m_server->Quiet());
}

// Another upload on this computer holds the client port: this one goes from a port the system
// picks and says which, instead of failing every device with a network error.
TEST_P(EveryDriver, APortInUseGivesWayToAnotherPortAndTheUploadGoesOn) {
    const SocketHandle holder = OpenUdpSocket(0, TFTP_CLIENT_PORT);
    ASSERT_NE(holder, NO_SOCKET);
    RecordingWindow window(WM_UPLOAD_DONE);
    AnyUploader uploader(GetParam());
    m_server->FollowClientPort();
    ASSERT_EQ(Start(uploader, window.Handle(), File("fw.bin", {'x'})), 0);
    AcceptRequest();
    EXPECT_NE(m_server->ClientPort(), TFTP_CLIENT_PORT);
    EXPECT_EQ(m_server->AcceptBlocks().size(), 1u);
    EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_OK);
    EXPECT_EQ(uploader.LocalPort(), m_server->ClientPort());
    CloseUdpSocket(holder);
    EXPECT_TRUE(m_server->Quiet());
}

/// Frees a test from a worker that hangs, so that it fails instead: after five seconds it opens a
/// FIFO's other end (an open of it for reading waits for that) and posts a done message with a
/// code no upload posts.
class HangGuard {
  public:
    static constexpr std::uint32_t HUNG = 99;

    // The thread starts inside the initializer list and uses the mutex, the condition variable and
    // the flag at once. That works because m_thread is declared last, so the other members are
    // built before it. Moving it up in the class would break this.
    HangGuard(WindowHandle window, std::string fifo)
        : m_thread([this, window, fifo = std::move(fifo)] {
              std::unique_lock<std::mutex> lock(m_mutex);
              // The condition is checked before the first wait and after each wake-up, so a guard
              // that is destroyed at once is not missed and a spurious wake-up doesn't end the
              // wait early. True means that the test finished in time.
              if (m_over.wait_for(lock, std::chrono::seconds(5), [this] { return m_done; })) return;
              if (!fifo.empty()) {
                  // On Linux, opening a FIFO for reading and writing doesn't wait for another
                  // side, and it counts as a writer. A worker stuck in its open for reading gets
                  // through, and closing this end right away lets its read see the end of the
                  // data.
                  const int end = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
                  if (end >= 0) close(end);
              }
              PostWindowMessage(window, WM_UPLOAD_DONE, 0, HUNG);
          }) {}
    ~HangGuard() {
        {
            // The flag is set under the lock so that the thread can't miss it between its check
            // and its wait. The lock is released before the join, since the thread needs it to
            // wake up and leave. After the join no late post can reach the window.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_over.notify_all();
        m_thread.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

  private:
    std::mutex m_mutex;
    std::condition_variable m_over;
    bool m_done = false;
    std::thread m_thread;
};

// Only a regular file is sent. Anything else is refused as a missing file is, before anything
// is read: a folder once aborted the multi-device upload, a FIFO held both uploads (and the
// window that closed on them) for good, and /dev/zero filled memory for several devices.
TEST_P(EveryDriver, FilesThatCannotBeSentEndBeforeTheRequest) {
    const std::string folder = std::filesystem::path(File("fw.bin", {'x'})).parent_path();
    const std::string fifo = folder + "/fifo.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // In these cases the start returns 0 and the refusal comes as a done message. Each row leads
    // to the same code, UPLOAD_FILE_ERROR, with no packet sent.
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"a folder", folder},
        {"a FIFO", fifo},
        {"a device", "/dev/zero"},
        {"a missing file", folder + "/missing.bin"},
        {"a base name of 352 bytes", folder + "/fw\\" + std::string(352, 'n')},
    };
    const std::vector<std::uint32_t> several = {AddressNet("127.0.0.1"), AddressNet("127.0.0.3"),
                                                AddressNet("127.0.0.4")};
    for (const auto& c : cases) {
        // The file is tried with one device and with three, since the multi-device upload may
        // treat its file differently for several. The single upload has just the first round.
        for (const std::size_t devices : {std::size_t{1}, several.size()}) {
            if (GetParam() == Driver::Single && devices > 1) continue;
            SCOPED_TRACE(std::string(c.what) + " to " + std::to_string(devices) + " devices");
            RecordingWindow window(WM_UPLOAD_DONE);
            AnyUploader uploader(GetParam());
            const std::vector<std::uint32_t> servers(several.begin(),
                                                     several.begin() + static_cast<long>(devices));
            ASSERT_EQ(uploader.Start(window.Handle(), c.path, servers), 0);
            // Created after the start and declared last, so it is destroyed and joined before the
            // uploader and the window that it posts to.
            const HangGuard guard(window.Handle(), fifo);
            EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_FILE_ERROR);
            EXPECT_TRUE(m_server->Quiet()) << "no request for a file that can't be sent";
        }
    }
}

TEST_P(EveryDriver, FilesThatChangeOrFailToReadNeverEndAsFinished) {
    const struct {
        const char* what;
        // Runs once the first DATA packet is in the test's hands and before it is acknowledged. In
        // lock-step the uploader can't send block 2 before that, so the change falls between two
        // blocks.
        std::function<void(const std::string&)> afterFirstBlock;
        const char* path;  // when not a file of the test's own
        // The full blocks that still go out. A shrunk file is noticed after one block, and the
        // other changes after two. The short third block of the 1500 bytes is held back, and since
        // a short block is what tells a server that the file is complete, the server can't take
        // the damaged file for a whole one.
        std::size_t blocksSent;
    } cases[] = {
        {"shrinks", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 700), 0); }, nullptr,
         1},
        {"shrinks to a whole block", [](const std::string& p) { truncate(p.c_str(), 512); },
         nullptr, 1},
        {"grows", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, nullptr,
         2},
        {"vanishes", [](const std::string& p) { std::filesystem::remove(p); }, nullptr, 2},
        {"is rewritten in place with the same size",
         [](const std::string& p) {
             // Opened for reading and writing, the file is not truncated. Nine bytes change while
             // the size stays 1500, so the size alone can't reveal this case.
             std::fstream(p, std::ios::in | std::ios::out | std::ios::binary).write("rewritten", 9);
         },
         nullptr, 2},
        // Opens and has a size like a file, but reading it fails.
        {"unreadable", nullptr, "/proc/self/mem", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.path ? c.path : File("changing.bin", Pattern(1500));
        if (!c.path) {
            // Written an hour ago: a rewrite within the same tick of the file system's clock
            // still moves the modification time.
            const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), anHourAgo, 0), 0);
        }
        RecordingWindow window(WM_UPLOAD_DONE);
        AnyUploader uploader(GetParam());
        ASSERT_EQ(Start(uploader, window.Handle(), path), 0);
        AcceptRequest();
        std::size_t blocks = 0;
        for (; blocks < c.blocksSent; ++blocks) {
            const Bytes data = m_server->TakeData();
            // Only full blocks are expected here. Receiving the short one of 476 bytes would mean
            // that the upload was about to finish.
            ASSERT_EQ(data.size(), 516u);
            if (blocks == 0 && c.afterFirstBlock) c.afterFirstBlock(path);
            m_server->Send(Ack(static_cast<std::uint16_t>(blocks + 1)));
        }
        EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_FILE_ERROR);
        EXPECT_TRUE(m_server->Quiet()) << "the last block never goes";
    }
}

// Beyond half the 16-bit block numbers, an old acknowledgement arriving late reads as one of a
// block ahead, the last block's among them: a cut file would end "finished OK". The client asks
// for no more than 32,768 blocks whatever it is told, and a server that grants more is refused.
TEST_P(EveryDriver, AWindowAboveHalfTheBlockNumbersIsNeverUsed) {
    RecordingWindow window(WM_UPLOAD_DONE);
    AnyUploader uploader(GetParam());
    uploader.SetOptions(TftpOptions{true, 512, 65535});
    ASSERT_EQ(Start(uploader, window.Handle(), File("fw.bin", Pattern(2000))), 0);
    EXPECT_EQ(m_server->TakeRequest(),
              Text(Literal("\0\2fw.bin\0octet\0blksize\000512\0windowsize\00032768\0"
                           "tsize\0002000\0")));
    m_server->Send(Oack({{"windowsize", "65535"}}));
    EXPECT_EQ(m_server->TakeData(), OptionsRefused());
    EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_PROTOCOL_ERROR);
    EXPECT_TRUE(m_server->Quiet()) << "no DATA after the refusal";
}

// A server that ends the transfer with an ERROR says why: the device's words are kept (printable
// ASCII only, for the terminal and the store), or for an ERROR without text what its code means.
TEST_P(EveryDriver, AnErrorKeepsWhatTheDeviceSaid) {
    const struct {
        const char* what;
        bool beforeData;  // the answer to the request instead of to the first block
        Bytes reply;
        const char* said;
    } cases[] = {
        {"its words", false, ErrorPacket(3, Text("Disk full")), "Disk full"},
        {"no words: its code's meaning", false, ErrorPacket(3, {}),
         "Disk full or allocation exceeded"},
        {"control bytes, quotes and UTF-8", false,
         ErrorPacket(0, Bytes{' ', 'N', 'o', '\x1b', '[', '2', 'J', '"', 0xC3, 0xA9, ' '}),
         "No?[2J\"??"},
        {"refusing the request", true, ErrorPacket(2, Text("Read-only")), "Read-only"},
        {"an unknown code without words", false, ErrorPacket(42, {}), ""},
        {"no ERROR at all", false, Packet(TFTP_OPCODE_DATA, 1), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingWindow window(WM_UPLOAD_DONE);
        AnyUploader uploader(GetParam());
        ASSERT_EQ(Start(uploader, window.Handle(), File("fw.bin", {'x'})), 0);
        if (c.beforeData) {
            ASSERT_FALSE(m_server->TakeRequest().empty());
        } else {
            AcceptRequest();
            ASSERT_EQ(m_server->TakeData(), (Bytes{0, 3, 0, 1, 'x'}));
        }
        m_server->Send(c.reply);
        EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_PROTOCOL_ERROR);
        EXPECT_EQ(uploader.DeviceSaid(), c.said);
        EXPECT_EQ(UploadResultText(UPLOAD_PROTOCOL_ERROR, uploader.DeviceSaid()),
                  *c.said ? "the device said \"" + std::string(c.said) + '"' : "protocol error");
    }
    const Bytes longWords(300, 'a');
    EXPECT_EQ(TftpErrorText(ErrorPacket(0, longWords).data(), 305),
              std::string(TFTP_MAX_ERROR_TEXT, 'a'));
}

// The record names the firmware by the bytes that went, read from the file the upload checked
// and holds open: a file put in its place during the upload is not the one recorded.
TEST_P(EveryDriver, TheDigestIsOfTheFileHeldOpenNeverOfThePathAgain) {
    const Bytes content = Pattern(3 * 512 + 10);
    const std::string original(content.begin(), content.end());
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced after the first block" : "sent whole");
        const std::string path = File("fw.bin", content);
        RecordingWindow window(WM_UPLOAD_DONE);
        AnyUploader uploader(GetParam());
        uploader.KeepDigest();
        ASSERT_EQ(Start(uploader, window.Handle(), path), 0);
        AcceptRequest();
        if (replaced) {
            ASSERT_EQ(m_server->TakeData().size(), 516u);
            const std::string other = File("other.bin", Pattern(99));
            ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
            m_server->Send(Ack(1));
            for (int b = 2; b <= 3; ++b) {
                ASSERT_EQ(BlockOf(m_server->TakeData()), b);
                m_server->Send(Ack(static_cast<std::uint16_t>(b)));
            }
            EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_FILE_ERROR);
        } else {
            EXPECT_EQ(m_server->AcceptBlocks().size(), 4u);
            EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_OK);
        }
        EXPECT_EQ(uploader.Sent().sha256, Sha256Hex(original));
        EXPECT_EQ(uploader.Sent().size, static_cast<std::int64_t>(content.size()));
    }
}

TEST_F(ScriptedUpload, WithoutAWindowItRunsTheSameAndKeepsTheResult) {
    FirmwareUploader uploader;
    // The window handle is 0, so there is no done message to wait for. The test polls IsRunning
    // and then reads the result from the uploader itself.
    ASSERT_EQ(Start(uploader, 0, File("fw.bin", {'x'})), 0);
    AcceptRequest();
    ASSERT_FALSE(m_server->TakeData().empty());
    m_server->Send(ErrorPacket());
    while (uploader.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(uploader.Result(), UPLOAD_PROTOCOL_ERROR);
}

TEST_F(ScriptedUpload, StartRefusesNoPathNoDeviceAddressAndAMissingThread) {
    RecordingWindow window(WM_UPLOAD_DONE);
    FirmwareUploader uploader;
    const std::string path = File("fw.bin", {'x'});
    EXPECT_EQ(uploader.StartUpload(window.Handle(), AddressNet("127.0.0.1"), htons(69), nullptr),
              -1);
    // 0.0.0.0 would reach this host on Linux; no device is there.
    for (const char* address : {"255.255.255.255", "0.0.0.0"}) {
        EXPECT_EQ(
            uploader.StartUpload(window.Handle(), AddressNet(address), htons(69), path.c_str()), -1)
            << address;
    }
    // The setting is static and would outlast this test, so it is put back to 0 right after the
    // start. Only EXPECTs stand in between, which means that a failure can't skip the reset.
    Thread::FailCreationFromCallForTesting(1);
    EXPECT_EQ(Start(uploader, window.Handle(), path), -1);
    Thread::FailCreationFromCallForTesting(0);
    EXPECT_FALSE(uploader.IsRunning());
    EXPECT_TRUE(m_server->Quiet());
    // Nothing was posted: a post would be the first message of the loop.
    PostWindowMessage(window.Handle(), WM_UPLOAD_DONE, 0, 77);
    window.Run();
    ASSERT_EQ(window.notifications.size(), 1u);
    // The value 77 marks the test's own message. Finding it as the single entry shows that none of
    // the refused starts had posted progress or a result.
    EXPECT_EQ(window.notifications[0].lParam, 77u);
}

TEST_F(ScriptedUpload, AnUploadStartedFromTheDoneMessageFindsThePortFree) {
    const std::string path = File("fw.bin", {'x'});
    RecordingWindow window(WM_UPLOAD_DONE);
    FirmwareUploader uploader;
    // Neither 0 nor -1, the two results of a start seen here, so a callback that never ran is told
    // apart from a start that was refused.
    int second = -2;
    // Runs inside the message loop while the done message is handled, the earliest moment at which
    // a user could start again. The worker must have given up its port before it posts that
    // message, or the new upload would fail to bind.
    window.onJobEnd = [&] { second = Start(uploader, window.Handle(), path); };
    ASSERT_EQ(Start(uploader, window.Handle(), path), 0);
    AcceptRequest();
    m_server->AcceptBlocks();
    EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_OK);
    ASSERT_EQ(second, 0);
    AcceptRequest();
    m_server->AcceptBlocks();
    EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_OK);
}

// The caller is the window's thread: a start during a transfer is refused at once instead of
// waiting for the transfer, which goes on undisturbed.
TEST_F(ScriptedUpload, AStartDuringATransferIsRefusedAndTheTransferGoesOn) {
    const std::string path = File("fw.bin", Pattern(1500));
    RecordingWindow window(WM_UPLOAD_DONE);
    FirmwareUploader uploader;
    ASSERT_EQ(Start(uploader, window.Handle(), path), 0);
    AcceptRequest();
    // Block 1 has been taken but not acknowledged, so the first transfer is certainly still
    // running when the second start is tried.
    ASSERT_FALSE(m_server->TakeData().empty());
    EXPECT_EQ(Start(uploader, window.Handle(), path), -1);
    m_server->Send(Ack(1));
    // Takes blocks 2 and 3. Block 1 was taken and acknowledged by hand above.
    m_server->AcceptBlocks();
    EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_OK);
}

TEST_P(EveryDriver, DestroyedDuringTheTransferStopsWithoutTouchingTheWindow) {
    // The real clock: the worker is inside a wait for an acknowledgement when everything goes.
    const std::string path = File("fw.bin", Pattern(2000));
    for (const bool windowFirst : {true, false}) {
        SCOPED_TRACE(windowFirst ? "window closed first" : "uploader destroyed first");
        // Held by pointers so that the test decides which of the two goes first; as local
        // variables they would always be destroyed in the same order.
        auto window = std::make_unique<RecordingWindow>(WM_UPLOAD_DONE);
        auto uploader = std::make_unique<AnyUploader>(GetParam());
        ASSERT_EQ(Start(*uploader, window->Handle(), path), 0);
        AcceptRequest();
        ASSERT_FALSE(m_server->TakeData().empty());
        if (windowFirst) window->Close();
        uploader.reset();  // stops the worker at its next wait and joins it
        if (windowFirst) {
            window->Drain();
            EXPECT_TRUE(window->notifications.empty());
        } else {
            // Whatever is still queued runs now; a cut-off transfer reports no result.
            PostWindowMessage(window->Handle(), WM_UPLOAD_DONE, 0, 99);
            window->Run();
            // The marker has to be the last message and the only done message. Progress posted
            // before the cut-off may still stand in front of it, which is why the loop below
            // checks just the type of the earlier ones.
            EXPECT_EQ(window->notifications.back().lParam, 99u);
            for (std::size_t i = 0; i + 1 < window->notifications.size(); ++i) {
                EXPECT_NE(window->notifications[i].msg, WM_UPLOAD_DONE);
            }
        }
        window.reset();
        EXPECT_TRUE(m_server->Quiet());
    }
}

// What a server answers to a request with options decides the transfer: an OACK its values, an
// ACK of block 0 plain lock-step, an ERROR one new plain request.
TEST_P(EveryDriver, TheAnswerToTheOptionsDecidesBlocksAndWindows) {
    const Bytes content = Pattern(3000);
    const std::string path = File("fw.bin", content);
    const Bytes plainRequest = Text(Literal("\0\2fw.bin\0octet\0"));
    const struct {
        const char* what;
        Bytes reply;
        int code;
        int blockSize, windowSize;  // of the blocks that follow
        bool fellBack;
    } cases[] = {
        {"OACK", Oack({{"blksize", "1024"}, {"windowsize", "4"}, {"tsize", "3000"}}), UPLOAD_OK,
         1024, 4, false},
        {"OACK lowering both", Oack({{"blksize", "700"}, {"windowsize", "2"}}), UPLOAD_OK, 700, 2,
         false},
        {"ACK of block 0", Ack(0), UPLOAD_OK, 512, 1, false},
        {"ERROR 8", Packet(TFTP_OPCODE_ERROR, 8, 5), UPLOAD_OK, 512, 1, true},
        {"ERROR 4 from an older server", ErrorPacket(), UPLOAD_OK, 512, 1, true},
        {"OACK with a larger block size", Oack({{"blksize", "1025"}}), UPLOAD_PROTOCOL_ERROR, 0, 0,
         false},
        {"OACK with an option never asked", Oack({{"blksize", "1024"}, {"timeout", "5"}}),
         UPLOAD_PROTOCOL_ERROR, 0, 0, false},
        {"OACK with another size", Oack({{"tsize", "3001"}}), UPLOAD_PROTOCOL_ERROR, 0, 0, false},
        {"OACK with a larger window", Oack({{"windowsize", "5"}}), UPLOAD_PROTOCOL_ERROR, 0, 0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingWindow window(WM_UPLOAD_DONE);
        AnyUploader uploader(GetParam());
        uploader.SetOptions(TftpOptions{true, 1024, 4});
        ASSERT_EQ(Start(uploader, window.Handle(), path), 0);
        EXPECT_EQ(m_server->TakeRequest(),
                  Text(Literal("\0\2fw.bin\0octet\0blksize\0001024\0windowsize\0004\0"
                               "tsize\0003000\0")));
        m_server->Send(c.reply);
        if (c.code == UPLOAD_PROTOCOL_ERROR) {
            // RFC 2347: the client refuses the OACK with ERROR 8, to the port it came from.
            EXPECT_EQ(m_server->TakeData(), OptionsRefused());
        }
        if (c.fellBack) {
            EXPECT_EQ(m_server->TakeRequest(), plainRequest) << "one plain request";
            m_server->Send(Ack(0));
        }
        Bytes received;
        for (std::uint16_t acked = 0; c.code == UPLOAD_OK;) {
            // A whole window goes before any acknowledgement.
            bool last = false;
            for (int i = 0; i < c.windowSize && !last; ++i) {
                const Bytes data = m_server->TakeData();
                ASSERT_GE(data.size(), 4u);
                EXPECT_EQ((data[2] << 8) | data[3], acked + 1);
                received.insert(received.end(), data.begin() + 4, data.end());
                last = data.size() - 4 < static_cast<std::size_t>(c.blockSize);
                ++acked;
            }
            m_server->Send(Ack(acked));
            if (last) break;
        }
        EXPECT_EQ(static_cast<int>(window.Run()), c.code);
        EXPECT_EQ(uploader.FellBackToPlain(), c.fellBack);
        if (c.code == UPLOAD_OK) {
            EXPECT_EQ(received, content);
        }
        EXPECT_TRUE(m_server->Quiet()) << "nothing beyond the file, no DATA after a refusal";
    }
}

// RFC 7440: an acknowledgement inside the window slides it there, a silent window goes again
// from its first unacknowledged block, and an acknowledgement of a block never sent is a server
// that can't be trusted with the file.
TEST_P(EveryDriver, WindowsSlideToTheAcknowledgedBlockAndAnAckAheadIsRefused) {
    const Bytes content = Pattern(10 * 512 + 100);  // blocks 1..11
    const std::string path = File("fw.bin", content);
    for (const bool ackAhead : {false, true}) {
        SCOPED_TRACE(ackAhead ? "an ack ahead" : "slides and a resend");
        RecordingWindow window(WM_UPLOAD_DONE);
        AnyUploader uploader(GetParam());
        uploader.SetRetries(2);
        uploader.SetOptions(TftpOptions{true, 512, 4});
        ASSERT_EQ(Start(uploader, window.Handle(), path), 0);
        ASSERT_FALSE(m_server->TakeRequest().empty());
        m_server->Send(Oack({{"blksize", "512"}, {"windowsize", "4"}}));
        for (int b = 1; b <= 4; ++b) ASSERT_EQ(BlockOf(m_server->TakeData()), b);
        if (ackAhead) {
            m_server->Send(Ack(6));
            EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_PROTOCOL_ERROR);
            EXPECT_TRUE(m_server->Quiet());
            continue;
        }
        // Block 3 was lost: the server acknowledges 2, and the window goes on from 3.
        m_server->Send(Ack(2));
        for (int b = 3; b <= 6; ++b) ASSERT_EQ(BlockOf(m_server->TakeData()), b);
        // A late copy of the old acknowledgement moves nothing.
        m_server->Send(Ack(2));
        // Silence: the window goes again from its first block, within the retransmission time.
        for (int b = 3; b <= 6; ++b) ASSERT_EQ(BlockOf(m_server->TakeData()), b);
        m_server->Send(Ack(6));
        for (int b = 7; b <= 10; ++b) ASSERT_EQ(BlockOf(m_server->TakeData()), b);
        m_server->Send(Ack(10));
        const Bytes last = m_server->TakeData();
        ASSERT_EQ(BlockOf(last), 11);
        EXPECT_EQ(last.size(), 104u);
        m_server->Send(Ack(11));
        EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_OK);
        EXPECT_TRUE(m_server->Quiet());
    }
}

// A server that reports a gap acknowledges the block before it once per later block of the
// window; when the window sent again loses the same block, all of that comes once more. Those
// are expected: the upload goes on.
TEST_P(EveryDriver, AGapReportedTwiceInARowDoesNotEndTheUpload) {
    const Bytes content = Pattern(20 * 512 + 1);  // blocks 1..21
    const std::string path = File("fw.bin", content);
    RecordingWindow window(WM_UPLOAD_DONE);
    AnyUploader uploader(GetParam());
    uploader.SetOptions(TftpOptions{true, 512, 16});
    ASSERT_EQ(Start(uploader, window.Handle(), path), 0);
    ASSERT_FALSE(m_server->TakeRequest().empty());
    m_server->Send(Oack({{"blksize", "512"}, {"windowsize", "16"}}));
    for (int b = 1; b <= 16; ++b) ASSERT_EQ(BlockOf(m_server->TakeData()), b);
    // Block 2 lost: acknowledgement 1 for each of blocks 3..16.
    for (int copy = 0; copy < 15; ++copy) m_server->Send(Ack(1));
    for (int b = 2; b <= 17; ++b) ASSERT_EQ(BlockOf(m_server->TakeData()), b);
    // Lost again: acknowledgement 1 for each of blocks 3..17.
    for (int copy = 0; copy < 15; ++copy) m_server->Send(Ack(1));
    m_server->Send(Ack(17));
    for (int b = 18; b <= 21; ++b) ASSERT_EQ(BlockOf(m_server->TakeData()), b);
    m_server->Send(Ack(21));
    EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_OK);
}

// What ended uploads through atftpd under loss: it acknowledges a gap once and ignores the rest of
// the window, a transfer whose OACK was lost keeps saying it from another port, and it ends its
// side on sending the last acknowledgement (RFC 1350 allows that). When that one is lost the file
// is whole on the server, but nothing acknowledges it: the last window goes again as often as
// allowed, and the upload ends without an OK.
TEST_P(EveryDriver, AServerGoneAfterItsLastAcknowledgementIsNeverAnOk) {
    const Bytes content = Pattern(9 * 512 + 100);  // blocks 1..10
    const std::string path = File("fw.bin", content);
    HeldClock clock;
    SetTestClock(&clock);
    RecordingWindow window(WM_UPLOAD_DONE);
    AnyUploader uploader(GetParam());
    uploader.SetRetries(2);
    uploader.SetOptions(TftpOptions{true, 512, 4});
    ASSERT_EQ(Start(uploader, window.Handle(), path), 0);
    ASSERT_FALSE(m_server->TakeRequest().empty());
    const Bytes oack = Oack({{"blksize", "512"}, {"windowsize", "4"}});
    m_server->Send(oack);
    for (int b = 1; b <= 4; ++b) ASSERT_EQ(BlockOf(m_server->TakeData()), b);
    // Block 3 lost: the gap is acknowledged once, and the window goes on from 3.
    m_server->Send(Ack(2));
    m_server->Send(oack, From::Stray);
    for (int b = 3; b <= 6; ++b) ASSERT_EQ(BlockOf(m_server->TakeData()), b);
    m_server->Send(Ack(6));
    for (int b = 7; b <= 10; ++b) ASSERT_EQ(BlockOf(m_server->TakeData()), b);
    // The acknowledgement of 10 is lost, and the server is gone.
    for (int copy = 0; copy < 2; ++copy) {
        for (int b = 7; b <= 10; ++b) ASSERT_EQ(BlockOf(m_server->TakeData()), b) << copy;
    }
    clock.Run();
    EXPECT_EQ(static_cast<int>(window.Run()), UPLOAD_TIMEOUT);
    SetTestClock(nullptr);
    EXPECT_TRUE(m_server->Quiet()) << "the last window twice again, no third time";
}

}  // namespace
}  // namespace vantrel::test
