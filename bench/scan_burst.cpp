// Benchmark: a scan of one interface where N simulated devices answer every request at once.
// Reports how many were found and the time from the last worker's end to the last row printed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "netns_lab.h"
#include "ui/cli/console_scan.h"

using namespace vantrel;
using namespace vantrel::test;

int main(int argc, char** argv) {
    std::vector<int> counts = {1000, 5000};
    int seconds = 3;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--counts") {
            counts.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');)
                counts.push_back(std::stoi(item));
        } else if (flag == "--seconds") {
            seconds = std::atoi(argv[i + 1]);
        } else if (flag == "--runs") {
            runs = std::atoi(argv[i + 1]);
        }
    }
    const std::string why = LabUnavailableReason();
    if (!why.empty()) {
        std::fprintf(stderr, "scan_burst: %s\n", why.c_str());
        return 77;
    }
    std::printf("%8s %6s %12s %28s\n", "devices", "run", "found", "last done -> last row (ms)");
    for (const int count : counts) {
        NetnsLab lab;
        const std::string host = lab.AddNamespace("host");
        const std::string devices = lab.AddNamespace("dev");
        lab.Link(host, "lan1", devices, "eth0");
        lab.Address(host, "lan1", "10.80.0.1/16");
        lab.Address(devices, "eth0", "10.80.255.254/16");
        lab.Spawn(devices,
                  {VANTREL_DEVSIM_PATH, "--count", std::to_string(count), "--first-ip", "10.80.1.1",
                   "--prefix", "16", "--assign-addresses", "--interface", "eth0"},
                  "ready");
        NetnsLab::Enter inHost(host);
        for (int run = 1; run <= runs; ++run) {
            ConsoleScanTimings timings;
            ConsoleScanOptions options;
            options.seconds = seconds;
            options.timings = &timings;
            std::ofstream rows("/dev/null");
            std::ostringstream status;
            const int code = RunConsoleScan(options, rows, status);
            const double ms = std::chrono::duration<double, std::milli>(timings.lastRowPrinted -
                                                                        timings.lastScanDone)
                                  .count();
            std::printf("%8d %6d %6zu/%-5d %28.2f%s\n", count, run, timings.rows, count, ms,
                        code == 0 ? "" : "  (scan error)");
        }
    }
    return 0;
}
