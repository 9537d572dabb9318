// What the store's benchmarks measure: milliseconds since a moment, and a file store's bytes.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>

namespace vantrel::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

/// The store's bytes on disk, its write-ahead log included.
inline long long Bytes(const std::string& path) {
    long long total = 0;
    for (const char* suffix : {"", "-wal"}) {
        struct stat status {};
        if (stat((path + suffix).c_str(), &status) == 0) total += status.st_size;
    }
    return total;
}

}  // namespace vantrel::bench
