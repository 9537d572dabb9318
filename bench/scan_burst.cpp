// Benchmark: a scan of one interface where N simulated devices answer every request at once,
// through the main window (offscreen, the real window class and its handlers) or the console
// scan. Reports the devices found, the replies the kernel dropped, the time from the last
// worker's end to the filled list, the longest stall of the window's thread and the scan's CPU.
#include <arpa/inet.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "discovery/device_table.h"
#include "net/management_packets.h"
#include "net/udp_endpoint.h"
#include "netns_lab.h"
#include "tools/devsim/device_packets.h"
#include "ui/cli/console_scan.h"
#include "ui/common/front_end.h"
#include "ui/kevrin_dlg.h"
#include "ui/resources.h"

using namespace vantrel;
using namespace vantrel::test;

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double CpuMillis() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// What a user without CAP_NET_ADMIN gets: the scan can't force its receive buffer past the
// system's limit. Threads inherit the set from the thread that creates them.
bool SetNetAdmin(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned bit = 1u << (CAP_NET_ADMIN % 32);
    if (on) {
        data[CAP_NET_ADMIN / 32].effective |= bit;
    } else {
        data[CAP_NET_ADMIN / 32].effective &= ~bit;
    }
    return syscall(SYS_capset, &header, data) == 0;
}

struct Outcome {
    std::size_t found = 0;
    std::uint64_t dropped = 0;
    double fillMs = 0;   // last worker's end to the list painted with its rows / last row printed
    double stallMs = 0;  // longest gap between ticks of a 1 ms timer until the last worker's end
    double cpuMs = 0;    // the whole process's CPU from the scan's start to the filled list
    double wallS = 0;    // the scan's start to the filled list
    // Window: last worker's end to the store's answer that the scan is kept, and the longest gap
    // between ticks from the painted list to that answer (the window's thread while the store's
    // thread records).
    double keptMs = 0, keepStallMs = 0;
    bool error = false;
    bool full = false;  // the list held its most and said so
};

// The process's peak resident memory so far, in MB.
double PeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The main window with clocks on the two moments that matter; every handler is the window's own.
class TimedWindow : public CKevrinDlg {
  public:
    void OnWindowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override {
        if (msg == WM_SCAN_DONE && m_nRunningScans == 1) {
            lastDone = Clock::now();
            error = lParam != 0;
        }
        if (msg == WM_SCAN_REPLIES_DROPPED) dropped += lParam;
        CKevrinDlg::OnWindowMessage(msg, wParam, lParam);
        if (msg == WM_STORE_REPLY && lastDone != Clock::time_point{} && !kept) {
            kept = true;
            keptAt = Clock::now();
            if (onPainted && painted) onPainted();
        }
        if (msg == WM_FILL_DEVICE_LIST) {
            filled = true;
            // An empty list has nothing new to paint; rows listed during the scan may leave
            // nothing new either, so the paint that shows the whole list is asked for.
            if (m_listDevices->model()->rowCount() == 0) {
                Painted();
            } else {
                m_listDevices->viewport()->update();
            }
        }
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The rows are on screen when the list's viewport has painted after the fill.
        if (filled && !painted && event->type() == QEvent::Paint &&
            watched == m_listDevices->viewport()) {
            const bool handled = CKevrinDlg::eventFilter(watched, event);
            Painted();
            return handled;
        }
        return CKevrinDlg::eventFilter(watched, event);
    }
    void Painted() {
        painted = true;
        paintedAt = Clock::now();
        if (onPainted) onPainted();
    }

    Clock::time_point lastDone, paintedAt, keptAt;
    bool filled = false, painted = false, error = false, kept = false;
    std::uint64_t dropped = 0;
    std::function<void()> onPainted;
};

