// Reboot and set-address commands: MAC text, new configurations, and the acknowledgement wait
// against a device played by the test on loopback in a namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "commands/address_changer.h"
#include "commands/mac_text.h"
#include "commands/reboot_sender.h"
#include "lab_test.h"
#include "net/management_packets.h"
#include "net/udp_endpoint.h"
#include "netns_lab.h"
#include "platform/console_window.h"
#include "platform/wall_clock.h"
#include "recording_window.h"
#include "tools/devsim/device_packets.h"
#include "ui/cli/console_commands.h"
#include "ui/common/front_end.h"

namespace vantrel::test {
namespace {

// Reboot and set-address commands are tested at three depths: text and address checks alone, the
// sender classes against a device played on loopback, and the console program against simulated
// devices on several LANs. The loopback tests call the classes directly, can replace the clock so
// that ten counted seconds pass at once, and read the outcome from the window's messages or from
// Result. The lab tests judge the program by its exit code, its output and the simulators' logs.
// There, 0 means done, 1 means sent but unanswered or unconfirmed, and 2 means refused before
// anything was sent.
TEST(MacText, ReadsSixGroupsStrictlySoATypoNamesNoOtherDevice) {
    using R = MacTextResult;
    // A group is one or two hex digits in either case, and one text keeps to one separator, colon
    // or hyphen. Blanks around the whole are accepted, but not a sign, a 0x or anything trailing.
    // The group addresses are well formed and fail on the lowest bit of their first byte: 0x01,
    // 0x33 and 0xFF all have it set.
    const struct {
        const char* text;
        R result;
        std::uint8_t mac[6];
    } cases[] = {
        {"0:1a:2B:3:4:5", R::Ok, {0x00, 0x1A, 0x2B, 0x03, 0x04, 0x05}},
        {" \t00-11-22-33-44-55 \n", R::Ok, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"02:00:00:00:00:1O", R::BadFormat, {}},  // a letter O for a zero
        {"02:00:00:00:00:10:77", R::BadFormat, {}},
        {"+2:0:0x0:0:0:99zz", R::BadFormat, {}},
        {"00:11:22:33:44", R::BadFormat, {}},
        {"00:11-22:33:44:55", R::BadFormat, {}},
        {"00:11:22:33:44:100", R::BadFormat, {}},
        {"-1:0:0:0:0:0", R::BadFormat, {}},
        {"00:11:22:33:44:55 x", R::BadFormat, {}},
        {"00::22:33:44:55", R::BadFormat, {}},
        {"", R::BadFormat, {}},
        {"FF:FF:FF:FF:FF:FF", R::GroupAddress, {}},
        {"01:00:5e:00:00:01", R::GroupAddress, {}},
        {"33-33-00-00-00-01", R::GroupAddress, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The filler shows whether a refused text wrote anything. For "00:11:22:33:44:55 x" a
        // parser that stored bytes as it read them would already have put 0x00 over the first
        // 0xEE.
        std::uint8_t mac[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(ParseMacText(c.text, mac), c.result);
        if (c.result == R::Ok) {
            EXPECT_EQ(std::memcmp(mac, c.mac, 6), 0);
        } else {
            EXPECT_EQ(mac[0], 0xEE) << "a refused text must leave the MAC alone";
        }
    }
    EXPECT_STREQ(MacTextError(R::BadFormat), "Invalid MAC address format.");
    EXPECT_STREQ(MacTextError(R::GroupAddress),
                 "A broadcast or multicast MAC address names no single device.");
}

TEST(NewConfiguration, RefusesWhatNoDeviceCanTake) {
    const struct {
        const char *address, *mask, *gateway;
        bool ok;
    } cases[] = {
        {"10.0.0.7", "255.255.255.0", "10.0.0.1", true},
        {"10.0.0.7", "255.255.255.0", "0.0.0.0", true},
        {"192.168.1.1", "255.255.255.252", "192.168.1.2", true},
        {"10.0.0.7", "255.255.255.255", "0.0.0.0", true},
        {"10.0.0.7", "255.0.255.0", "0.0.0.0", false},      // holes in the mask
        {"10.0.0.7", "0.0.0.0", "0.0.0.0", false},          // no mask
        {"10.0.0.0", "255.255.255.0", "0.0.0.0", false},    // the subnet itself
        {"10.0.0.255", "255.255.255.0", "0.0.0.0", false},  // its broadcast
        {"0.0.0.0", "255.255.255.0", "0.0.0.0", false},
        {"127.0.0.5", "255.0.0.0", "0.0.0.0", false},
        {"224.0.0.5", "255.255.255.0", "0.0.0.0", false},
        {"10.0.0.7", "255.255.255.0", "10.0.1.1", false},    // gateway elsewhere
        {"10.0.0.7", "255.255.255.0", "10.0.0.7", false},    // gateway is the device
        {"10.0.0.7", "255.255.255.0", "10.0.0.0", false},    // gateway is the subnet itself
        {"10.0.0.7", "255.255.255.0", "10.0.0.255", false},  // gateway is its broadcast
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + "/" + c.mask + " gw " + c.gateway);
        NewConfiguration configuration{AddressNet(c.address), AddressNet(c.mask),
                                       AddressNet(c.gateway), false};
        // An empty text means accepted. Otherwise the text is the reason, which is why it is
        // printed when the expectation fails.
        EXPECT_EQ(CheckNewConfiguration(configuration).empty(), c.ok)
            << CheckNewConfiguration(configuration);
    }
    // With the last member true the zero address and mask pass, though both are refused in the
    // table above.
    EXPECT_TRUE(CheckNewConfiguration(NewConfiguration{0, 0, 0, true}).empty());
    EXPECT_TRUE(IsLinkLocal(AddressNet("169.254.7.1")));
    EXPECT_FALSE(IsLinkLocal(AddressNet("169.253.255.255")));
    EXPECT_FALSE(IsLinkLocal(AddressNet("169.255.0.1")));
}

// Builds the smallest acknowledgement the waiter accepts. The header is 27 bytes and the nine
// bytes of the tail fill offsets 18 to 26, its end. The tests below spoil single bytes of it:
// offset 20, which is 0x00 here, and offset 26, the command, which is 0x03.
std::vector<std::uint8_t> Ack() {
    std::vector<std::uint8_t> ack(MANAGEMENT_HEADER_SIZE, 0);
    const std::uint8_t tail[] = {0xC0, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03};
    std::memcpy(ack.data() + 18, tail, sizeof(tail));
    return ack;
}

// A namespace with only lo: the tool at 127.0.0.1, the device at 127.0.0.2, both on 17784.
class AckWait : public LabTest {
  protected:
    void SetUp() override {
        LabTest::SetUp();
        if (IsSkipped()) return;
        // Comes before any socket is opened, because a socket belongs to the namespace its thread
        // is in when it is created.
        m_inLab = std::make_unique<NetnsLab::Enter>(m_lab->AddNamespace("lo"));
        // Shared, like a device beside the tool's own wildcard socket on the same port.
        m_device = OpenSharedUdpSocket(AddressNet("127.0.0.2"), MANAGEMENT_PORT);
        ASSERT_NE(m_device, NO_SOCKET);
    }
    // A test's clock lives on the stack of its body, and an ASSERT that leaves early skips the
    // reset there, so the pointer is cleared here in any case. The thread then leaves the
    // namespace before the lab that owns it is destroyed.
    void TearDown() override {
        SetTestClock(nullptr);
        if (m_device != NO_SOCKET) CloseUdpSocket(m_device);
        m_inLab.reset();
        m_lab.reset();
    }

    // Returns 0 when the command was sent and the wait has begun, -1 when it was refused. The last
    // argument is 0x101 on purpose: its low byte is 0x01, and a test checks that only this byte is
    // sent.
    int Start(AddressChanger& changer, WindowHandle window) {
        return changer.SetAddressByIp(window, AddressNet("127.0.0.1"), AddressNet("127.0.0.2"),
                                      AddressNet("10.0.0.7"), AddressNet("255.255.255.0"),
                                      AddressNet("10.0.0.1"), 0x101);
    }

    /// Starts the change and takes the command the device received: empty when the start failed
    /// or nothing came.
    std::vector<std::uint8_t> StartAndTakeCommand(AddressChanger& changer, WindowHandle window) {
        std::vector<std::uint8_t> command;
        // When the start fails, the second half isn't evaluated and no time is lost waiting for a
        // datagram. The clear is needed because a TakeCommand that fails leaves the vector at its
        // full 1024 bytes, which would look like a command.
        if (Start(changer, window) != 0 || !TakeCommand(&command)) command.clear();
        return command;
    }

    /// Takes the command the device received; false when none came.
    bool TakeCommand(std::vector<std::uint8_t>* command) {
        // Real time, whatever clock the waiter is given.
        command->resize(1024);
        ArrivedDatagram arrived{};
        // WaitReadable gives 0 once the one socket has something to read. The limit of 3000 keeps
        // a command that never comes from hanging the test, and it is also how long a test waits
        // to show that nothing was sent.
        if (WaitReadable(&m_device, 1, 3000) != 0 ||
            ReadArrivedDatagram(m_device, command->data(), 1024, &arrived) != Arrival::Taken) {
            return false;
        }
        // Cut to what arrived, so that callers can check the exact length of a command.
        command->resize(static_cast<std::size_t>(arrived.size));
        return true;
    }

    // Port 17784 uses the device's own socket. Any other port gets a socket on the same address
    // for this one datagram, so that only the source port differs from a real answer.
    void DeviceSends(const std::vector<std::uint8_t>& datagram, std::uint16_t fromPort = 17784) {
        SocketHandle from = m_device;
        if (fromPort != MANAGEMENT_PORT) from = OpenUdpSocket(AddressNet("127.0.0.2"), fromPort);
        sockaddr_in to{};
        to.sin_addr.s_addr = AddressNet("127.0.0.1");
        to.sin_port = htons(MANAGEMENT_PORT);
        EXPECT_EQ(SendDatagram(from, &to, datagram.data(), static_cast<int>(datagram.size())), 0);
        if (from != m_device) CloseUdpSocket(from);
    }

    std::unique_ptr<NetnsLab::Enter> m_inLab;
    SocketHandle m_device = NO_SOCKET;
};

TEST_F(AckWait, AcknowledgementInTheFirstSecondEndsTheWait) {
    RecordingWindow window(WM_SETADDR_DONE);
    AddressChanger changer;
    const std::vector<std::uint8_t> command = StartAndTakeCommand(changer, window.Handle());
    // The 27 header bytes leave 13: four each for address, mask and gateway, and one for the DHCP
    // switch at offset 39.
    ASSERT_EQ(command.size(), 40u);
    EXPECT_EQ(command[39], 0x01) << "only the DHCP switch's low byte travels";
    DeviceSends(Ack());
    // Run returns once WM_SETADDR_DONE, the message given to the constructor, has arrived.
    // FinishSetAddress then waits for the waiter itself to end.
    window.Run();
    changer.FinishSetAddress();
    ASSERT_EQ(window.notifications.size(), 5u);
    EXPECT_EQ(window.notifications.front().msg, WM_SETADDR_STARTED);
    // Five messages in all: started, three progress values and done. No 10 appears because the
    // acknowledgement came before the first second was counted; the closing 100 is sent however
    // the wait ends.
    EXPECT_EQ(window.Values(WM_SETADDR_PROGRESS), (std::vector<std::uint32_t>{0, 0, 100}));
    EXPECT_EQ(window.notifications.back().msg, WM_SETADDR_DONE);
    EXPECT_EQ(window.notifications.back().lParam, static_cast<std::uint32_t>(SETADDR_OK));
}

// No answer, the clock driven by the test: one counted second per wait.
class OneSecondPerWait : public TestClock {
  public:
    std::int64_t Now() override { return m_now.load(); }
    // Each wait moves the time on instead of sleeping, so a ten-second silence is over after a few
    // calls. The members are atomic because the waiter runs in a thread of its own.
    void OnWait(int) override { m_now += m_step.load(); }
    std::atomic<std::int64_t> m_now{5000};
    std::atomic<int> m_step{1};
};

// Holds the waiter in its first wait until the test has queued what the device sends, then
// counts one second per wait: whatever was queued is read within the ten counted seconds.
class GatedClock : public OneSecondPerWait {
  public:
    // Without the gate the counted seconds could run out before the test had sent anything, and
    // the cases would time out for the wrong reason. The condition is checked under the lock, so
    // an Open that comes before the first wait isn't lost.
    void OnWait(int seconds) override {
        std::unique_lock lock(m_mutex);
        m_opened.wait(lock, [&] { return m_open; });
        OneSecondPerWait::OnWait(seconds);
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_opened.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    // Guarded by m_mutex and never set back: once open, later waits pass straight through.
    bool m_open = false;
};

TEST_F(AckWait, OnlyAWholeAcknowledgementFromPort17784EndsTheWait) {
    // Each variant differs from a good acknowledgement in one respect: one byte more than 27, 0x01
    // at offset 20, or command 0x04 in place of 0x03 at offset 26.
    std::vector<std::uint8_t> longer = Ack();
    longer.push_back(0);
    std::vector<std::uint8_t> request = Ack();
    request[20] = 0x01;
    std::vector<std::uint8_t> otherCommand = Ack();
    otherCommand[26] = 0x04;
    const std::vector<std::uint8_t> oversized(1200, 0xAB);
    // The first five cases send one wrong datagram each and must end as silence does, with a
    // timeout. The last puts three strays before a good acknowledgement, so it fails if a stray
    // ends the wait or keeps the next datagram from being read.
    const struct {
        const char* what;
        std::vector<std::vector<std::uint8_t>> sent;
        std::uint16_t fromPort;
        int result;
    } cases[] = {
        {"28 bytes", {longer}, 17784, SETADDR_TIMEOUT},
        {"request bit set", {request}, 17784, SETADDR_TIMEOUT},
        {"another command", {otherCommand}, 17784, SETADDR_TIMEOUT},
        {"from another port", {Ack()}, 17785, SETADDR_TIMEOUT},
        // One stray too large for the buffer must not report a failed change.
        {"oversized", {oversized}, 17784, SETADDR_TIMEOUT},
        {"strays, then the ack", {longer, oversized, request, Ack()}, 17784, SETADDR_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the changer, so it is destroyed after it and the waiter never calls a
        // clock that is gone. It is installed before the start, or the first wait could run on
        // real time.
        GatedClock clock;
        SetTestClock(&clock);
        RecordingWindow window(WM_SETADDR_DONE);
        AddressChanger changer;
        // Taking the command first proves that it was sent, and empties the device's socket for
        // the next case.
        ASSERT_FALSE(StartAndTakeCommand(changer, window.Handle()).empty());
        for (const auto& datagram : c.sent) DeviceSends(datagram, c.fromPort);
        clock.Open();
        window.Run();
        changer.FinishSetAddress();
        SetTestClock(nullptr);
        EXPECT_EQ(window.notifications.back().lParam, static_cast<std::uint32_t>(c.result));
    }
}

TEST_F(AckWait, SilenceCountsTenSecondsAndTimesOut) {
    OneSecondPerWait clock;
    SetTestClock(&clock);
    RecordingWindow window(WM_SETADDR_DONE);
    AddressChanger changer;
    ASSERT_EQ(Start(changer, window.Handle()), 0);
    window.Run();
    changer.FinishSetAddress();
    // The two zeros come before any second is counted, then each second adds 10 up to 100. The 100
    // at the end repeats because the closing value is sent after a timeout as well.
    EXPECT_EQ(window.Values(WM_SETADDR_PROGRESS),
              (std::vector<std::uint32_t>{0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100}));
    EXPECT_EQ(window.notifications.back().lParam, static_cast<std::uint32_t>(SETADDR_TIMEOUT));
    EXPECT_EQ(changer.Result(), SETADDR_TIMEOUT);
}

TEST_F(AckWait, WithoutAWindowTheWaitRunsTheSameAndKeepsItsResult) {
    OneSecondPerWait clock;
    SetTestClock(&clock);
    AddressChanger changer;
    ASSERT_EQ(Start(changer, 0), 0);
    // With no window there is no message to wait for. This call blocks until the waiter has ended,
    // and only then is the result read.
    changer.FinishSetAddress();
    EXPECT_EQ(changer.Result(), SETADDR_TIMEOUT);
}

TEST_F(AckWait, WindowClosedDuringTheWaitIsNeverTouched) {
    // The real clock: the waiter is inside a one-second receive when everything goes.
    for (int round = 0; round < 3; ++round) {
        auto window = std::make_unique<RecordingWindow>(WM_SETADDR_DONE);
        auto changer = std::make_unique<AddressChanger>();
        ASSERT_EQ(Start(*changer, window->Handle()), 0);
        // The rounds sleep 0, 100 and 200 milliseconds, so the window closes at different points
        // of the waiter's first second.
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * round));
        // The window closes while the waiter still runs, and the changer goes next. The window
        // object outlives both steps, so its memory is still valid until the waiter has stopped.
        window->Close();
        changer.reset();  // stops the waiter at its next second and waits for it
        window.reset();
    }
}

TEST_F(AckWait, RebootByIpCarriesTheLocalAddressAsGiven) {
    RebootSender sender;
    for (const char* local : {"127.0.0.1", "0.0.0.0"}) {
        SCOPED_TRACE(local);
        ASSERT_EQ(sender.RebootByIp(AddressNet(local), AddressNet("127.0.0.2")), 0);
        std::vector<std::uint8_t> command;
        ASSERT_TRUE(TakeCommand(&command));
        ASSERT_EQ(command.size(), 27u);
        EXPECT_EQ(command[26], CMD_REBOOT);
        std::uint32_t source;
        // The local address is at offsets 10 to 13 in network order, the form AddressNet returns.
        // Copying avoids reading an integer from an unaligned position.
        std::memcpy(&source, command.data() + 10, 4);
        EXPECT_EQ(source, AddressNet(local));
    }
}

// Linux takes 0.0.0.0 as this host: were it sent, the command would reach the tool itself.
TEST_F(AckWait, TheUnspecifiedAddressIsNoTarget) {
    // Bound to every local address on the command port, this socket would hear a command that
    // Linux delivered to this host.
    const int self = OpenSharedUdpSocket(0, MANAGEMENT_PORT);
    ASSERT_NE(self, NO_SOCKET);
    RebootSender sender;
    EXPECT_EQ(sender.RebootByIp(0, 0), -1);
    EXPECT_EQ(sender.RebootByIp(AddressNet("127.0.0.1"), 0), -1);
    RecordingWindow window(WM_SETADDR_DONE);
    AddressChanger changer;
    EXPECT_EQ(changer.SetAddressByIp(window.Handle(), 0, 0, AddressNet("10.0.0.7"),
                                     AddressNet("255.255.255.0"), 0, 0),
              -1);
    // It has to return at once although no wait was started, and a refused start must not even
    // have sent WM_SETADDR_STARTED.
    changer.FinishSetAddress();
    EXPECT_TRUE(window.notifications.empty());
    EXPECT_EQ(WaitReadable(&self, 1, 200), -1) << "a command reached this host";
    CloseUdpSocket(self);
}

// The caller is the window's thread: a second command while a wait runs is refused at once,
// and the running wait keeps its socket and goes on to its acknowledgement.
TEST_F(AckWait, ASecondCommandDuringTheWaitIsRefusedAndTheFirstGoesOn) {
    RecordingWindow window(WM_SETADDR_DONE);
    AddressChanger changer;
    ASSERT_FALSE(StartAndTakeCommand(changer, window.Handle()).empty());
    EXPECT_TRUE(changer.IsWaiting());
    const std::uint8_t mac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    // The refusal has to come before the running wait's socket or state is touched. Both ways of
    // naming a device are tried, because each is a separate entry into the same changer.
    EXPECT_EQ(Start(changer, window.Handle()), -1);
    EXPECT_EQ(changer.SetAddressByMac(window.Handle(), mac, 0, 0, 0, 1), -1);
    std::vector<std::uint8_t> refused;
    // Silence here costs the full three seconds of TakeCommand, on the real clock. That still
    // leaves most of the first command's ten seconds for the acknowledgement sent next.
    EXPECT_FALSE(TakeCommand(&refused)) << "the refused command went out";
    DeviceSends(Ack());
    window.Run();
    changer.FinishSetAddress();
    EXPECT_FALSE(changer.IsWaiting());
    EXPECT_EQ(window.notifications.back().msg, WM_SETADDR_DONE);
    EXPECT_EQ(window.notifications.back().lParam, static_cast<std::uint32_t>(SETADDR_OK));
}

TEST_F(AckWait, ByMacWithNoUsableInterfaceSendsNothingAndSaysSo) {
    // Only lo here: a broadcast command has nowhere to go.
    const std::uint8_t mac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    RebootSender sender;
    EXPECT_EQ(sender.RebootByMac(mac), -1);
    // A null MAC gets the same -1 as a missing interface, so the caller needs no check of its own.
    EXPECT_EQ(sender.RebootByMac(nullptr), -1);
    RecordingWindow window(WM_SETADDR_DONE);
    AddressChanger changer;
    EXPECT_EQ(changer.SetAddressByMac(window.Handle(), mac, 0, 0, 0, 1), -1);
    EXPECT_EQ(changer.SetAddressByMac(window.Handle(), nullptr, 0, 0, 0, 1), -1);
    changer.FinishSetAddress();
    // The started message isn't sent either: a window hears only of a wait that really began.
    EXPECT_TRUE(window.notifications.empty());
}

// The two-LAN lab with the host's default route on lan2, and a third LAN behind a router: the
// commands as a technician gives them from the console.
class CommandLab : public LabTest {
  protected:
    void SetUp() override {
        LabTest::SetUp();
        if (IsSkipped()) return;
        m_names = BuildTwoLanLab(*m_lab);
        m_simulators = StartTwoLanDevices(*m_lab, m_names);
        // The default route leads to lan2 while the device under test is on lan1. A broadcast that
        // only followed the default route would never reach it.
        Ip({"-n", m_names.host, "route", "add", "default", "via", "10.71.2.254"});

        const std::string router = m_lab->AddNamespace("router");
        m_lan3 = m_lab->AddNamespace("lan3");
        m_lab->Link(m_names.host, "wan", router, "eth0");
        m_lab->Link(router, "eth1", m_lan3, "eth0");
        m_lab->Address(m_names.host, "wan", "10.71.9.1/30");
        m_lab->Address(router, "eth0", "10.71.9.2/30");
        m_lab->Address(router, "eth1", "10.71.3.254/24");
        m_lab->Address(m_lan3, "eth0", "10.71.3.253/24");
        // The route to lan3 and the default route back are a pair: without the second, commands
        // would arrive but no answer could return across the router.
        Ip({"-n", m_names.host, "route", "add", "10.71.3.0/24", "via", "10.71.9.2"});
        Ip({"-n", m_lan3, "route", "add", "default", "via", "10.71.3.254"});
        ASSERT_EQ(
            m_lab->RunIn(router, {"sysctl", "-qw", "net.ipv4.ip_forward=1"}, nullptr, nullptr), 0);
        // With reboot_seconds at 0 the device is back at once, so a command sent straight after
        // its reboot still finds it.
        const std::string config = m_lab->WriteFile("lan3.json", R"({"devices": [
            {"ip": "10.71.3.10", "mac": "02:56:54:47:03:0A", "name": "Remote Controller",
             "type": "VT-RC1", "ack": "unicast", "reboot_seconds": 0}]})");
        m_remote = m_lab->Spawn(
            m_lan3,
            {VANTREL_DEVSIM_PATH, "--config", config, "--assign-addresses", "--interface", "eth0"},
            "ready");
    }

