// The store's write-ahead log while the window keeps its connection open for hours: 100
// unchanged scans of 20,000 devices, recorded by consoles (a connection each) and by the
// window's own connection, the log's size after each. On a real SQLite file.
// Usage: store_wal [FOLDER]   (default: a new folder under /tmp, removed at the end)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/store_devices.h"
#include "store/store.h"

namespace {

using Clock = std::chrono::steady_clock;

long long SizeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_size : 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool made = false;
    const std::string folder = vantrel::bench::BenchFolder(argc, argv, &made);
    const std::string path = folder + "/inventory.db";
    constexpr int DEVICES = 20000, SCANS = 100;
    const std::vector<vantrel::SeenDevice> devices = vantrel::bench::FleetDevices(DEVICES);
    vantrel::ScanRecord scan = vantrel::bench::FleetScan("store_wal");
    std::string problem;
    // The window: open before the first scan and to the end, asked a question now and then.
    auto window = vantrel::OpenStore(path, &problem);
    if (!window) {
        std::fprintf(stderr, "no store: %s\n", problem.c_str());
        return 1;
    }
    long long largest[2] = {0, 0};
    std::vector<double> recordMs[2];
    for (int s = 0; s < SCANS; ++s) {
        // The first half by consoles beside the window, the second by the window itself.
        const int who = s < SCANS / 2 ? 0 : 1;
        std::unique_ptr<vantrel::Store> console;
        if (who == 0) console = vantrel::OpenStore(path, &problem);
        vantrel::Store* store = who == 0 ? console.get() : window.get();
        scan.startedMs = scan.endedMs = vantrel::NowMs();
        const auto start = Clock::now();
        if (store == nullptr || !store->RecordScan(scan, devices, &problem)) {
            std::fprintf(stderr, "not recorded: %s\n", problem.c_str());
            return 1;
        }
        recordMs[who].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        console.reset();
        if (s % 10 == 0) window->LastScan(scan.interfaces, scan.targets, "", 0, &problem);
        largest[who] = std::max(largest[who], SizeOf(path + "-wal"));
        if (s % 10 == 9) {
            std::printf("after scan %3d: log %lld bytes, file %lld bytes\n", s + 1,
                        SizeOf(path + "-wal"), SizeOf(path));
        }
    }
    for (int who = 0; who < 2; ++who) {
        std::vector<double>& ms = recordMs[who];
        std::sort(ms.begin(), ms.end());
        std::printf(
            "%s: the log at most %lld bytes (%.2f MiB); a record median %.0f ms, max %.0f ms\n",
            who == 0 ? "50 scans by consoles, the window open"
                     : "50 scans by the window's own connection",
            largest[who], static_cast<double>(largest[who]) / 1048576.0, ms[ms.size() / 2],
            ms.back());
    }
    window.reset();
    std::printf("the window closed: log %lld bytes, file %lld bytes\n", SizeOf(path + "-wal"),
                SizeOf(path));
    if (made) std::filesystem::remove_all(folder);
    return 0;
}