// The stall probe, a 1 ms timer, costs CPU of its own: a scan with nothing to stall it runs
// without, so that its CPU is the scan's alone.
Outcome WindowScan(bool probeStalls) {
    Outcome outcome;
    TimedWindow window;
    window.OnInitDialog();
    window.show();
    window.m_listDevices->viewport()->installEventFilter(&window);
    QEventLoop loop;
    // Done once the list is painted and the store has kept the scan (when it records at all).
    window.onPainted = [&] {
        if (window.kept || !window.Memory().Enabled()) loop.quit();
    };

    Clock::time_point lastTick;
    bool ticking = false;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        // The fill that follows the last worker's end is timed on its own.
        if (ticking && window.lastDone == Clock::time_point{}) {
            outcome.stallMs = std::max(outcome.stallMs, Millis(now - lastTick));
        } else if (ticking && window.painted && !window.kept && lastTick >= window.paintedAt) {
            // From the first tick after the paint: the gap around the paint is the fill's.
            outcome.keepStallMs = std::max(outcome.keepStallMs, Millis(now - lastTick));
        }
        lastTick = now;
        ticking = true;
    });
    QTimer::singleShot(60000, &loop, [&] { loop.quit(); });

    const double cpuBefore = CpuMillis();
    const Clock::time_point start = Clock::now();
    if (probeStalls) ticks.start();
    window.Item<QPushButton>(IDC_SCAN)->click();
    loop.exec();
    ticks.stop();
    outcome.cpuMs = CpuMillis() - cpuBefore;
    outcome.wallS = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.found = static_cast<std::size_t>(window.m_listDevices->model()->rowCount());
    outcome.dropped = window.dropped;
    outcome.error = window.error || !window.painted;
    if (window.painted) outcome.fillMs = Millis(window.paintedAt - window.lastDone);
    if (window.kept) outcome.keptMs = Millis(window.keptAt - window.lastDone);
    return outcome;
}

Outcome ConsoleScan(int seconds) {
    Outcome outcome;
    ConsoleScanTimings timings;
    ConsoleScanOptions options;
    options.seconds = seconds;
    options.timings = &timings;
    std::ofstream rows("/dev/null");
    std::ostringstream status;
    const double cpuBefore = CpuMillis();
    const Clock::time_point start = Clock::now();
    outcome.error = RunConsoleScan(options, rows, status) != 0;
    outcome.cpuMs = CpuMillis() - cpuBefore;
    outcome.wallS = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.found = timings.rows;
    outcome.fillMs = Millis(timings.lastRowPrinted - timings.lastScanDone);
    // The console prints the dropped count for people; the bench reads it back.
    const std::string text = status.str();
    const std::string marker = "overflowed: ";
    if (const auto at = text.find(marker); at != std::string::npos) {
        outcome.dropped = std::strtoull(text.c_str() + at + marker.size(), nullptr, 10);
    }
    outcome.full = text.find(TableFullText(DeviceTable::MAX_DEVICES)) != std::string::npos;
    return outcome;
}

// A stranger's flood: every discovery request the host sends is answered with `perRequest`
// replies, each under a MAC never used before, from the forger's one address. What the scan
// keeps of them is what a flood of distinct forged replies can cost it.
class Forger {
  public:
    Forger(const std::string& ns, int total, int perRequest) : m_total(total) {
        std::promise<bool> listening;
        std::future<bool> ready = listening.get_future();
        m_thread = std::thread([this, ns, perRequest, &listening] {
            NetnsLab::Enter in(ns);
            UdpSocket socket(OpenInterfaceSocket("eth0", MANAGEMENT_PORT));
            listening.set_value(static_cast<bool>(socket) && PermitBroadcast(socket.Get()) == 0);
            std::uint8_t buffer[1024];
            while (socket && !m_stop && m_sent < m_total) {
                ArrivedDatagram arrived{};
                DiscoveryRequestInfo request{};
                if (WaitReadable(socket.Address(), 1, 100) != 0 ||
                    ReadArrivedDatagram(socket.Get(), buffer, sizeof(buffer), &arrived) !=
                        Arrival::Taken ||
                    !ParseDiscoveryRequest(buffer, arrived.size, &request)) {
                    continue;
                }
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(MANAGEMENT_PORT);
                to.sin_addr.s_addr = INADDR_BROADCAST;
                for (int i = 0; i < perRequest && m_sent < m_total && !m_stop; ++i) {
                    const auto n = static_cast<std::uint32_t>(m_sent);
                    const std::uint8_t mac[6] = {0x02,
                                                 0x46,
                                                 static_cast<std::uint8_t>(n >> 24),
                                                 static_cast<std::uint8_t>(n >> 16),
                                                 static_cast<std::uint8_t>(n >> 8),
                                                 static_cast<std::uint8_t>(n)};
                    std::uint8_t reply[512];
                    const int size = BuildDiscoveryReply(reply, sizeof(reply), request, mac,
                                                         "forged", "none", nullptr, 0);
                    if (size > 0 && SendDatagram(socket.Get(), &to, reply, size) == 0) ++m_sent;
                }
            }
        });
        if (!ready.get()) throw std::runtime_error("the forger can't listen");
    }
    ~Forger() {
        m_stop = true;
        m_thread.join();
    }
    int Sent() const { return m_sent; }

