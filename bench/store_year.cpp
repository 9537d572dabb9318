// The store over a long history: hourly scans of 20,000 devices, 1 % of them (others each time)
// missing from each scan, on a realistic scope (two LANs and a block asked by unicast). What a
// scan costs to record and the inventory to read as the scans pile up, the file's size, and a
// prune of all but the last month; with KEEP_DAYS, a prune every 30 days of all but that many.
// Usage: store_year [SCANS [KEEP_DAYS [FOLDER]]]   (default 1,000 scans, no prune on the way; a
// new folder under /tmp, removed)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/store_measures.h"
#include "store/store.h"

namespace {

using vantrel::bench::Bytes;
using vantrel::bench::Clock;
using vantrel::bench::Ms;

// Sorts a copy, so the caller's order stays. An empty list gives 0; 50 values give index 25, the
// upper of the middle two.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const int scans = argc > 1 ? std::atoi(argv[1]) : 1000;
    char made[] = "/tmp/vantrel-store-year-XXXXXX";
    const int keepDays = argc > 2 ? std::atoi(argv[2]) : 0;
    // mkdtemp writes the new name into `made`, which is why that is an array and not a pointer to
    // a literal. It runs only when no folder is given, so a named folder leaves nothing stray in
    // /tmp.
    const std::string folder = argc > 3 ? argv[3] : mkdtemp(made);
    const std::string path = folder + "/inventory.db";
    constexpr int DEVICES = 20000, MISSING = DEVICES / 100;
    // 64 bits wide so that the products below are too: 1,000 scans make 3,600,000,000 ms, more
    // than a 32-bit int holds.
    constexpr std::int64_t HOUR_MS = 3600 * 1000;
    std::vector<vantrel::SeenDevice> fleet;
    for (int i = 0; i < DEVICES; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof(mac), "02:56:54:%02X:%02X:%02X", i >> 16, (i >> 8) & 255,
                      i & 255);
        const bool routed = i % 10 == 0;  // a tenth behind a router, asked by unicast
        const std::string address =
            routed ? "10.88." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1)
                   : "10.20." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1);
        fleet.push_back({mac, mac, address, "Device " + std::to_string(i), "VT-IO4",
                         routed ? "10.71.9.1" : "10.20.0.1"});
    }
    vantrel::ScanRecord scan;
    scan.program = "store_year";
    scan.user = "bench";
    scan.host = "bench";
    scan.interfaces = {"10.20.0.0/16", "192.168.1.0/24"};
    scan.targets = {"10.88.0.0/16"};
    scan.seconds = 10;
    // A fixed seed makes the same devices miss the same scans in every run, so runs can be
    // compared.
    std::mt19937 random(7);
    std::string problem;
    auto store = vantrel::OpenStore(path, &problem);
    if (!store) {
        std::fprintf(stderr, "no store: %s\n", problem.c_str());
        return 1;
    }
    // The history is laid in the past, an hour apart, and its last scan starts one hour before
    // now.
    const std::int64_t startMs = vantrel::NowMs() - scans * HOUR_MS;
    std::vector<double> recordMs;
    std::vector<vantrel::SeenDevice> seen;
    for (int s = 0; s < scans; ++s) {
        std::vector<bool> away(DEVICES, false);
        // The same device may be drawn twice, so at most 200 are missing, often a few less.
        for (int m = 0; m < MISSING; ++m) away[random() % DEVICES] = true;
        seen.clear();
        for (int i = 0; i < DEVICES; ++i) {
            if (!away[static_cast<std::size_t>(i)])
                seen.push_back(fleet[static_cast<std::size_t>(i)]);
        }
        scan.startedMs = startMs + s * HOUR_MS;
        scan.endedMs = scan.startedMs + 10000;
        const auto start = Clock::now();
        if (!store->RecordScan(scan, seen, &problem)) {
            std::fprintf(stderr, "not recorded: %s\n", problem.c_str());
            return 1;
        }
        recordMs.push_back(Ms(start));
        // 720 hourly scans are 30 days. The last condition waits until there are scans older than
        // the kept span: with KEEP_DAYS 90 (2,160 scans) the first prune comes at 2,880 scans, its
        // cut-off the start of scan 719, counted from 0.
        if (keepDays > 0 && (s + 1) % 720 == 0 && s + 1 > keepDays * 24) {
            const auto pruneStart = Clock::now();
            std::string done;
            if (!store->Prune(scan.startedMs - keepDays * 24 * HOUR_MS, &done, &problem)) {
                std::fprintf(stderr, "not pruned: %s\n", problem.c_str());
                return 1;
            }
            std::printf("prune at %d scans: %.0f ms (%s)\n", s + 1, Ms(pruneStart), done.c_str());
        }
        // Reports every 100 scans, or every 720 in runs of more than 2,000, and after the last
        // one: 8,760 scans give 12 reports and a final one.
        if ((s + 1) % (scans > 2000 ? 720 : 100) == 0 || s + 1 == scans) {
            // Early on there are fewer than 50 samples; the minimum keeps the range from starting
            // before the vector does.
            std::vector<double> last(recordMs.end() - std::min<std::ptrdiff_t>(50, s + 1),
                                     recordMs.end());
            const auto inventoryStart = Clock::now();
            const std::size_t listed = store->Inventory(&problem).size();
            const double inventoryMs = Ms(inventoryStart);
            std::printf(
                "after %5d scans: record median %.0f ms (last 50), max %.0f ms; "
                "inventory %.0f ms (%zu devices); %.1f MB\n",
                s + 1, Median(last), *std::max_element(last.begin(), last.end()), inventoryMs,
                listed, static_cast<double>(Bytes(path)) / 1e6);
            // A long run's progress then shows at once even when the output goes to a pipe or a
            // file.
            std::fflush(stdout);
        }
    }
    const auto lastStart = Clock::now();
    const std::size_t compared =
        store->LastScan(scan.interfaces, scan.targets, "", 0, &problem)->devices.size();
    std::printf("last scan of these networks: %.0f ms (%zu devices)\n", Ms(lastStart), compared);
    const auto historyStart = Clock::now();
    const std::size_t spans = store->History(fleet[12345].mac, true, &problem).spans.size();
    std::printf("history --mac: %.0f ms (%zu stretches)\n", Ms(historyStart), spans);
    const auto pruneStart = Clock::now();
    std::string done;
    // With 1,000 scans the cut-off is the start of scan 280, leaving 720. With fewer than 720 it
    // lies before the first scan, so none is older.
    if (!store->Prune(startMs + (scans - 720) * HOUR_MS, &done, &problem)) {
        std::fprintf(stderr, "not pruned: %s\n", problem.c_str());
        return 1;
    }
    std::printf("prune all but the last 30 days: %.0f ms (%s); %.1f MB\n", Ms(pruneStart),
                done.c_str(), static_cast<double>(Bytes(path)) / 1e6);
    store.reset();
    // Three arguments or more include a folder of the caller's, which is kept with its database.
    if (argc <= 3) fs::remove_all(folder);
    return 0;
}
