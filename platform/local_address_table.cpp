// The local address table as the engine reads it, with its test seam, on every platform.
#include <mutex>

#include "platform/local_addresses.h"

namespace vantrel {
namespace {
std::mutex g_sourceMutex;
std::function<int(std::vector<LocalAddressRow>*)> g_testSource;  // under g_sourceMutex
}  // namespace

int ReadLocalAddressTable(std::vector<LocalAddressRow>* rows) {
    rows->clear();
    {
        std::lock_guard lock(g_sourceMutex);
        if (g_testSource) return g_testSource(rows);
    }
    return ReadSystemLocalAddressTable(rows);
}

void SetLocalAddressTableForTesting(std::function<int(std::vector<LocalAddressRow>*)> source) {
    std::lock_guard lock(g_sourceMutex);
    g_testSource = std::move(source);
}

}  // namespace vantrel
