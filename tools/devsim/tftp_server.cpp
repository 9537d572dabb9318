// The simulated devices' TFTP write server (RFC 1350 octet-mode writes, options per device).
#include "tools/devsim/tftp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "net/address_text.h"
#include "net/byte_reader.h"
#include "upload/tftp_packets.h"

namespace vantrel::devsim {
namespace {

// Takes TFTP writes for many simulated devices over listening sockets shared per interface and
// port. Serve drives the work: it sends acknowledgements that came due, reads the listeners, then
// the transfers' own sockets, and last ends idle transfers. A write request becomes a Transfer
// with a part file; its DATA blocks are written in order and acknowledged, and Finish renames the
// part to its final name or deletes it. m_transfers is addressed by index, so erasing one shifts
// those behind it. Open comes before Serve, and AppendSockets and NextDueMillis tell a caller what
// to wait for.
constexpr const char* PROGRAM = "vantrel-devsim";
constexpr int MAX_NAME_BYTES = 255;
// One byte more than the largest block granted: a larger datagram is seen as too large.
constexpr int RECEIVE_BUFFER_SIZE = 4 + TFTP_SIM_MAX_BLKSIZE + 1;
// Bounds the datagrams read from one socket in one Serve call, so a busy client can't keep the
// other transfers waiting. What is left stays queued in the socket for the next call.
constexpr int MAX_READS_PER_WAKE = 256;
// All bits are set, so the value is the same in network and host byte order.
constexpr std::uint32_t LIMITED_BROADCAST_NET = 0xFFFFFFFFu;

// The other opcodes are the upload client's; it never sends a read request.
constexpr std::uint16_t OP_RRQ = 1;

constexpr int ERR_NOT_DEFINED = 0;
constexpr int ERR_ACCESS_VIOLATION = 2;
constexpr int ERR_DISK_FULL = 3;
constexpr int ERR_ILLEGAL_OPERATION = 4;
constexpr int ERR_UNKNOWN_TID = 5;
constexpr int ERR_OPTIONS_REFUSED = 8;

// TFTP numbers are big-endian: the bytes 0x01 0x02 give 258. The caller makes sure two bytes are
// there.
std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Keeps the low 16 bits, which is how a long block count wraps on the wire: 65537 (0x10001) is
// written as 0x00 0x01, block 1.
void Write16(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

std::string PeerText(const sockaddr_in& peer) {
    return DottedAddress(peer.sin_addr.s_addr) + ":" + std::to_string(ntohs(peer.sin_port));
}

// The peer chose these bytes: the log shows them, never obeys them.
std::string Printable(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        // Quotes and backslashes are escaped along with control and non-ASCII bytes, so the quoted
        // text stays on one log line and can't be confused with an escape. A newline becomes \x0A.
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return "\"" + out + "\"";
}

// The port counts as much as the address: TFTP tells transfers apart by their ports, so two writes
// from one host are two peers. Both sides are in network byte order.
bool SamePeer(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

bool EqualsNoCase(const std::string& a, const char* b) {
    // The sizes are compared first, which keeps std::equal from reading past the end of b.
    return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A positive decimal number within `limit`, or -1.
long long OptionValue(const std::string& text, long long limit) {
    // Eighteen digits always fit a signed 64-bit value, so the loop can't overflow. "1428" builds
    // up as 1, 14, 142, 1428; "1428x", "-1" and an empty text give -1.
    if (text.empty() || text.size() > 18) return -1;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value <= limit ? value : -1;
}

}  // namespace

// Matches the exact lower-case words and leaves *support as it was for any other text.
bool ParseTftpOptionSupport(const std::string& text, TftpOptionSupport* support) {
    static const std::pair<const char*, TftpOptionSupport> NAMES[] = {
        {"none", TftpOptionSupport::None},
        {"blksize", TftpOptionSupport::Blksize},
        {"windowsize", TftpOptionSupport::Windowsize},
        {"error", TftpOptionSupport::Refuse},
    };
    for (const auto& [name, value] : NAMES) {
        if (text == name) {
            *support = value;
            return true;
        }
    }
    return false;
}

// Both outputs are assigned even when the result is false, so they mean nothing until the result
// has been checked. Options after the mode are not looked at here; StartTransfer reads them in a
// second pass.
bool ParseWriteRequest(const std::uint8_t* packet, int size, std::string* name, std::string* mode) {
    ByteReader in(packet, size);
    in.Skip(2);  // the opcode, judged by the caller
    *name = in.CString();
    *mode = in.CString();
    return !in.Failed();
}

// Decides whether a peer's name may become a file name inside the device's folder. Refusing '/'
// keeps it to one path component, and refusing a leading dot also keeps it clear of the .part-
// files. "fw-1.2.bin" passes, while "a..b" and "../x" don't.
bool SafeStoredName(const std::string& name) {
    if (name.empty() || name.size() > static_cast<std::size_t>(MAX_NAME_BYTES)) return false;
    if (name[0] == '.' || name.find("..") != std::string::npos) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Compared as unsigned: with a signed char, bytes from 0x80 up would be negative and be
        // taken for control characters.
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || u < 0x20 || u == 0x7F;
    });
}

TftpServer::TftpServer(std::string directory, std::vector<TftpDevice> devices, bool verbose)
    : m_directory(std::move(directory)), m_devices(std::move(devices)), m_verbose(verbose) {}

TftpServer::~TftpServer() { Close(); }

// deviceInterface runs parallel to m_devices and holds indices into interfaceNames. On failure the
// listeners opened so far stay in m_listeners until Close.
bool TftpServer::Open(const std::vector<std::string>& interfaceNames,
                      const std::vector<std::size_t>& deviceInterface, std::string* error) {
    struct stat folder {};
    if (stat(m_directory.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        *error = "--tftp-dir " + m_directory + ": not a folder";
        return false;
    }
    // The set folds devices that share an interface and port into one socket: three devices on
    // interface 0 with port 69 and a fourth with port 6969 need two listeners.
    std::set<std::pair<std::size_t, std::uint16_t>> wanted;
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        wanted.emplace(deviceInterface[i], m_devices[i].behaviour.port);
    }
    for (const auto& [interface, port] : wanted) {
        const std::string& name = interfaceNames[interface];
        UdpSocket socket(OpenInterfaceSocket(name.c_str(), port));
        if (!socket) {
            *error = "can't take TFTP on " + name + " port " + std::to_string(port) + ": " +
                     std::strerror(LastSocketError());
            return false;
        }
        m_listeners.push_back(Listener{name, port, std::move(socket)});
    }
    return true;
}

// Transfers go before the listeners because they refer to them by index. Unfinished uploads lose
// their part files here. A second call finds both lists empty and does nothing.
void TftpServer::Close() {
    while (!m_transfers.empty()) Finish(m_transfers.size() - 1, false, "the simulator stops");
    m_listeners.clear();
}

void TftpServer::AppendSockets(std::vector<SocketHandle>* sockets) const {
    for (const Listener& listener : m_listeners) sockets->push_back(listener.socket.Get());
    for (const Transfer& transfer : m_transfers) {
        // A transfer without a socket of its own uses the listener's, which is already in the
        // list; adding it again would have it waited on twice.
        if (transfer.socket != m_listeners[transfer.listener].socket.Get()) {
            sockets->push_back(transfer.socket);
        }
    }
}

std::vector<std::string> TftpServer::Summary() const {
    std::vector<std::string> lines;
    for (const Listener& listener : m_listeners) {
        lines.push_back("TFTP writes on " + listener.ifName + " port " +
                        std::to_string(listener.port) + " into " + m_directory);
    }
    return lines;
}

// Returns -1 when no acknowledgement is waiting, otherwise the earliest due time: with 500, -1 and
// 300 the result is 300.
std::int64_t TftpServer::NextDueMillis() const {
    std::int64_t next = -1;
    for (const Transfer& transfer : m_transfers) {
        if (transfer.ackDueMillis >= 0 && (next < 0 || transfer.ackDueMillis < next)) {
            next = transfer.ackDueMillis;
        }
    }
    return next;
}

void TftpServer::SendDueAcks(std::int64_t nowMillis) {
    // Goes backwards because Finish erases entry t: the entries that shift down have been handled
    // already.
    for (std::size_t t = m_transfers.size(); t-- > 0;) {
        Transfer& transfer = m_transfers[t];
        if (transfer.ackDueMillis < 0 || nowMillis < transfer.ackDueMillis) continue;
        // Cleared before sending, since ServeTransfer takes no further DATA for this transfer
        // while a due time is set.
        transfer.ackDueMillis = -1;
        Acknowledge(transfer, transfer.dueBlock);
        // The final acknowledgement was held back by the write delay, so the file is stored here
        // and not in ServeTransfer. The transfer reference is dead after this call.
        if (transfer.lastBlockDue) Finish(t, true, "");
    }
}

void TftpServer::Serve(std::int64_t nowMillis) {
    // Runs before the sockets are read, so that a transfer whose write delay is over takes the
    // blocks waiting in its socket instead of dropping them.
    SendDueAcks(nowMillis);
    std::uint8_t buffer[RECEIVE_BUFFER_SIZE];
    for (std::size_t l = 0; l < m_listeners.size(); ++l) {
        for (int n = 0; n < MAX_READS_PER_WAKE; ++n) {
            ArrivedDatagram arrived{};
            if (ReadArrivedDatagram(m_listeners[l].socket.Get(), buffer, sizeof(buffer),
                                    &arrived) != Arrival::Taken) {
                break;
            }
            // Larger than even the spare byte allows for: the buffer doesn't hold all of it, so it
            // is dropped without an answer.
            if (arrived.size > static_cast<int>(sizeof(buffer))) continue;
            ServeListener(l, buffer, arrived.size, arrived, nowMillis);
        }
    }
    // Transfers may end (and be erased) while they are served: walk by index, newest first.
    for (std::size_t t = m_transfers.size(); t-- > 0;) {
        if (t >= m_transfers.size()) continue;
        // This transfer shares the listener's socket, and its packets were handed over by
        // ServeListener in the loop above.
        if (m_transfers[t].socket == m_listeners[m_transfers[t].listener].socket.Get()) continue;
        for (int n = 0; n < MAX_READS_PER_WAKE && t < m_transfers.size(); ++n) {
            ArrivedDatagram arrived{};
            if (ReadArrivedDatagram(m_transfers[t].socket, buffer, sizeof(buffer), &arrived) !=
                Arrival::Taken) {
                break;
            }
            if (arrived.size > static_cast<int>(sizeof(buffer))) continue;
            if (!SamePeer(arrived.source, m_transfers[t].peer)) {
                // RFC 1350: a packet from a stranger gets an error and leaves the transfer alone.
                SendError(m_transfers[t].socket, 0, arrived.source, ERR_UNKNOWN_TID,
                          "Unknown transfer ID.");
                continue;
            }
            const std::size_t before = m_transfers.size();
            ServeTransfer(t, buffer, arrived.size, nowMillis);
            // A changed count means the transfer ended and index t now holds another one or
            // nothing. Whatever moved into t came from a higher index and has had its turn.
            if (m_transfers.size() != before) break;
        }
    }
    // Done after reading, so that a packet already queued counts as a sign of life. A silent
    // transfer doesn't renew lastMillis and ends here as well.
    for (std::size_t t = m_transfers.size(); t-- > 0;) {
        if (nowMillis - m_transfers[t].lastMillis >= TFTP_IDLE_MILLIS) {
            Finish(t, false, "nothing heard for " + std::to_string(TFTP_IDLE_MILLIS / 1000) + " s");
        }
    }
}

void TftpServer::ServeListener(std::size_t listener, const std::uint8_t* packet, int size,
                               const ArrivedDatagram& arrived, std::int64_t nowMillis) {
    if (size < 2) return;
    const std::uint32_t toNet = arrived.destinationNet;
    // A write has to name one device; a broadcast would otherwise be a request to every device at
    // once.
    if (toNet == LIMITED_BROADCAST_NET || toNet == 0) return;
    // With samePort the transfer's packets come here too.
    for (std::size_t t = 0; t < m_transfers.size(); ++t) {
        const Transfer& transfer = m_transfers[t];
        // Write requests are left out of the match so that a repeated or new one from the same
        // peer reaches StartTransfer, which decides between answering again and starting over.
        if (transfer.listener == listener && transfer.deviceNet == toNet &&
            SamePeer(transfer.peer, arrived.source) && Read16(packet) != TFTP_OPCODE_WRQ) {
            ServeTransfer(t, packet, size, nowMillis);
            return;
        }
    }
    std::size_t device = m_devices.size();
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        // The address is read anew for each datagram, so a device that has moved is found under
        // its current address. Running transfers keep the address they began with in deviceNet.
        if (*m_devices[i].addressNet == toNet &&
            m_devices[i].behaviour.port == m_listeners[listener].port) {
            device = i;
            break;
        }
    }
    // No device has this address on this port, so nothing answers, just as with an absent host.
    if (device == m_devices.size()) return;
    const SocketHandle socket = m_listeners[listener].socket.Get();
    switch (Read16(packet)) {
        case TFTP_OPCODE_WRQ:
            StartTransfer(listener, device, packet, size, arrived, nowMillis);
            break;
        case OP_RRQ:
            SendError(socket, toNet, arrived.source, ERR_ACCESS_VIOLATION,
                      "This device only takes writes.");
            break;
        case TFTP_OPCODE_DATA:
        case TFTP_OPCODE_ACK:
            // DATA or ACK that belongs to no open transfer, for instance a block arriving after
            // its transfer ended, gets an error so that the client stops sending.
            SendError(socket, toNet, arrived.source, ERR_UNKNOWN_TID, "Unknown transfer ID.");
            break;
        default:
            break;
    }
}

// Checks the request in steps, then creates the folder, part file and socket, and answers with
// block 0. Every refusal returns before the transfer enters m_transfers, so whatever was created
// up to that point has to be undone on the spot. Refusals leave from the listening socket with the
// device's address as source.
void TftpServer::StartTransfer(std::size_t listener, std::size_t device, const std::uint8_t* packet,
                               int size, const ArrivedDatagram& arrived, std::int64_t nowMillis) {
    const SocketHandle listenSocket = m_listeners[listener].socket.Get();
    const std::uint32_t deviceNet = arrived.destinationNet;
    const TftpBehaviour& behaviour = m_devices[device].behaviour;
    const std::string from = DottedAddress(deviceNet) + ": write from " + PeerText(arrived.source);
    auto title = [&](const std::string& name) {
        return DottedAddress(deviceNet) + ": write of " + Printable(name) + " from " +
               PeerText(arrived.source);
    };
    std::string name, mode;
    if (!ParseWriteRequest(packet, size, &name, &mode)) {
        std::fprintf(stderr, "%s: tftp: %s refused: malformed request\n", PROGRAM, from.c_str());
        SendError(listenSocket, deviceNet, arrived.source, ERR_ILLEGAL_OPERATION,
                  "Malformed request.");
        return;
    }
    // A client that lost our first answer asks again: it gets the same transfer, not a second.
    for (std::size_t t = 0; t < m_transfers.size(); ++t) {
        Transfer& old = m_transfers[t];
        if (old.deviceNet != deviceNet || !SamePeer(old.peer, arrived.source)) continue;
        // Holds while no block has arrived, so it also covers a first answer lost through dropAck
        // 0: the first acknowledgement is dropped, the client asks again and gets one. The options
        // of the repeated request are not read again.
        if (old.received == 0 && old.name == name && !old.silent) {
            Acknowledge(old, 0);
            old.lastMillis = nowMillis;
            return;
        }
        // A new name, or a request after data has come, replaces the old transfer. This keeps at
        // most one transfer per device address and peer, which is why the loop can stop here.
        Finish(t, false, "the client started another write");
        break;
    }
    if (!EqualsNoCase(mode, "octet")) {
        std::fprintf(stderr, "%s: tftp: %s refused: mode %s\n", PROGRAM, title(name).c_str(),
                     Printable(mode).c_str());
        SendError(listenSocket, deviceNet, arrived.source, ERR_ILLEGAL_OPERATION,
                  "Only octet mode is taken.");
        // The checks from here on come after the lookup of an existing transfer, so a refused
        // request from the same peer has already ended the previous write.
        return;
    }
    // The options after the mode: pairs of strings, read only as far as they are whole.
    std::vector<std::pair<std::string, std::string>> options;
    {
        ByteReader in(packet, size);
        in.Skip(2);
        in.CString();
        in.CString();
        while (!in.Failed() && in.Remaining() > 0) {
            std::string option = in.CString();
            std::string value = in.CString();
            // A name without a whole value ends the reading; the pairs before it still count.
            if (in.Failed()) break;
            options.emplace_back(std::move(option), std::move(value));
        }
    }
    if (!options.empty() && behaviour.options == TftpOptionSupport::Refuse) {
        std::fprintf(stderr, "%s: tftp: %s refused: options, as configured\n", PROGRAM,
                     title(name).c_str());
        SendError(listenSocket, deviceNet, arrived.source, ERR_OPTIONS_REFUSED, "Options refused.");
        return;
    }
    if (!SafeStoredName(name)) {
        std::fprintf(stderr, "%s: tftp: %s refused: not a plain file name\n", PROGRAM,
                     title(name).c_str());
        SendError(listenSocket, deviceNet, arrived.source, ERR_ACCESS_VIOLATION,
                  "Not a plain file name.");
        return;
    }
    // ServeTransfer compares errorAt with block numbers from 1 up, so an error for block 0, the
    // request itself, has to be given here.
    if (behaviour.errorAt == 0) {
        std::fprintf(stderr, "%s: tftp: %s answered with an ERROR packet as configured\n", PROGRAM,
                     title(name).c_str());
        SendError(listenSocket, deviceNet, arrived.source, ERR_DISK_FULL,
                  "Disk full or allocation exceeded.");
        return;
    }

    // A flood of requests from new ports would otherwise open a socket and a part file for each
    // until the process runs out of both, and past the waited sockets' limit nothing is heard.
    const auto forDevice = static_cast<std::size_t>(
        std::count_if(m_transfers.begin(), m_transfers.end(),
                      [&](const Transfer& t) { return t.device == device; }));
    // Both limits are checked before anything is created. Silent transfers hold their place too,
    // until they time out or their client starts another write.
    if (forDevice >= TFTP_MAX_TRANSFERS_PER_DEVICE ||
        m_transfers.size() >= TFTP_MAX_OPEN_TRANSFERS) {
        std::fprintf(stderr, "%s: tftp: %s refused: too many open transfers\n", PROGRAM,
                     title(name).c_str());
        SendError(listenSocket, deviceNet, arrived.source, ERR_NOT_DEFINED, "Too many transfers.");
        return;
    }

    const std::string folder = m_directory + "/" + DottedAddress(deviceNet);
    struct stat made {};
    // An existing folder is the normal case from the device's second upload on. EEXIST also comes
    // back for a file or a link of that name, which the next check sorts out.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "%s: tftp: %s: can't make %s: %s\n", PROGRAM, title(name).c_str(),
                     folder.c_str(), std::strerror(errno));
        SendError(listenSocket, deviceNet, arrived.source, ERR_ACCESS_VIOLATION,
                  "Can't store the file.");
        return;
    }
    // A device folder that is a link would store a peer's file wherever the link points.
    if (lstat(folder.c_str(), &made) != 0 || !S_ISDIR(made.st_mode)) {
        std::fprintf(stderr, "%s: tftp: %s: %s is not a folder of its own (a link?)\n", PROGRAM,
                     title(name).c_str(), folder.c_str());
        SendError(listenSocket, deviceNet, arrived.source, ERR_ACCESS_VIOLATION,
                  "Can't store the file.");
        return;
    }
    Transfer transfer{};
    transfer.device = device;
    transfer.deviceNet = deviceNet;
    transfer.peer = arrived.source;
    transfer.listener = listener;
    transfer.name = name;
    transfer.storedPath = folder + "/" + name;
    // The leading dot keeps parts out of the names a peer may ask for.
    transfer.partPath =
        folder + "/.part-" + std::to_string(getpid()) + "-" + std::to_string(++m_partCounter);
    transfer.fd =
        open(transfer.partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (transfer.fd < 0) {
        std::fprintf(stderr, "%s: tftp: %s: can't create %s: %s\n", PROGRAM, title(name).c_str(),
                     transfer.partPath.c_str(), std::strerror(errno));
        SendError(listenSocket, deviceNet, arrived.source, ERR_ACCESS_VIOLATION,
                  "Can't store the file.");
        return;
    }
    if (behaviour.samePort) {
        transfer.socket = listenSocket;
    } else {
        // Port 0 lets the system pick a free port, which the client learns from the source of the
        // first answer. Bound to the device's address, the socket sends from it without further
        // help.
        transfer.ownSocket.Reset(OpenUdpSocket(deviceNet, 0));
        transfer.socket = transfer.ownSocket.Get();
        if (!transfer.ownSocket) {
            std::fprintf(stderr, "%s: tftp: %s: no transfer socket: %s\n", PROGRAM,
                         title(name).c_str(), std::strerror(LastSocketError()));
            // Finish can't clean up here, because the transfer is not in m_transfers yet.
            close(transfer.fd);
            unlink(transfer.partPath.c_str());
            SendError(listenSocket, deviceNet, arrived.source, ERR_NOT_DEFINED, "Out of sockets.");
            return;
        }
    }
    if (behaviour.options == TftpOptionSupport::Blksize ||
        behaviour.options == TftpOptionSupport::Windowsize) {
        // RFC 2347: what the server grants goes back in an OACK, at most what was asked; what it
        // doesn't know or can't read is left out.
        for (const auto& [option, value] : options) {
            std::string granted;
            if (EqualsNoCase(option, "blksize")) {
                const long long asked = OptionValue(value, TFTP_MAX_BLKSIZE);
                // Covers the -1 for an unreadable value too. The option is then missing from the
                // OACK, and blocks keep their default size.
                if (asked < TFTP_MIN_BLKSIZE) continue;
                transfer.blockSize =
                    static_cast<int>(std::min<long long>(asked, TFTP_SIM_MAX_BLKSIZE));
                // The granted size is sent back, not the one asked for. The client has to follow
                // it, because ServeTransfer takes a shorter block as the end of the file.
                granted = std::to_string(transfer.blockSize);
            } else if (EqualsNoCase(option, "windowsize") &&
                       behaviour.options == TftpOptionSupport::Windowsize) {
                const long long asked = OptionValue(value, TFTP_MAX_WINDOWSIZE);
                if (asked < TFTP_MIN_WINDOWSIZE) continue;
                transfer.windowSize =
                    static_cast<int>(std::min<long long>(asked, TFTP_SIM_MAX_WINDOWSIZE));
                granted = std::to_string(transfer.windowSize);
            } else if (EqualsNoCase(option, "tsize")) {
                // A size of 0 is accepted and echoed like any other; the value isn't compared with
                // the bytes that arrive.
                if (OptionValue(value, 1LL << 50) < 0) continue;
                granted = value;
            } else {
                continue;
            }
            // Name and value are each ended by a zero byte, with the name spelled as the client
            // sent it. A granted "blksize" of 1024 adds "blksize", 0, "1024", 0.
            transfer.oack.insert(transfer.oack.end(), option.begin(), option.end());
            transfer.oack.push_back(0);
            transfer.oack.insert(transfer.oack.end(), granted.begin(), granted.end());
            transfer.oack.push_back(0);
        }
        // With nothing granted the list stays empty, and Acknowledge falls back to a plain ACK of
        // block 0.
        if (!transfer.oack.empty()) {
            const std::uint8_t opcode[2] = {0, static_cast<std::uint8_t>(TFTP_OPCODE_OACK)};
            transfer.oack.insert(transfer.oack.begin(), opcode, opcode + 2);
        }
    }
    transfer.startMillis = nowMillis;
    transfer.lastMillis = nowMillis;
    sockaddr_in local{};
    socklen_t localSize = sizeof(local);
    // The port was chosen by the system, so it has to be asked for before it can be logged.
    getsockname(transfer.socket, reinterpret_cast<sockaddr*>(&local), &localSize);
    std::fprintf(stderr, "%s: tftp: %s started, transfer port %u, blocks of %d, window %d\n",
                 PROGRAM, title(name).c_str(), ntohs(local.sin_port), transfer.blockSize,
                 transfer.windowSize);
    // transfer is moved from here; the acknowledgement has to work on the stored entry so that its
    // acknowledged and dropUsed fields are kept.
    m_transfers.push_back(std::move(transfer));
    Acknowledge(m_transfers.back(), 0);
}

