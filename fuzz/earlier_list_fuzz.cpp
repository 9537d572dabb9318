// libFuzzer target for reading back a device list exported earlier, CSV or JSON.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/device_table.h"
#include "net/address_text.h"
#include "ui/common/list_comparison.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<vantrel::EarlierDevice> devices;
    std::string error;
    if (!vantrel::ReadEarlierList(text, &devices, &error)) {
        // A refused list says why and holds nothing.
        if (error.empty() || !devices.empty()) std::abort();
        return 0;
    }
    for (const vantrel::EarlierDevice& device : devices) {
        std::uint32_t addressNet;
        // Every device read can be matched: a MAC in the one form, an address that parses.
        if (device.mac.size() != 17 || !vantrel::ParseDottedAddress(device.ip, &addressNet)) {
            std::abort();
        }
    }
    // Against an empty scan every device is missing, each once.
    const vantrel::DeviceTable table;
    const vantrel::DeviceComparison comparison = vantrel::CompareWithEarlier(table, devices);
    if (!comparison.changes.empty() || comparison.missing.size() > devices.size()) std::abort();
    return 0;
}
