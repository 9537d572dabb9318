// The scan engine against simulated devices in a namespace lab, and its start-up rules.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "discovery/device_scanner.h"
#include "lab_test.h"
#include "net/management_packets.h"
#include "net/udp_endpoint.h"
#include "netns_lab.h"
#include "platform/console_window.h"
#include "platform/local_addresses.h"
#include "platform/wall_clock.h"
#include "recording_window.h"
#include "tools/devsim/device_packets.h"

namespace vantrel::test {
namespace {

std::string Dotted(std::uint32_t addressNet) {
    char text[INET_ADDRSTRLEN];
    in_addr a{addressNet};
    inet_ntop(AF_INET, &a, text, sizeof(text));
    return text;
}

class ScanLab : public LabTest {
  protected:
    void SetUp() override {
        LabTest::SetUp();
        if (IsSkipped()) return;
        const TwoLanLab names = BuildTwoLanLab(*m_lab);
        host = names.host;
        lan1 = names.lan1;
        lan2 = names.lan2;
    }

    void StartDevices() { StartTwoLanDevices(*m_lab, TwoLanLab{host, lan1, lan2}); }

    /// Starts the devices and scans from the host for two seconds, to the end of every worker:
    /// three (192.168.71.2 shares its subnet with .1 and gets none).
    void ScanBothLans(RecordingWindow& window) {
        StartDevices();
        NetnsLab::Enter inHost(host);
        DeviceScanner scanner;
        const int workers = window.StartScan(scanner, 2);
        EXPECT_EQ(workers, 3);
        window.Run(workers);
    }

    std::string host, lan1, lan2;
};

const DeviceRecord* FindDevice(const std::vector<DeviceRecord>& records, const char* ip) {
    for (const DeviceRecord& r : records) {
        if (r.deviceAddress == AddressNet(ip)) return &r;
    }
    return nullptr;
}

TEST_F(ScanLab, FindsEveryDeviceOnEveryInterfaceWithItsLocalAddress) {
    RecordingWindow window(WM_SCAN_DONE);
    ScanBothLans(window);

    const struct {
        const char* device;
        const char* local;
        const char* name;
    } expected[] = {
        {"192.168.71.10", "192.168.71.1", "Camera"},
        {"192.168.71.12", "192.168.71.1", "Twin A"},
        {"10.200.0.50", "192.168.71.1", "Factory Default"},  // foreign subnet, by broadcast
        {"10.71.2.10", "10.71.2.1", "Gateway"},
        {"10.71.2.11", "10.71.2.1", "Twin B"},
        {"172.20.71.10", "172.20.71.1", "Meter"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.device);
        const DeviceRecord* record = FindDevice(window.records, e.device);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(Dotted(record->localAddress), e.local);
        EXPECT_STREQ(record->name, e.name);
    }
    for (const DeviceRecord& r : window.records) {
        // Copies: the record is packed, and a reference to its fields may be misaligned.
        const std::uint32_t local = r.localAddress;
        const std::uint32_t device = r.deviceAddress;
        SCOPED_TRACE(Dotted(device));
        EXPECT_NE(local, AddressNet("192.168.71.2")) << "found through a secondary";
        // Our own requests come back to us; they are no device.
        for (const char* own : {"192.168.71.1", "10.71.2.1", "172.20.71.1", "192.168.71.2"}) {
            EXPECT_NE(device, AddressNet(own));
        }
    }
    // Workers' messages interleave; each worker starts once and ends once, without error,
    // and every end follows a progress of 100.
    std::map<std::uint32_t, int> starts, ends;
    int fullProgress = 0;
    for (const Notification& n : window.notifications) {
        if (n.msg == WM_SCAN_STARTED) ++starts[n.wParam];
        if (n.msg == WM_SCAN_PROGRESS && n.wParam == 100) ++fullProgress;
        if (n.msg == WM_SCAN_DONE) {
            ++ends[n.wParam];
            EXPECT_EQ(n.lParam, 0u) << Dotted(n.wParam);
            EXPECT_GE(fullProgress, static_cast<int>(ends.size()));
        }
    }
    const std::map<std::uint32_t, int> once = {{AddressNet("192.168.71.1"), 1},
                                               {AddressNet("10.71.2.1"), 1},
                                               {AddressNet("172.20.71.1"), 1}};
    EXPECT_EQ(starts, once);
    EXPECT_EQ(ends, once);
    EXPECT_EQ(window.notifications.front().msg, WM_SCAN_STARTED);
    EXPECT_EQ(window.notifications.back().msg, WM_SCAN_DONE);
    for (const Notification& n : window.notifications) {
        EXPECT_NE(n.msg, WM_SCAN_REPLIES_DROPPED) << "nothing was lost in a quiet scan";
    }
}

/// Every thread of this process, the scan's workers too, to these processors.
void PinEveryThread(const cpu_set_t& cpus) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = std::stoi(task.path().filename().string());
        sched_setaffinity(tid, sizeof(cpus), &cpus);
    }
}