// Handles one packet from the transfer's own peer. Finish erases the entry, so the transfer
// reference must not be touched after it, and the callers must not assume that index still names
// the same transfer.
void TftpServer::ServeTransfer(std::size_t index, const std::uint8_t* packet, int size,
                               std::int64_t nowMillis) {
    Transfer& transfer = m_transfers[index];
    // Returning before lastMillis is renewed lets a silent transfer run into the idle limit
    // however often the client resends.
    if (transfer.silent || size < 4) return;
    transfer.lastMillis = nowMillis;
    const std::uint16_t opcode = Read16(packet);
    if (opcode == TFTP_OPCODE_ERROR) {
        Finish(index, false, "the client sent an ERROR packet");
        return;
    }
    if (opcode != TFTP_OPCODE_DATA) {
        SendError(transfer.socket, transfer.deviceNet, transfer.peer, ERR_ILLEGAL_OPERATION,
                  "Expected DATA.");
        Finish(index, false, "the client sent opcode " + std::to_string(opcode));
        return;
    }
    // While a block is being written the device takes nothing else, a resent copy included.
    if (transfer.ackDueMillis >= 0) return;
    const std::uint16_t block = Read16(packet + 2);
    // received counts on in 64 bits while the packet carries 16, so comparisons cast the count
    // down. After 65535 blocks next is 65536, and the client sends it as block 0.
    const std::int64_t next = transfer.received + 1;
    if (block == static_cast<std::uint16_t>(transfer.received)) {
        // Our acknowledgement was lost: say it again.
        Acknowledge(transfer, transfer.received);
        return;
    }
    // Block numbers wrap from 65535 to 0, as the common servers take them.
    if (block != static_cast<std::uint16_t>(next)) {
        // RFC 7440: a block out of order means one was lost; the last one taken in order is
        // acknowledged, once, and the client sends again from the one after it.
        if (transfer.windowSize > 1 && !transfer.gapAcked) {
            transfer.gapAcked = true;
            Acknowledge(transfer, transfer.received);
        }
        return;
    }
    // Back in order, so a later gap may be acknowledged again. With a window of 4 and block 3
    // lost, block 4 makes the server acknowledge 2 once; the client resends from 3, and the next
    // window runs from 3 to 6.
    transfer.gapAcked = false;
    const int length = size - 4;
    // Checked before writing, so an oversized block leaves nothing in the part file.
    if (length > transfer.blockSize) {
        SendError(transfer.socket, transfer.deviceNet, transfer.peer, ERR_ILLEGAL_OPERATION,
                  "Block larger than agreed.");
        Finish(index, false, "a block of " + std::to_string(length) + " bytes");
        return;
    }
    const TftpBehaviour& behaviour = m_devices[transfer.device].behaviour;
    // With stopAfter 5, blocks 1 to 5 are taken and acknowledged and block 6 silences the
    // transfer; with 0 only the request is answered.
    if (behaviour.stopAfter >= 0 && next > behaviour.stopAfter) {
        // A hung device: it neither answers nor keeps what it was sent.
        std::fprintf(stderr, "%s: tftp: %s: no answer from block %lld on, as configured\n", PROGRAM,
                     Title(transfer).c_str(), static_cast<long long>(next));
        transfer.silent = true;
        return;
    }
    if (behaviour.errorAt == next) {
        SendError(transfer.socket, transfer.deviceNet, transfer.peer, ERR_DISK_FULL,
                  "Disk full or allocation exceeded.");
        Finish(index, false, "ERROR packet for block " + std::to_string(next) + " as configured");
        return;
    }
    // A block without data skips the write, and a short write counts as a failure, because the
    // rest of the block would be missing from the file.
    if (length > 0 && write(transfer.fd, packet + 4, static_cast<std::size_t>(length)) != length) {
        const std::string why = std::string("writing failed: ") + std::strerror(errno);
        SendError(transfer.socket, transfer.deviceNet, transfer.peer, ERR_DISK_FULL,
                  "Disk full or allocation exceeded.");
        Finish(index, false, why);
        return;
    }
    transfer.bytes += static_cast<std::uint64_t>(length);
    // Moved on before the acknowledgement goes out: if that is lost, the client's resent block
    // matches received and is answered again without being written twice.
    transfer.received = next;
    // A block that isn't full ends the file. With blocks of 512 bytes, a file of 1024 needs a
    // third block with no data to say so.
    const bool last = length < transfer.blockSize;
    // Within a window only its last block (or the file's) is acknowledged.
    if (!last && next - transfer.acknowledged < transfer.windowSize) return;
    if (behaviour.writeDelayMillis > 0) {
        // With the clock at 1000 and a delay of 200, SendDueAcks sends this at 1200 or on the
        // first call after it, and finishes the transfer when this was the last block.
        transfer.ackDueMillis = nowMillis + behaviour.writeDelayMillis;
        transfer.dueBlock = next;
        transfer.lastBlockDue = last;
        return;
    }
    Acknowledge(transfer, next);
    if (last) Finish(index, true, "");
}

