// The reboot command, sent and forgotten: by MAC as a broadcast, or by IP to one device.
#pragma once

#include <cstdint>

namespace vantrel {

class RebootSender {
  public:
    /// Broadcasts the command on every interface a scan would use; 0 when it left on at least
    /// one, -1 otherwise (also for a null MAC).
    int RebootByMac(const std::uint8_t* mac);
    /// Sends the command to `deviceNet` port 17784 from `localNet` (0: any); 0 or -1.
    int RebootByIp(std::uint32_t localNet, std::uint32_t deviceNet);
};

}  // namespace vantrel