    // An ASSERT in a helper leaves only the helper: a failed ip command marks the test as failed,
    // but the SetUp that called it goes on.
    void Ip(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"ip"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string err;
        ASSERT_EQ(m_lab->RunIn(m_names.host, argv, nullptr, &err), 0) << err;
    }

    int Cli(const std::vector<std::string>& args, std::string* out, std::string* err) {
        std::vector<std::string> argv{VANTREL_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return m_lab->RunIn(m_names.host, argv, out, err);
    }

    /// The scan's rows as ip → mac.
    std::map<std::string, std::string> Scan() {
        std::string out, err;
        EXPECT_EQ(Cli({"scan", "--seconds", "2", "--json"}, &out, &err), 0) << err;
        std::map<std::string, std::string> macByIp;
        for (const auto& row : nlohmann::json::parse(out)) macByIp[row["ip"]] = row["mac"];
        return macByIp;
    }

    TwoLanLab m_names;
    // Index 0 is the simulator of lan1, where the factory device is too, and index 1 that of lan2.
    // The process ids are used to fetch their logs.
    std::vector<pid_t> m_simulators;
    std::string m_lan3;
    pid_t m_remote = 0;
};

TEST_F(CommandLab, ByMacReachesADeviceOffTheDefaultRouteAndTheScanFindsItsNewAddress) {
    std::string out, err;
    ASSERT_EQ(Cli({"reboot", "--mac", "02:56:54:47:01:0a"}, &out, &err), 0) << err;
    // The MAC was typed with a small a and is printed with a capital one, the form used in all of
    // the program's output.
    EXPECT_NE(err.find("Reboot packet sent to: 02:56:54:47:01:0A"), std::string::npos) << err;
    // The device at its factory address in a foreign subnet moves into lan1.
    ASSERT_EQ(Cli({"set-ip", "--mac", "02:56:54:C8:00:32", "--new-ip", "192.168.71.50", "--mask",
                   "255.255.255.0", "--gateway", "192.168.71.254"},
                  &out, &err),
              0)
        << err;
    EXPECT_NE(err.find("Set IP address command sent, waiting for response ..."), std::string::npos);
    EXPECT_NE(err.find("Set IP address command sent OK. Waiting 2 seconds ..."), std::string::npos);
    const std::string lan1Log = m_lab->LogOf(m_simulators[0]);
    EXPECT_NE(lan1Log.find("reboot by MAC"), std::string::npos) << lan1Log;
    EXPECT_NE(lan1Log.find("192.168.71.50/24"), std::string::npos) << lan1Log;

    const std::map<std::string, std::string> rows = Scan();
    ASSERT_EQ(rows.count("192.168.71.50"), 1u);
    EXPECT_EQ(rows.at("192.168.71.50"), "02:56:54:C8:00:32");
    // The old address must be gone as well, or the device would have gained an address instead of
    // moving.
    EXPECT_EQ(rows.count("10.200.0.50"), 0u);
}

TEST_F(CommandLab, ByIpCrossesTheRouterAndTheAckComesFromTheNewAddress) {
    std::string out, err;
    ASSERT_EQ(Cli({"reboot", "--ip", "10.71.3.10"}, &out, &err), 0) << err;
    // The command goes to .10 but the acknowledgement comes from .20, the address just set. A
    // waiter that accepted only the address it had written to would time out here.
    ASSERT_EQ(Cli({"set-ip", "--ip", "10.71.3.10", "--new-ip", "10.71.3.20", "--mask",
                   "255.255.255.0", "--gateway", "10.71.3.254"},
                  &out, &err),
              0)
        << err << m_lab->LogOf(m_remote);
    // The device answers at its new address: a reboot there reaches it.
    ASSERT_EQ(Cli({"reboot", "--ip", "10.71.3.20"}, &out, &err), 0) << err;
    const std::string log = m_lab->LogOf(m_remote);
    EXPECT_NE(log.find("reboot by IP"), std::string::npos) << log;
    EXPECT_NE(log.find("10.71.3.20/24"), std::string::npos) << log;
    // Address, MAC and command are looked for as one piece, because the earlier reboot at .10 has
    // already put "reboot by IP" into the log.
    EXPECT_NE(log.find("(10.71.3.20, 02:56:54:47:03:0A): reboot by IP"), std::string::npos) << log;
}

TEST_F(CommandLab, UnansweredCommandsFailAsTheWindowWould) {
    std::string out, err;
    // Nobody has this MAC: the command leaves, no acknowledgement comes.
    EXPECT_EQ(Cli({"set-ip", "--mac", "02:00:00:00:00:99", "--dhcp"}, &out, &err), 1);
    // Silence and a failed send have different messages. The user must learn that the command did
    // leave, since a device may have carried it out without answering.
    EXPECT_NE(err.find(STATUS_SETADDR_NO_ANSWER), std::string::npos) << err;
    EXPECT_EQ(err.find(STATUS_SETADDR_ERROR), std::string::npos) << "it was sent: " << err;
    EXPECT_EQ(Cli({"set-ip", "--mac", "02:56:54:47:01:0A", "--new-ip", "192.168.71.0", "--mask",
                   "255.255.255.0"},
                  &out, &err),
              2)
        << "refused before anything is sent";
}

TEST_F(CommandLab, OneRebootNamesSeveralDevices) {
    std::string out, err;
    ASSERT_EQ(Cli({"reboot", "--mac", "02:56:54:47:01:0A", "--ip", "10.71.3.10", "--mac",
                   "02:56:54:14:47:0A"},
                  &out, &err),
              0)
        << err;
    // The order typed was MAC, IP, MAC, but the MAC targets go first and the IP targets follow.
    // The whole text is compared, so any further line would fail too.
    EXPECT_EQ(err,
              "Reboot packet sent to: 02:56:54:47:01:0A\nReboot packet sent to: "
              "02:56:54:14:47:0A\nReboot packet sent to: 10.71.3.10\n");
    EXPECT_NE(m_lab->LogOf(m_simulators[0]).find("reboot by MAC"), std::string::npos);
    EXPECT_NE(m_lab->LogOf(m_simulators[1]).find("reboot by MAC"), std::string::npos);
    EXPECT_NE(m_lab->LogOf(m_remote).find("reboot by IP"), std::string::npos);
    // One bad target stops them all before the first leaves.
    EXPECT_EQ(Cli({"reboot", "--ip", "10.71.3.10", "--mac", "02:56:54"}, &out, &err), 2);
    // The good target is checked along with the bad one: the first address is valid, yet nothing
    // may be sent to it.
    EXPECT_EQ(err.find("Reboot packet sent"), std::string::npos) << err;
}

TEST_F(CommandLab, APlanRunsRowAfterRowAndReportsEachDevice) {
    std::string out, err;
    // A bad last row refuses the plan before its good first row is sent.
    const std::string refused =
        m_lab->WriteFile("refused.csv",
                         "mac,new_ip,mask,gateway\n"
                         "02:56:54:47:01:0A,192.168.71.60,255.255.255.0,\n"
                         "02:56:54:14:47:0A,192.168.71.60,255.255.255.0,\n");
    EXPECT_EQ(Cli({"set-ip", "--plan", refused}, &out, &err), 2);
    EXPECT_NE(err.find("refused.csv:3: new_ip is already given in line 2"), std::string::npos)
        << err;
    EXPECT_EQ(m_lab->LogOf(m_simulators[0]).find("192.168.71.60"), std::string::npos);

    // The file starts with a UTF-8 byte order mark and ends its lines with CR LF, as spreadsheets
    // often save it. If the mark stayed, the first column would not be recognised as mac, and a
    // leftover CR would end up in the dhcp column.
    const std::string plan = m_lab->WriteFile("plan.csv",
                                              "\xEF\xBB\xBFmac,new_ip,mask,gateway,dhcp\r\n"
                                              "02:56:54:47:01:0A,192.168.71.60,255.255.255.0,,\r\n"
                                              "02:00:00:00:00:99,,,,yes\r\n"
                                              "02:56:54:14:47:0A,172.20.71.20,255.255.255.0,,\r\n");
    // The middle row names a device that doesn't exist. The plan has to go on past it to the third
    // row and still exit 1.
    EXPECT_EQ(Cli({"set-ip", "--plan", plan, "--json", "--seconds", "3"}, &out, &err), 1)
        << "one row unanswered";
    const auto rows = nlohmann::json::parse(out);
    ASSERT_EQ(rows.size(), 3u) << out;
    EXPECT_EQ(rows[0]["target"], "02:56:54:47:01:0A");
    EXPECT_EQ(rows[0]["new_ip"], "192.168.71.60");
    EXPECT_EQ(rows[0]["result"], "confirmed");
    EXPECT_EQ(rows[1]["dhcp"], true);
    EXPECT_EQ(rows[1]["result"], "no answer");
    EXPECT_EQ(rows[2]["line"], 4);
    EXPECT_EQ(rows[2]["result"], "confirmed");
    EXPECT_NE(m_lab->LogOf(m_simulators[0]).find("192.168.71.60/24"), std::string::npos);
    EXPECT_NE(m_lab->LogOf(m_simulators[1]).find("172.20.71.20/24"), std::string::npos);
    // The two seconds are spent once, before the closing scan, not after each row. The second
    // search starts one character further on so that it can't find the same text again.
    const std::size_t settle = err.find("Waiting 2 seconds");
    EXPECT_NE(settle, std::string::npos) << err;
    EXPECT_EQ(err.find("Waiting 2 seconds", settle + 1), std::string::npos) << "settles once";

    const std::string byIp = m_lab->WriteFile("by-ip.csv",
                                              "ip,new_ip,mask,gateway\n"
                                              "10.71.3.10,10.71.3.30,255.255.255.0,10.71.3.254\n");
    // Beyond the router, the closing scan asks the new address by unicast.
    EXPECT_EQ(Cli({"set-ip", "--plan", byIp, "--csv", "--seconds", "3"}, &out, &err), 0) << err;
    // The CSV is compared byte for byte: lines end in CR LF, the row keeps its line number from
    // the plan, and a fixed address shows as "no" under dhcp.
    EXPECT_EQ(out,
              "line,target,dhcp,new_ip,mask,gateway,result\r\n"
              "2,10.71.3.10,no,10.71.3.30,255.255.255.0,10.71.3.254,confirmed\r\n");
}

// Several devices by MAC from one first address: checked whole, then run as a plan runs.
TEST_F(CommandLab, AFirstIpSequenceIsCheckedWholeThenRunLikeAPlan) {
    std::string out, err;
    // The second address would be the subnet's broadcast: the first device is not sent either.
    EXPECT_EQ(Cli({"set-ip", "--mac", "02:56:54:47:01:0A", "--mac", "02:56:54:14:47:0A",
                   "--first-ip", "192.168.71.254", "--mask", "255.255.255.0"},
                  &out, &err),
              2);
    EXPECT_NE(err.find("row 2 (02:56:54:14:47:0A): device address 192.168.71.255 is the "
                       "network or broadcast address of its subnet; nothing was sent"),
              std::string::npos)
        << err;
    EXPECT_EQ(m_lab->LogOf(m_simulators[0]).find("192.168.71.254/24"), std::string::npos);

    // Two devices of lan1 (one at its factory address), where the host hears them afterwards.
    ASSERT_EQ(Cli({"set-ip", "--mac", "02:56:54:47:01:0A", "--mac", "02:56:54:C8:00:32",
                   "--first-ip", "192.168.71.60", "--step", "2", "--mask", "255.255.255.0",
                   "--gateway", "192.168.71.254", "--json", "--seconds", "3"},
                  &out, &err),
              0)
        << err;
    const auto rows = nlohmann::json::parse(out);
    ASSERT_EQ(rows.size(), 2u) << out;
    EXPECT_EQ(rows[0]["target"], "02:56:54:47:01:0A");
    EXPECT_EQ(rows[0]["new_ip"], "192.168.71.60");
    EXPECT_EQ(rows[1]["target"], "02:56:54:C8:00:32");
    // With a step of 2 the second device gets 60 + 2 = 62. The order of the --mac options decides
    // who gets which address.
    EXPECT_EQ(rows[1]["new_ip"], "192.168.71.62");
    for (const auto& row : rows) EXPECT_EQ(row["result"], "confirmed") << row.dump();
    EXPECT_NE(m_lab->LogOf(m_simulators[0]).find("192.168.71.60/24"), std::string::npos);
    EXPECT_NE(m_lab->LogOf(m_simulators[0]).find("192.168.71.62/24"), std::string::npos);
    const std::size_t settle = err.find("Waiting 2 seconds");
    EXPECT_NE(settle, std::string::npos) << err;
    EXPECT_EQ(err.find("Waiting 2 seconds", settle + 1), std::string::npos) << "settles once";
}

// What a scan shows, and what a careless hand types, stops a sequence before anything leaves.
TEST_F(CommandLab, ASequenceOntoTheLiveNetworkOrOntoNoSingleDeviceIsRefusedUnsent) {
    // The arguments common to all cases. Each case adds its own after them, and --seconds bounds
    // the scan that looks for addresses already in use.
    const std::vector<std::string> seq = {"set-ip", "--seconds", "2", "--mask", "255.255.255.0"};
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"an address a device answers with",
         {"--mac", "02:56:54:14:47:0A", "--mac", "02:56:54:C8:00:32", "--first-ip", "192.168.71.9",
          "--step", "1"},
         "row 2 (02:56:54:C8:00:32): 192.168.71.10 is used by 02:56:54:47:01:0A"},
        {"the computer's own address",
         {"--mac", "02:56:54:14:47:0A", "--first-ip", "192.168.71.2"},
         "row 1 (02:56:54:14:47:0A): 192.168.71.2 is this computer's own address"},
        {"a link-local address",
         {"--mac", "02:56:54:14:47:0A", "--mac", "02:56:54:C8:00:32", "--first-ip", "169.254.3.4"},
         "row 1 (02:56:54:14:47:0A): 169.254.3.4 is link-local"},
        {"a gateway that is the subnet's broadcast",
         {"--mac", "02:56:54:14:47:0A", "--mac", "02:56:54:C8:00:32", "--first-ip", "192.168.71.60",
          "--gateway", "192.168.71.255"},
         "gateway 192.168.71.255 is the network or broadcast address"},
        {"a broadcast MAC",
         {"--mac", "02:56:54:14:47:0A", "--mac", "FF:FF:FF:FF:FF:FF", "--first-ip",
          "192.168.71.60"},
         "--mac: A broadcast or multicast MAC address names no single device."},
        {"the same MAC twice in two notations",
         {"--mac", "02:56:54:14:47:0a", "--mac", "02-56-54-14-47-0A", "--first-ip",
          "192.168.71.60"},
         "row 2 (02:56:54:14:47:0A): the device is in row 1 already"},
        {"a letter O for a zero",
         {"--mac", "02:56:54:14:47:0A", "--mac", "02:56:54:14:47:1O", "--first-ip",
          "192.168.71.60"},
         "--mac: Invalid MAC address format."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = seq;
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string out, err;
        EXPECT_EQ(Cli(args, &out, &err), 2) << err;
        // The text is checked besides the exit code, because every refusal exits with 2 and a case
        // could otherwise pass for another reason.
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(err.find("Set IP address command sent"), std::string::npos) << err;
    }
    // Looking at the logs once after the loop covers all cases: a command from any of them would
    // still be there.
    for (const pid_t simulator : m_simulators) {
        EXPECT_EQ(m_lab->LogOf(simulator).find("set-address"), std::string::npos)
            << m_lab->LogOf(simulator);
    }
    // The same device twice in one reboot, and the single command's typo.
    std::string out, err;
    EXPECT_EQ(
        Cli({"reboot", "--mac", "02:56:54:47:01:0A", "--mac", "02-56-54-47-01-0a"}, &out, &err), 2);
    // The two spellings differ in separator and case, so they have to be compared as MAC bytes.
    // The message gives the common form.
    EXPECT_NE(err.find("02:56:54:47:01:0A is named twice; nothing was sent"), std::string::npos)
        << err;
    EXPECT_EQ(Cli({"reboot", "--mac", "02:00:00:00:00:1O"}, &out, &err), 2);
    EXPECT_NE(err.find("Invalid MAC address format."), std::string::npos) << err;
    EXPECT_EQ(m_lab->LogOf(m_simulators[0]).find("reboot by"), std::string::npos);
}

// A host with one LAN of devices, one that acknowledges only after the tool has stopped
// waiting, one that never does and one that answers at once, and a second LAN where the test
// may play a device that acknowledges every set-address command in another device's name.
class AckOwnerLab : public LabTest {
  protected:
    void SetUp() override {
        LabTest::SetUp();
        if (IsSkipped()) return;
        m_host = m_lab->AddNamespace("host");
        const std::string lan = m_lab->AddNamespace("lan");
        m_forgerNs = m_lab->AddNamespace("forger");
        m_lab->Link(m_host, "lan", lan, "eth0");
        m_lab->Link(m_host, "lan2", m_forgerNs, "eth0");
        m_lab->Address(m_host, "lan", "192.168.71.1/24");
        m_lab->Address(lan, "eth0", "192.168.71.254/24");
        m_lab->Address(m_host, "lan2", "10.71.2.1/24");
        m_lab->Address(m_forgerNs, "eth0", "10.71.2.254/24");
        // The first device's 12000 ms are longer than the ten seconds the tool waits, so its
        // acknowledgement falls into whatever wait comes next. The second is never heard from, and
        // the third answers at once.
        const std::string config = m_lab->WriteFile("lan.json", R"({"devices": [
            {"ip": "192.168.71.10", "mac": "02:56:54:47:01:0A", "name": "Late", "type": "VT-IO4",
             "ack": "late", "ack_delay_ms": 12000},
            {"ip": "192.168.71.11", "mac": "02:56:54:47:01:0B", "name": "Mute", "type": "VT-IO4",
             "ack": "never"},
            {"ip": "192.168.71.12", "mac": "02:56:54:47:01:0C", "name": "Prompt", "type": "VT-IO4"}]})");
        m_devices = m_lab->Spawn(
            lan,
            {VANTREL_DEVSIM_PATH, "--config", config, "--assign-addresses", "--interface", "eth0"},
            "ready");
    }

    void TearDown() override {
        // Without the flag the forger's loop wouldn't end and join would hang. The thread has to
        // be joined before it is destroyed, or the program would be terminated; tests that forge
        // nothing have no thread to join.
        m_stopForger = true;
        if (m_forger.joinable()) m_forger.join();
    }

    int Cli(const std::vector<std::string>& args, std::string* out, std::string* err) {
        std::vector<std::string> argv{VANTREL_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return m_lab->RunIn(m_host, argv, out, err);
    }

    /// From now on every set-address command heard on the second LAN is answered at once by an
    /// acknowledgement that names the device `mac` (null: that names no device).
    void ForgeAcksNaming(const char* macText) {
        // Stays all zero when no name is given, which makes the acknowledgement one that names no
        // device.
        std::uint8_t mac[6] = {};
        if (macText != nullptr) {
            ASSERT_EQ(ParseMacText(macText, mac), MacTextResult::Ok);
        }
        // The function returns only once the forger's socket is open. Otherwise a test could send
        // its command before anyone was there to answer it.
        std::promise<bool> listening;
        std::future<bool> ready = listening.get_future();
        // The MAC is copied into the thread, which runs on after this function has returned. The
        // promise is taken by reference, because the caller waits for its value below.
        m_forger = std::thread([this, mac = std::to_array(mac), &listening] {
            // Only this thread enters the forger's namespace; the test's own thread stays where it
            // is.
            NetnsLab::Enter inForger(m_forgerNs);
            UdpSocket socket(OpenInterfaceSocket("eth0", MANAGEMENT_PORT));
            listening.set_value(static_cast<bool>(socket));
            std::uint8_t buffer[1024];
            while (socket && !m_stopForger) {
                ArrivedDatagram arrived{};
                DeviceCommandInfo command{};
                // The short wait is what lets the loop notice the stop flag. Scans, reboots and
                // unreadable datagrams are passed over, so only set-address commands are answered.
                if (WaitReadable(socket.Address(), 1, 100) != 0 ||
                    ReadArrivedDatagram(socket.Get(), buffer, sizeof(buffer), &arrived) !=
                        Arrival::Taken ||
                    !ParseDeviceCommand(buffer, arrived.size, &command) ||
                    command.command != CMD_SET_ADDRESS) {
                    continue;
                }
                std::uint8_t ack[MANAGEMENT_HEADER_SIZE];
                BuildSetAddressAck(ack, command, mac.data());
                // The answer goes to the address and port the command came from. Only datagrams
                // really sent are counted.
                if (SendDatagram(socket.Get(), &arrived.source, ack, sizeof(ack)) == 0) ++m_forged;
            }
        });
        ASSERT_TRUE(ready.get()) << "the forger can't listen";
    }

    std::string m_host, m_forgerNs;
    pid_t m_devices = 0;
    std::thread m_forger;
    std::atomic<bool> m_stopForger{false};
    // Counted in the forger's thread and read by the test. A test that expects no effect from
    // forgeries needs it to show that there were some.
    std::atomic<int> m_forged{0};
};