// Sends the answer for a block, where 0 stands for the write request. block is the full count, so
// dropAck 1 doesn't match block 65537 although both travel as 1.
void TftpServer::Acknowledge(Transfer& transfer, std::int64_t block) {
    // Set even when the acknowledgement is dropped below: the window is counted from here, and
    // Finish logs it as the number of blocks.
    transfer.acknowledged = block;
    const TftpBehaviour& behaviour = m_devices[transfer.device].behaviour;
    // Dropped once per transfer. The client then sends the block again, ServeTransfer sees it as a
    // duplicate, and the second call gets through.
    if (block == behaviour.dropAck && !transfer.dropUsed) {
        transfer.dropUsed = true;
        std::fprintf(stderr, "%s: tftp: %s: acknowledgement %lld dropped as configured\n", PROGRAM,
                     Title(transfer).c_str(), static_cast<long long>(block));
        return;
    }
    // An OACK takes the place of the ACK for block 0. The client agrees to it by sending block 1.
    if (block == 0 && !transfer.oack.empty()) {
        // Runs once more than repeatAcks: 0 sends one packet, 2 sends three.
        for (int copy = 0; copy <= behaviour.repeatAcks; ++copy) {
            SendTo(transfer, transfer.oack.data(), static_cast<int>(transfer.oack.size()));
        }
        return;
    }
    std::uint8_t ack[4];
    Write16(ack, TFTP_OPCODE_ACK);
    Write16(ack + 2, static_cast<std::uint32_t>(block));
    for (int copy = 0; copy <= behaviour.repeatAcks; ++copy) SendTo(transfer, ack, sizeof(ack));
}