  private:
    int m_total;
    std::atomic<int> m_sent{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::vector<int> ParseCounts(const std::string& list) {
    std::vector<int> counts;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) counts.push_back(std::stoi(item));
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    // The window needs no screen: the offscreen platform runs every handler and paints in memory.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    std::vector<int> counts = {1000, 5000, 20000};
    int runs = 3;
    int consoleSeconds = 10;  // the window always scans for 10 seconds
    bool console = false;
    bool unforced = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        const bool hasValue = i + 1 < argc;
        if (flag == "--counts" && hasValue) {
            counts = ParseCounts(argv[++i]);
        } else if (flag == "--runs" && hasValue) {
            runs = std::atoi(argv[++i]);
        } else if (flag == "--seconds" && hasValue) {
            consoleSeconds = std::atoi(argv[++i]);
        } else if (flag == "--console") {
            console = true;
        } else if (flag == "--unforced") {
            unforced = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--counts N,N,...] [--runs R] [--console [--seconds S]] "
                         "[--unforced]\n",
                         argv[0]);
            return 2;
        }
    }
    const std::string why = LabUnavailableReason();
    if (!why.empty()) {
        std::fprintf(stderr, "scan_burst: %s\n", why.c_str());
        return 77;
    }
    std::printf("%s scan, %s receive buffer\n", console ? "console" : "window",
                unforced ? "an unprivileged" : "a forced 8 MiB");
    std::printf("%8s %4s %15s %8s %9s %9s %8s %7s %8s %8s %10s\n", "devices", "run", "found",
                "dropped", "fill_ms", "stall_ms", "cpu_ms", "scan_s", "peak_mb", "kept_ms",
                "kstall_ms");
    DeviceTableInit();
    // The window records each scan: into a store of the run's own, never the (root) user's.
    std::string scratch;
    if (std::getenv("VANTREL_STORE") == nullptr) {
        char folder[] = "/tmp/scan-burst-XXXXXX";
        if (mkdtemp(folder) != nullptr) {
            scratch = folder;
            setenv("VANTREL_STORE", (scratch + "/inventory.db").c_str(), 1);
        }
    }
    for (const int count : counts) {
        NetnsLab lab;
        const std::string host = lab.AddNamespace("host");
        const std::string devices = lab.AddNamespace("dev");
        lab.Link(host, "lan1", devices, "eth0");
        lab.Address(host, "lan1", "10.80.0.1/16");
        lab.Address(devices, "eth0", "10.80.255.254/16");
        // Past a /16's worth, the answers are a forged flood (console scans only): the replies
        // of ten requests, each with MACs never seen before.
        std::unique_ptr<Forger> forger;
        if (count > 60000) {
            forger = std::make_unique<Forger>(devices, count * runs, count / 10);
        } else if (count > 0) {
            const std::vector<std::string> simulator = {
                VANTREL_DEVSIM_PATH, "--count", std::to_string(count), "--first-ip",  "10.80.1.1",
                "--prefix",          "16",      "--assign-addresses",  "--interface", "eth0"};
            lab.Spawn(devices, simulator, "ready");
        }
        NetnsLab::Enter inHost(host);
        for (int run = 1; run <= runs; ++run) {
            if (unforced && !SetNetAdmin(false)) {
                std::fprintf(stderr, "scan_burst: can't drop CAP_NET_ADMIN\n");
                return 1;
            }
            const Outcome o = console ? ConsoleScan(consoleSeconds) : WindowScan(count > 0);
            if (unforced) SetNetAdmin(true);
            char stall[16] = "-";
            if (!console && count > 0) std::snprintf(stall, sizeof(stall), "%.1f", o.stallMs);
            char kept[16] = "-", keepStall[16] = "-";
            if (!console && o.keptMs > 0) {
                std::snprintf(kept, sizeof(kept), "%.1f", o.keptMs);
                std::snprintf(keepStall, sizeof(keepStall), "%.1f", o.keepStallMs);
            }
            std::printf("%8d %4d %7zu/%-7d %8llu %9.1f %9s %8.1f %7.2f %8.1f %8s %10s%s%s\n", count,
                        run, o.found, count, static_cast<unsigned long long>(o.dropped), o.fillMs,
                        stall, o.cpuMs, o.wallS, PeakMegabytes(), kept, keepStall,
                        o.error ? "  (scan error)" : "", o.full ? "  (list full, said so)" : "");
            std::fflush(stdout);
        }
    }
    if (!scratch.empty()) std::filesystem::remove_all(scratch);
    return 0;
}
