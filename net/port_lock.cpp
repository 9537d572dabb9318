// The port lock on Linux: a name in the abstract Unix socket namespace, which belongs to the
// network namespace as the ports do, and which the kernel frees with the last descriptor.
#include "net/port_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace vantrel {

bool PortLock::TryTake() {
    if (m_held >= 0) return true;
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading zero byte: no file, nothing left behind by a holder that was killed.
    const int length = std::snprintf(address.sun_path + 1, sizeof(address.sun_path) - 1,
                                     "vantrel-udp-port-%u", static_cast<unsigned>(m_port));
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        close(s);
        return false;
    }
    m_held = s;
    return true;
}

void PortLock::Release() {
    if (m_held < 0) return;
    close(static_cast<int>(m_held));
    m_held = -1;
}

}  // namespace vantrel