TEST_F(AckOwnerLab, AnAcknowledgementInAnotherDevicesNameEndsNoWait) {
    // The forged name belongs to a real device of the lab, but not to the one being changed, which
    // itself never acknowledges. Any success could only come from the forgery.
    ForgeAcksNaming("02:56:54:47:01:0A");
    std::string out, err;
    EXPECT_EQ(Cli({"set-ip", "--mac", "02:56:54:47:01:0B", "--dhcp"}, &out, &err), 1) << err;
    EXPECT_NE(err.find(STATUS_SETADDR_NO_ANSWER), std::string::npos) << err;
    EXPECT_GE(m_forged.load(), 1) << "nothing was forged: the test proves nothing";

    // The forger answers first; the device's own acknowledgement still ends the wait.
    const int forgedBefore = m_forged.load();
    // The forger is still running, so this wait sees both answers. It must pass over the wrong one
    // without giving up on the right one.
    EXPECT_EQ(Cli({"set-ip", "--mac", "02:56:54:47:01:0C", "--new-ip", "192.168.71.62", "--mask",
                   "255.255.255.0"},
                  &out, &err),
              0)
        << err;
    EXPECT_GT(m_forged.load(), forgedBefore);
    EXPECT_NE(m_lab->LogOf(m_devices).find("192.168.71.62/24"), std::string::npos);
    EXPECT_NE(err.find("02:56:54:47:01:0C: confirmed"), std::string::npos) << err;
}

