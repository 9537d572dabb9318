// libFuzzer target for what the simulator reads from the network: discovery requests, reboot and
// set-address commands, and TFTP write requests with the file names it would store.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "net/management_packets.h"
#include "tools/devsim/device_packets.h"
#include "tools/devsim/tftp_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<std::uint8_t[]> packet(new std::uint8_t[size]);
    std::memcpy(packet.get(), data, size);
    const int length = static_cast<int>(size);

    vantrel::DiscoveryRequestInfo request;
    if (vantrel::ParseDiscoveryRequest(packet.get(), length, &request) &&
        size < static_cast<std::size_t>(vantrel::MANAGEMENT_HEADER_SIZE)) {
        std::abort();
    }
    vantrel::DeviceCommandInfo command;
    if (vantrel::ParseDeviceCommand(packet.get(), length, &command)) {
        if (size < static_cast<std::size_t>(vantrel::MANAGEMENT_HEADER_SIZE)) std::abort();
        if (command.command != vantrel::CMD_REBOOT && command.command != vantrel::CMD_SET_ADDRESS) {
            std::abort();
        }
    }
    vantrel::PeekCommand(packet.get(), length);

    std::string name, mode;
    if (vantrel::devsim::ParseWriteRequest(packet.get(), length, &name, &mode)) {
        if (name.size() + mode.size() + 4 > size) std::abort();
        if (vantrel::devsim::SafeStoredName(name)) {
            // A name that passes can't leave the device's folder or hide in it.
            if (name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
                name[0] == '.') {
                std::abort();
            }
            for (const char c : name) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
            }
        }
    }
    return 0;
}
