// libFuzzer target for the MAC text rules of the dialogs and the console.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands/mac_text.h"
#include "net/address_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::uint8_t mac[6];
    std::memset(mac, 0xA5, sizeof(mac));
    const vantrel::MacTextResult result = vantrel::ParseMacText(text, mac);
    if (result != vantrel::MacTextResult::Ok) {
        // Refused text leaves the MAC as it was and names its fault.
        for (const std::uint8_t byte : mac) {
            if (byte != 0xA5) std::abort();
        }
        if (std::strlen(vantrel::MacTextError(result)) == 0) std::abort();
        return 0;
    }
    // What the list shows of an accepted MAC reads back to the same bytes.
    std::uint8_t again[6] = {};
    if (vantrel::ParseMacText(vantrel::MacText(mac), again) != vantrel::MacTextResult::Ok ||
        std::memcmp(mac, again, sizeof(mac)) != 0) {
        std::abort();
    }
    return 0;
}
