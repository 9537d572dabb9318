// libFuzzer target for the scan's target texts of the console and the window.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "ui/common/scan_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One line of the window's dialog: the texts as the console would get them.
    const std::vector<std::string> texts =
        vantrel::SplitTargetLine(std::string(reinterpret_cast<const char*>(data), size));
    const std::vector<vantrel::LocalNetwork> local = {{htonl(0xC0A84701), htonl(0xFFFFFF00)}};
    std::vector<std::uint32_t> addresses;
    std::string error;
    if (!vantrel::ParseScanTargets(texts, local, &addresses, &error)) {
        if (error.empty() || !addresses.empty()) std::abort();
        return 0;
    }
    if (addresses.size() > texts.size() * vantrel::MAX_TARGET_ADDRESSES) std::abort();
    std::unordered_set<std::uint32_t> seen;
    for (const std::uint32_t net : addresses) {
        const std::uint32_t host = ntohl(net);
        // Never an address a request must not go to, never one asked twice.
        if (host == 0xFFFFFFFFu || host == 0xC0A847FFu || (host >> 24) == 0 ||
            (host >> 24) == 127 || (host >> 28) == 0xE || !seen.insert(host).second) {
            std::abort();
        }
    }
    return 0;
}