// A window that, once the worker of 192.168.71.1 has handed over a record (its sockets are
// open), pours more datagrams into that address than its receive buffer holds. The worker
// never waits for the window, so it is kept from reading meanwhile: the process is pinned to
// one processor, where a real-time thread sends them.
class FloodedWindow : public RecordingWindow {
  public:
    using RecordingWindow::RecordingWindow;

  protected:
    void TakeRecords() override {
        RecordingWindow::TakeRecords();
        const bool workerHeard = std::any_of(
            records.begin(), records.end(),
            [](const DeviceRecord& r) { return r.localAddress == AddressNet("192.168.71.1"); });
        if (m_flooded || !workerHeard) return;
        m_flooded = true;
        cpu_set_t all;
        ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        PinEveryThread(one);
        std::thread flooder([] {
            const sched_param realTime{1};
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime);
            const SocketHandle s = OpenUdpSocket(AddressNet("192.168.71.1"), 0);
            sockaddr_in worker{};
            worker.sin_addr.s_addr = AddressNet("192.168.71.1");
            worker.sin_port = htons(MANAGEMENT_PORT);
            const std::vector<std::uint8_t> junk(1400, 0);
            for (int i = 0; i < 20000; ++i) {
                SendDatagram(s, &worker, junk.data(), static_cast<int>(junk.size()));
            }
            CloseUdpSocket(s);
        });
        flooder.join();
        PinEveryThread(all);
    }

  private:
    bool m_flooded = false;
};

TEST_F(ScanLab, RepliesTheKernelDroppedAreReportedBeforeTheEnd) {
    FloodedWindow window(WM_SCAN_DONE);
    ScanBothLans(window);

    std::map<std::uint32_t, std::uint32_t> dropped;
    std::set<std::uint32_t> ended;
    for (const Notification& n : window.notifications) {
        if (n.msg == WM_SCAN_REPLIES_DROPPED) {
            EXPECT_EQ(ended.count(n.wParam), 0u) << "reported after its end";
            dropped[n.wParam] += n.lParam;
        }
        if (n.msg == WM_SCAN_DONE) ended.insert(n.wParam);
    }
    // Only the flooded interface lost any, and it lost some.
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(Dotted(dropped.begin()->first), "192.168.71.1");
    EXPECT_GT(dropped.begin()->second, 0u);
}

