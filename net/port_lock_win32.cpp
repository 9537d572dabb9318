// The port lock on Windows: the first instance of a named pipe, which exists while its handle is
// open and is closed by the system with its process.
#include <windows.h>

#include <cstdio>

#include "net/port_lock.h"

namespace vantrel {

bool PortLock::TryTake() {
    if (m_held != -1) return true;
    char name[64];
    std::snprintf(name, sizeof(name), "\\\\.\\pipe\\vantrel-udp-port-%u",
                  static_cast<unsigned>(m_port));
    // FILE_FLAG_FIRST_PIPE_INSTANCE fails while any process holds the name.
    const HANDLE pipe =
        CreateNamedPipeA(name, PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return false;
    m_held = reinterpret_cast<std::intptr_t>(pipe);
    return true;
}

void PortLock::Release() {
    if (m_held == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(m_held));
    m_held = -1;
}

}  // namespace vantrel