// A stranger acknowledges every command in nobody's name: only the device seen at its new
// address makes a change done, in the single command, a plan and a sequence alike.
TEST_F(AckOwnerLab, AnAnonymousAcknowledgementFromAStrangerConfirmsNothing) {
    ForgeAcksNaming(nullptr);
    std::string out, err;
    EXPECT_EQ(Cli({"set-ip", "--mac", "02:00:00:00:00:99", "--new-ip", "192.168.71.70", "--mask",
                   "255.255.255.0", "--seconds", "2"},
                  &out, &err),
              1)
        << err;
    // An acknowledgement that names nobody does end the wait, so the usual success text appears.
    // The scan afterwards finds no such device at the new address, and that makes the exit code 1.
    EXPECT_NE(err.find(STATUS_SETADDR_OK), std::string::npos) << "the forgery was taken: " << err;
    EXPECT_NE(err.find("02:00:00:00:00:99: not confirmed: not seen at 192.168.71.70"),
              std::string::npos)
        << err;
    EXPECT_GE(m_forged.load(), 1) << "nothing was forged: the test proves nothing";

    const std::string plan = m_lab->WriteFile("plan.csv",
                                              "mac,new_ip,mask\n"
                                              "02:00:00:00:00:98,192.168.71.71,255.255.255.0\n"
                                              "02:56:54:47:01:0C,192.168.71.72,255.255.255.0\n");
    EXPECT_EQ(Cli({"set-ip", "--plan", plan, "--json", "--seconds", "2"}, &out, &err), 1) << err;
    auto rows = nlohmann::json::parse(out);
    ASSERT_EQ(rows.size(), 2u) << out;
    // Both rows are acknowledged by the stranger. They differ only in whether the device is then
    // seen at its new address, so the first fails and the second is confirmed.
    EXPECT_EQ(rows[0]["result"], "not confirmed");
    EXPECT_EQ(rows[1]["result"], "confirmed") << "the real device moved";

    EXPECT_EQ(Cli({"set-ip", "--mac", "02:00:00:00:00:97", "--mac", "02:00:00:00:00:96",
                   "--first-ip", "192.168.71.80", "--mask", "255.255.255.0", "--seconds", "2"},
                  &out, &err),
              1)
        << err;
    EXPECT_NE(out.find("192.168.71.80 mask 255.255.255.0  not confirmed: not seen at "
                       "192.168.71.80"),
              std::string::npos)
        << out;
    // The second device's address is the first plus the default step of one, 80 + 1 = 81, and each
    // row is judged by its own address.
    EXPECT_NE(out.find("not confirmed: not seen at 192.168.71.81"), std::string::npos) << out;
    // Told not to look, an acknowledgement is all there is to say.
    EXPECT_EQ(Cli({"set-ip", "--mac", "02:00:00:00:00:95", "--dhcp", "--no-verify"}, &out, &err), 0)
        << err;
    // The search also covers "not confirmed": without the closing scan neither may be claimed.
    EXPECT_EQ(err.find("confirmed"), std::string::npos) << err;
}