void TftpServer::SendTo(const Transfer& transfer, const std::uint8_t* packet, int size) {
    sockaddr_in peer = transfer.peer;
    const bool onListener = transfer.socket == m_listeners[transfer.listener].socket.Get();
    // The listening socket is on the wildcard address: the answer must leave from the device's.
    const int sent =
        onListener ? SendDatagramFrom(transfer.socket, transfer.deviceNet, 0, &peer, packet, size)
                   : SendDatagram(transfer.socket, &peer, packet, size);
    // A failed send doesn't end the transfer. For the client it is the same as a lost packet, and
    // its resending brings another answer.
    if (sent != 0 && m_verbose) {
        std::fprintf(stderr, "%s: tftp: %s: send failed: %s\n", PROGRAM, Title(transfer).c_str(),
                     std::strerror(LastSocketError()));
    }
}

// Also serves peers that have no transfer, so it takes the socket and addresses by themselves. The
// result of sending is ignored: an ERROR is a courtesy and is not repeated.
void TftpServer::SendError(SocketHandle socket, std::uint32_t fromNet, const sockaddr_in& peer,
                           int code, const char* message) {
    std::uint8_t packet[128] = {};
    Write16(packet, TFTP_OPCODE_ERROR);
    Write16(packet + 2, static_cast<std::uint32_t>(code));
    // Four bytes of header and one ending zero are set aside, so a message over 123 bytes is cut.
    // "Expected DATA." has 14 characters and makes a packet of 19 bytes; its zero comes from the
    // cleared buffer.
    const std::size_t length = std::min(std::strlen(message), sizeof(packet) - 5);
    std::memcpy(packet + 4, message, length);
    sockaddr_in destination = peer;
    SendDatagramFrom(socket, fromNet, 0, &destination, packet, static_cast<int>(5 + length));
}

