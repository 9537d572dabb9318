// The store at fleet size: recording a scan of 20,000 devices, the growth over 100 unchanged
// scans, and the answers of the inventory, a history and the last scan, on a real SQLite file.
// Usage: store_fleet [FOLDER]   (default: a new folder under /tmp, removed at the end)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/store_devices.h"
#include "bench/store_measures.h"
#include "store/store.h"

namespace {

using vantrel::bench::Bytes;
using vantrel::bench::Clock;
using vantrel::bench::Ms;

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // Set by BenchFolder: true only when no folder was named, and so the one case in which the end
    // of main removes it.
    bool made = false;
    const std::string folder = vantrel::bench::BenchFolder(argc, argv, &made);
    const std::string path = folder + "/inventory.db";
    constexpr int DEVICES = 20000, SCANS = 100;
    // Built once and recorded unchanged by every scan, so the file's growth after the first scan
    // is what a scan without news costs.
    const std::vector<vantrel::SeenDevice> devices = vantrel::bench::FleetDevices(DEVICES);
    vantrel::ScanRecord scan = vantrel::bench::FleetScan("store_fleet");
    std::string problem;
    std::vector<double> recordMs;
    long long firstBytes = 0;
    for (int s = 0; s < SCANS; ++s) {
        // Each scan opens the store as a console command does.
        auto store = vantrel::OpenStore(path, &problem);
        if (!store) {
            std::fprintf(stderr, "no store: %s\n", problem.c_str());
            return 1;
        }
        scan.startedMs = scan.endedMs = vantrel::NowMs();
        const auto start = Clock::now();
        if (!store->RecordScan(scan, devices, &problem)) {
            std::fprintf(stderr, "not recorded: %s\n", problem.c_str());
            return 1;
        }
        recordMs.push_back(Ms(start));
        // Closing the last connection normally makes SQLite fold its write-ahead log into the main
        // file. Both sizes are therefore taken in the same state; with the store open, pages could
        // be counted in the log and in the file.
        store.reset();
        if (s == 0) firstBytes = Bytes(path);
    }
    const long long lastBytes = Bytes(path);
    // The first scan inserts the whole fleet and would distort the figures, so it is reported
    // apart. The other 99 give the median at index 49.
    std::vector<double> later(recordMs.begin() + 1, recordMs.end());
    std::sort(later.begin(), later.end());
    std::printf(
        "record 20,000 devices: first scan %.0f ms, later scans median %.0f ms, max %.0f ms\n",
        recordMs.front(), later[later.size() / 2], later.back());
    std::printf("size: after the first scan %lld bytes, after %d scans %lld bytes (+%lld)\n",
                firstBytes, SCANS, lastBytes, lastBytes - firstBytes);

    auto store = vantrel::OpenStore(path, &problem);
    // Runs a query five times on the one open connection and drops its answer. Later runs may find
    // their pages cached, so the maximum is printed beside the median (index 2).
    const auto time = [](const char* what, auto&& query) {
        std::vector<double> runs;
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            query();
            runs.push_back(Ms(start));
        }
        std::sort(runs.begin(), runs.end());
        std::printf("%s: median %.1f ms, max %.1f ms\n", what, runs[runs.size() / 2], runs.back());
    };
    time("inventory (20,000 devices)", [&] { return store->Inventory(&problem).size(); });
    // Device 12345 is 02:56:54:00:30:39 at 10.0.49.96. The flag tells History whether it is given
    // a MAC (true) or an address (false).
    time("history --mac", [&] { return store->History(devices[12345].mac, true, &problem); });
    time("history --ip", [&] { return store->History(devices[12345].address, false, &problem); });
    // The arrow needs a scan to be found: `scan` still holds the interfaces and targets of those
    // recorded above.
    time("last scan of the same networks", [&] {
        return store->LastScan(scan.interfaces, scan.targets, "", 0, &problem)->devices.size();
    });
    time("journal", [&] { return store->Journal(0, &problem).size(); });
    store.reset();
    if (made) fs::remove_all(folder);
    return 0;
}