TEST_F(AckOwnerLab, APlanCreditsNoLateAnswerToTheNextRow) {
    const std::string plan = m_lab->WriteFile("plan.csv",
                                              "ip,new_ip,mask\n"
                                              "192.168.71.10,192.168.71.60,255.255.255.0\n"
                                              "192.168.71.11,192.168.71.61,255.255.255.0\n");
    std::string out, err;
    // The first row is given up after ten seconds and its device answers at twelve, about two
    // seconds into the second row's wait. The second device never acknowledges, so a success there
    // could only be the first one's answer.
    EXPECT_EQ(Cli({"set-ip", "--plan", plan, "--json"}, &out, &err), 1) << err;
    const auto rows = nlohmann::json::parse(out);
    ASSERT_EQ(rows.size(), 2u) << out;
    EXPECT_EQ(rows[0]["result"], "no answer");
    EXPECT_EQ(rows[1]["result"], "no answer") << "the first device's late answer was credited";
    // Its late answer did come, while the second row waited.
    const std::string log = m_lab->LogOf(m_devices);
    // Shows that the late answer really was sent. Without it the two "no answer" results would
    // prove nothing about late answers.
    EXPECT_NE(log.find("late ack to 255.255.255.255 sent"), std::string::npos) << log;
    EXPECT_NE(log.find("192.168.71.61/24"), std::string::npos) << log;
}

TEST_F(AckOwnerLab, APlanThatIsNoRegularFileIsRefusedAtOnce) {
    const std::string folder = m_lab->WriteFile("sheets", "");
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    const std::string fifo = folder + "/fifo.csv";
    // Opening a pipe for reading normally blocks until someone writes to it, and nobody does here.
    // The kind of file therefore has to be checked before it is read.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {folder, fifo}) {
        SCOPED_TRACE(path);
        std::string out, err;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Cli({"set-ip", "--plan", path}, &out, &err), 2) << err;
        // The limit is wide enough for a slow machine but fails a run that stalls on the pipe
        // before it gives up.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_NE(err.find("can't read " + path + ": not a regular file"), std::string::npos)
            << err;
    }
}

}  // namespace
}  // namespace vantrel::test