// The one way out for a transfer in m_transfers. complete asks for the file to be stored, and why
// is the reason logged when it isn't. Storing can still fail here, after the client has had its
// last acknowledgement.
void TftpServer::Finish(std::size_t index, bool complete, const std::string& why) {
    // Taken out of the list first, so that the rest works on its own copy and the list is already
    // consistent. A transfer socket of its own goes away with this copy at the end.
    Transfer transfer = std::move(m_transfers[index]);
    m_transfers.erase(m_transfers.begin() + static_cast<std::ptrdiff_t>(index));
    const double seconds = static_cast<double>(transfer.lastMillis - transfer.startMillis) / 1000.0;
    bool stored = false;
    std::string problem = why;
    if (complete) {
        // Closed before the rename, because some file systems report a write error only on close;
        // a part that failed there must not replace an earlier good file.
        if (close(transfer.fd) != 0) {
            problem = std::string("closing failed: ") + std::strerror(errno);
        } else if (rename(transfer.partPath.c_str(), transfer.storedPath.c_str()) != 0) {
            // rename replaces a link planted under the name rather than following it.
            problem = std::string("storing failed: ") + std::strerror(errno);
        } else {
            stored = true;
        }
        // The descriptor counts as used up even when close failed. Closing it again could hit
        // another file that has been given the same number.
        transfer.fd = -1;
    }
    if (transfer.fd >= 0) close(transfer.fd);
    // After a successful rename the part's name no longer exists, so it is removed just in the
    // other cases.
    if (!stored) unlink(transfer.partPath.c_str());
    if (stored) {
        // Records the device's index for whoever acts on finished uploads; given-up writes leave
        // no entry.
        m_stored.push_back(transfer.device);
        std::fprintf(
            stderr, "%s: tftp: %s: stored %llu bytes in %lld blocks in %.3f s as %s\n", PROGRAM,
            Title(transfer).c_str(), static_cast<unsigned long long>(transfer.bytes),
            static_cast<long long>(transfer.acknowledged), seconds, transfer.storedPath.c_str());
    } else {
        std::fprintf(stderr, "%s: tftp: %s: given up after %llu bytes, nothing stored: %s\n",
                     PROGRAM, Title(transfer).c_str(),
                     static_cast<unsigned long long>(transfer.bytes), problem.c_str());
    }
}

std::string TftpServer::Title(const Transfer& transfer) const {
    return DottedAddress(transfer.deviceNet) + ": write of " + Printable(transfer.name) + " from " +
           PeerText(transfer.peer);
}

}  // namespace vantrel::devsim
