// A lock on one of this host's UDP ports, shared by every process that could bind it: on Linux by
// the processes of one network namespace, on Windows by those of the computer.
#pragma once

#include <cstdint>

namespace vantrel {

/// Sockets that share a port by address reuse split what arrives for it: the newest takes the
/// unicast datagrams. Processes that listen on a port in turns take this lock first. The system
/// gives it back when its holder ends, however it ends.
class PortLock {
  public:
    explicit PortLock(std::uint16_t portHost) : m_port(portHost) {}
    ~PortLock() { Release(); }
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    /// Takes the lock without waiting; true when this object holds it (now or already). False
    /// while anyone else holds it, this process included.
    bool TryTake();
    void Release();

  private:
    std::uint16_t m_port;
    // An abstract Unix socket's descriptor on Linux, a named pipe's HANDLE on Windows.
    std::intptr_t m_held = -1;
};

}  // namespace vantrel
