// libFuzzer target for the simulator's device file: any text ends in devices or a ConfigError.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/devsim/device_simulator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto devices = vantrel::devsim::ParseDeviceConfig(text, "fuzz.json");
        vantrel::devsim::CheckDevices(devices);
        for (const auto& device : devices) {
            if (device.prefixLength < 1 || device.prefixLength > 32) std::abort();
        }
    } catch (const vantrel::devsim::ConfigError&) {
    }
    return 0;
}