TEST_F(ScanLab, OversizedStrayDatagramDoesNotBlindTheInterface) {
    StartDevices();
    // A 400-byte datagram from port 17784, unicast and broadcast, ahead of the devices' replies.
    SocketHandle stray;
    {
        NetnsLab::Enter inLan(lan1);
        stray = OpenSharedUdpSocket(AddressNet("192.168.71.254"), MANAGEMENT_PORT);
        ASSERT_NE(stray, NO_SOCKET);
        ASSERT_EQ(PermitBroadcast(stray), 0);
    }
    NetnsLab::Enter inHost(host);
    RecordingWindow window(WM_SCAN_DONE);
    DeviceScanner scanner;
    const int workers = window.StartScan(scanner, 2);
    ASSERT_EQ(workers, 3);
    // Sent all through the scan: the workers' sockets open at some point after StartScan.
    std::atomic<bool> scanning{true};
    std::thread strays([&] {
        std::vector<std::uint8_t> big(400, 0xAB);
        for (int i = 0; i < 15 && scanning; ++i) {
            for (const char* to : {"192.168.71.1", "255.255.255.255"}) {
                sockaddr_in destination{};
                destination.sin_addr.s_addr = AddressNet(to);
                destination.sin_port = htons(MANAGEMENT_PORT);
                SendDatagram(stray, &destination, big.data(), static_cast<int>(big.size()));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    window.Run(workers);
    scanning = false;
    strays.join();
    CloseUdpSocket(stray);

    EXPECT_NE(FindDevice(window.records, "192.168.71.10"), nullptr);
    for (const Notification& n : window.notifications) {
        if (n.msg == WM_SCAN_DONE) {
            EXPECT_EQ(n.lParam, 0u) << Dotted(n.wParam);
        }
    }
}

// A window whose thread is busy for a while at every hand-over, as a window drawing its list
// is: the records must pile up in the scanner rather than hold the worker.
class SlowWindow : public RecordingWindow {
  public:
    using RecordingWindow::RecordingWindow;
    int takes = 0;

  protected:
    void TakeRecords() override {
        ++takes;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        RecordingWindow::TakeRecords();
    }
};

class ScanBurst : public LabTest {};

TEST_F(ScanBurst, RepliesArriveWholeInOrderWhileTheWindowIsSlow) {
    const std::string host = m_lab->AddNamespace("host");
    const std::string devices = m_lab->AddNamespace("dev");
    m_lab->Link(host, "lan1", devices, "eth0");
    m_lab->Address(host, "lan1", "10.81.0.1/16");
    m_lab->Address(devices, "eth0", "10.81.255.254/16");
    constexpr int COUNT = 3000;
    m_lab->Spawn(devices,
                 {VANTREL_DEVSIM_PATH, "--count", std::to_string(COUNT), "--first-ip", "10.81.1.1",
                  "--prefix", "16", "--assign-addresses", "--interface", "eth0"},
                 "ready");
    NetnsLab::Enter inHost(host);
    SlowWindow window(WM_SCAN_DONE);
    DeviceScanner scanner;
    const int seconds = 2;
    ASSERT_EQ(window.StartScan(scanner, seconds), 1);
    window.Run(1);

    for (const Notification& n : window.notifications) {
        EXPECT_NE(n.msg, WM_SCAN_REPLIES_DROPPED) << "the worker was held up";
    }
    // Each device, in the order the devices sent their replies.
    DeviceTable table;
    for (const DeviceRecord& r : window.records) table.Add(r);
    ASSERT_EQ(table.Size(), static_cast<std::size_t>(COUNT));
    for (std::size_t i = 1; i < table.Size(); ++i) {
        const std::uint32_t before = ntohl(table.At(i - 1).deviceAddress);
        const std::uint32_t after = ntohl(table.At(i).deviceAddress);
        ASSERT_LT(before, after) << "row " << i;
    }
    // Announced once per take, not once per record.
    EXPECT_LE(window.recordPosts, window.takes);
    EXPECT_LT(window.recordPosts, COUNT / 10);
}

// Two network cards of the computer on one LAN. The device's way back to each card's address
// runs through the other card (its neighbour entries say so, as a switch's learning or an ARP
// race can), so every reply arrives on the interface whose worker did not ask.
TEST(ScanTwoCardsOneLan, ReplyToAWorkersAddressCountsWhateverCardItCameIn) {
    const std::string why = LabUnavailableReason();
    if (!why.empty()) GTEST_SKIP() << why;
    NetnsLab lab;
    const std::string host = lab.AddNamespace("host");
    const std::string lan = lab.AddNamespace("lan");
    for (const std::string card : {"1", "2"}) {
        lab.Link(host, "nic" + card, lan, "port" + card);
        lab.Address(host, "nic" + card, "10.80.0." + card + "/24");
    }
    auto run = [&](const std::string& ns, const std::vector<std::string>& argv) {
        std::string out, err;
        ASSERT_EQ(lab.RunIn(ns, argv, &out, &err), 0) << argv.back() << ": " << err;
    };
    for (const char* conf : {"all", "default", "nic1", "nic2"}) {
        run(host, {"sysctl", "-qw", std::string("net.ipv4.conf.") + conf + ".rp_filter=0"});
    }
    run(lan, {"ip", "link", "add", "br0", "type", "bridge"});
    for (const char* port : {"port1", "port2"}) {
        run(lan, {"ip", "link", "set", port, "master", "br0"});
    }
    run(lan, {"ip", "link", "set", "br0", "up"});
    lab.Address(lan, "br0", "10.80.0.10/24");
    std::string macs[2];
    for (int i = 0; i < 2; ++i) {
        std::string out, err;
        const std::string nic = "nic" + std::to_string(i + 1);
        ASSERT_EQ(lab.RunIn(host, {"cat", "/sys/class/net/" + nic + "/address"}, &out, &err), 0);
        macs[i] = out.substr(0, out.find('\n'));
    }
    run(lan, {"ip", "neigh", "replace", "10.80.0.1", "lladdr", macs[1], "dev", "br0", "nud",
              "permanent"});
    run(lan, {"ip", "neigh", "replace", "10.80.0.2", "lladdr", macs[0], "dev", "br0", "nud",
              "permanent"});
    const std::string config = lab.WriteFile(
        "crossed.json", R"({"devices": [{"ip": "10.80.0.10", "name": "Crossed", "type": "T"}]})");
    lab.Spawn(lan, {VANTREL_DEVSIM_PATH, "--config", config}, "ready");

    NetnsLab::Enter inHost(host);
    RecordingWindow window(WM_SCAN_DONE);
    DeviceScanner scanner;
    const int workers = window.StartScan(scanner, 2);
    ASSERT_EQ(workers, 2);
    window.Run(workers);
    std::set<std::string> localAddresses;
    for (const DeviceRecord& r : window.records) {
        EXPECT_EQ(Dotted(r.deviceAddress), "10.80.0.10");
        localAddresses.insert(Dotted(r.localAddress));
    }
    EXPECT_EQ(localAddresses, (std::set<std::string>{"10.80.0.1", "10.80.0.2"}));
}

// A clock that moves by scripted steps, one per wait, and counts the waits.
class SteppingClock : public TestClock {
  public:
    explicit SteppingClock(std::vector<int> steps) : m_steps(std::move(steps)) {}
    std::int64_t Now() override { return m_now.load(); }
    void OnWait(int) override {
        const std::size_t i = m_waits++;
        m_now += i < m_steps.size() ? m_steps[i] : 1;
    }

  private:
    std::vector<int> m_steps;
    std::atomic<std::int64_t> m_now{1'000'000};
    std::atomic<std::size_t> m_waits{0};
};

// One LAN, nothing answering, the clock driven by the test: the notifications and the number
// of requests that reach the wire follow from the counted seconds alone.
class ScanClock : public LabTest {
  protected:
    void SetUp() override {
        LabTest::SetUp();
        if (IsSkipped()) return;
        host = m_lab->AddNamespace("host");
        peer = m_lab->AddNamespace("peer");
        m_lab->Link(host, "lan1", peer, "eth0");
        m_lab->Address(host, "lan1", "192.168.72.1/24");
        m_lab->Address(peer, "eth0", "192.168.72.254/24");
        NetnsLab::Enter inPeer(peer);
        m_listener = OpenInterfaceSocket("eth0", MANAGEMENT_PORT);
        ASSERT_NE(m_listener, NO_SOCKET);
    }
    void TearDown() override {
        SetTestClock(nullptr);
        if (m_listener != NO_SOCKET) CloseUdpSocket(m_listener);
    }

    struct Outcome {
        std::vector<std::uint32_t> progress;
        std::uint32_t result = 99;
        int requests = 0;
    };

    Outcome Scan(std::vector<int> steps, int seconds) {
        SteppingClock clock(std::move(steps));
        SetTestClock(&clock);
        Outcome outcome;
        {
            NetnsLab::Enter inHost(host);
            RecordingWindow window(WM_SCAN_DONE);
            DeviceScanner scanner;
            const int workers = window.StartScan(scanner, seconds);
            EXPECT_EQ(workers, 1);
            window.Run(workers);
            EXPECT_EQ(window.notifications.front().msg, WM_SCAN_STARTED);
            for (const Notification& n : window.notifications) {
                if (n.msg == WM_SCAN_PROGRESS) outcome.progress.push_back(n.wParam);
                if (n.msg == WM_SCAN_DONE) outcome.result = n.lParam;
            }
            EXPECT_EQ(window.notifications.back().msg, WM_SCAN_DONE);
        }
        SetTestClock(nullptr);
        std::uint8_t buffer[512];
        ArrivedDatagram arrived;
        while (WaitReadable(&m_listener, 1, 300) == 0 &&
               ReadArrivedDatagram(m_listener, buffer, sizeof(buffer), &arrived) ==
                   Arrival::Taken) {
            DiscoveryRequestInfo info;
            if (ParseDiscoveryRequest(buffer, arrived.size, &info)) ++outcome.requests;
        }
        return outcome;
    }

    std::string host, peer;
    SocketHandle m_listener = NO_SOCKET;
};

TEST_F(ScanClock, ProgressAndRequestsFollowTheCountedSeconds) {
    using P = std::vector<std::uint32_t>;
    const struct {
        const char* what;
        std::vector<int> steps;
        int seconds;
        P progress;
        int requests;
    } cases[] = {
        {"quiet network", {}, 10, P{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100}, 10},
        {"a wait spans two seconds at the ninth",
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 2},
         10,
         P{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 110, 100},
         10},
        {"the clock steps back",
         {1, 1, 1, -2, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         10,
         P{0, 10, 20, 30, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100},
         10},
        {"the clock steps forward", {1, 1, 20}, 10, P{0, 10, 20, 220, 100}, 3},
        {"a scan time of 0", {}, 0, P{0, 100}, 0},
        {"a negative scan time", {}, -5, P{0, 100}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = Scan(c.steps, c.seconds);
        EXPECT_EQ(outcome.progress, c.progress);
        EXPECT_EQ(outcome.result, 0u);
        EXPECT_EQ(outcome.requests, c.requests);
    }
}

// Start-up rules need no network: the address table and thread creation are replaced.
class ScanStart : public ::testing::Test {
  protected:
    void TearDown() override {
        SetLocalAddressTableForTesting(nullptr);
        Thread::FailCreationFromCallForTesting(0);
    }
    static void UseTable(std::vector<LocalAddressRow> rows) {
        SetLocalAddressTableForTesting([rows](std::vector<LocalAddressRow>* out) {
            *out = rows;
            return 0;
        });
    }
};

TEST_F(ScanStart, NoUsableAddressStartsNothing) {
    UseTable({{AddressNet("127.0.0.1"), AddressNet("255.0.0.0"), 1, "lo", true},
              {AddressNet("0.0.0.0"), 0, 2, "eth0", true},
              {AddressNet("192.168.9.9"), AddressNet("255.255.255.0"), 2, "eth0", false}});
    RecordingWindow window(WM_SCAN_DONE);
    DeviceScanner scanner;
    EXPECT_EQ(scanner.StartScan(window.Handle(), 10), 0);
    // Anything posted would be queued for the loop; show the queue is empty.
    PostWindowMessage(window.Handle(), WM_SCAN_DONE, 0, 0);
    window.Run(1);
    ASSERT_EQ(window.notifications.size(), 1u);
}

TEST_F(ScanStart, FailureToCreateAThreadEndsTheEarlierWorkersUnrun) {
    // Addresses the machine doesn't have: a worker that ran would fail and report it.
    UseTable({{AddressNet("198.51.100.1"), AddressNet("255.255.255.0"), 90, "nope0", true},
              {AddressNet("198.51.100.2"), AddressNet("255.255.255.0"), 91, "nope1", true},
              {AddressNet("198.51.100.3"), AddressNet("255.255.255.0"), 92, "nope2", true}});
    Thread::FailCreationFromCallForTesting(3);
    RecordingWindow window(WM_SCAN_DONE);
    DeviceScanner scanner;
    EXPECT_EQ(scanner.StartScan(window.Handle(), 10), -1);
    PostWindowMessage(window.Handle(), WM_SCAN_DONE, 0, 0);
    window.Run(1);
    ASSERT_EQ(window.notifications.size(), 1u) << "a worker ran";
}

TEST_F(ScanStart, UnreadableAddressTableFailsTheStart) {
    SetLocalAddressTableForTesting([](std::vector<LocalAddressRow>*) { return -1; });
    DeviceScanner scanner;
    EXPECT_EQ(scanner.StartScan(0, 10), -1);
}

TEST_F(ScanStart, WorkerThatCannotOpenItsSocketReportsAnError) {
    UseTable({{AddressNet("198.51.100.1"), AddressNet("255.255.255.0"), 90, "nope0", true}});
    RecordingWindow window(WM_SCAN_DONE);
    DeviceScanner scanner;
    ASSERT_EQ(scanner.StartScan(window.Handle(), 10), 1);
    window.Run(1);
    std::vector<std::uint32_t> msgs;
    for (const Notification& n : window.notifications) msgs.push_back(n.msg);
    EXPECT_EQ(msgs, (std::vector<std::uint32_t>{WM_SCAN_STARTED, WM_SCAN_PROGRESS, WM_SCAN_PROGRESS,
                                                WM_SCAN_DONE}));
    EXPECT_EQ(window.notifications.back().lParam, 1u);
    EXPECT_EQ(window.notifications[2].wParam, 100u);
}

}  // namespace
}  // namespace vantrel::test
