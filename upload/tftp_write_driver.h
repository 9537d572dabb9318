// Runs TFTP write sessions over one socket: the only place where the upload sends and receives.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "net/udp_endpoint.h"
#include "upload/tftp_write_session.h"

namespace vantrel {

/// The socket transfers leave from: on TFTP_CLIENT_PORT, or when that can't be bound (another
/// upload on this computer holds it) on a port the system picks, so that a second upload never
/// fails for the first one's port. `*port` gets the port bound (host order).
UdpSocket OpenTftpClientSocket(std::uint16_t* port);

/// Drives every session from Begin until it is done, the socket fails or `stopping` is set (the
/// sessions still running then end with UPLOAD_NETWORK_ERROR). A reply goes to the session that
/// owns its sender, whatever its size; a stray is dropped. `onProgress` gets the percent of the
/// slowest session that hasn't failed, each time it changes. With `spin`, a reply is first
/// awaited without sleeping, for a peer on the same machine. `onEnded`, when given, gets each
/// session's index the moment it finishes on its own (not the ones cut off at the end).
void DriveTftpWrites(SocketHandle socket, const std::vector<TftpWriteSession*>& sessions,
                     const std::atomic<bool>& stopping, bool spin,
                     const std::function<void(int percent)>& onProgress,
                     const std::function<void(std::size_t session)>& onEnded = {});

}  // namespace vantrel
