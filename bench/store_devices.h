// What the store benchmarks share: their folder, the fleet they record and its scan.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "store/store.h"

namespace vantrel::bench {

/// The folder named by the first argument, else a new one under /tmp (`*made` then true: the
/// benchmark removes it at its end).
inline std::string BenchFolder(int argc, char** argv, bool* made) {
    *made = argc <= 1;
    if (!*made) return argv[1];
    char name[] = "/tmp/vantrel-store-bench-XXXXXX";
    return mkdtemp(name) ? std::string(name) : std::string("/tmp");
}

/// The scan of the fleet's network, by `program`.
inline ScanRecord FleetScan(const char* program) {
    ScanRecord scan;
    scan.program = program;
    scan.user = scan.host = "bench";
    scan.interfaces = {"10.0.0.0/8"};
    scan.seconds = 10;
    return scan;
}

inline std::vector<SeenDevice> FleetDevices(int count) {
    std::vector<SeenDevice> devices;
    for (int i = 0; i < count; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof(mac), "02:56:54:%02X:%02X:%02X", (i >> 16) & 255, (i >> 8) & 255,
                      i & 255);
        const std::string address = "10." + std::to_string(i / 250 / 250) + "." +
                                    std::to_string(i / 250 % 250) + "." +
                                    std::to_string(i % 250 + 1);
        devices.push_back({mac, mac, address, "Device " + std::to_string(i), "VT-IO4", "10.0.0.1"});
    }
    return devices;
}

}  // namespace vantrel::bench
