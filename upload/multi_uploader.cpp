// Several lock-step TFTP writes of one file, told apart by server address and transfer port.
#include "upload/multi_uploader.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include "net/udp_endpoint.h"
#include "upload/firmware_uploader.h"
#include "upload/retransmit_timer.h"
#include "upload/tftp_packets.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto REPLY_WAIT = std::chrono::seconds(10);
constexpr int WRONG_ACK_ALLOWANCE = 10;
constexpr int RUNNING = -1;
// A stop is seen within this, as in the single upload.
constexpr int LONGEST_POLL_MILLIS = 1000;

}  // namespace

struct MultiUploader::Transfer {
    sockaddr_in server{};  // the transfer port once the first answer came, 0 until then
    bool requestAnswered = false;
    std::uint32_t blockCounter = 0;  // the block awaiting its acknowledgement
    std::uint64_t position = 0;      // bytes sent, the awaited block included
    int lastLength = 0;
    std::uint8_t packet[TFTP_REQUEST_CAPACITY > TFTP_DATA_CAPACITY ? TFTP_REQUEST_CAPACITY
                                                                   : TFTP_DATA_CAPACITY]{};
    int packetLength = 0;
    Clock::time_point sentAt, deadline;
    int resendsLeft = 0, resends = 0, previousResends = 0, wrongLeft = 0;
    RetransmitTimer timer;
    int result = RUNNING;
};

MultiUploader::~MultiUploader() {
    m_stopping = true;
    m_worker.reset();
}

int MultiUploader::StartUpload(WindowHandle notifyWnd,
                               const std::vector<std::uint32_t>& serverAddresses,
                               std::uint16_t serverPort, const char* filePath) {
    if (filePath == nullptr || serverAddresses.empty() || !m_over) return -1;
    for (std::size_t i = 0; i < serverAddresses.size(); ++i) {
        const std::uint32_t address = serverAddresses[i];
        if (address == 0 || address == 0xFFFFFFFF) return -1;
        // Two transfers to one server couldn't be told apart before its first answer.
        if (std::count(serverAddresses.begin(), serverAddresses.end(), address) > 1) return -1;
    }
    m_worker.reset();
    m_hNotifyWnd = notifyWnd;
    m_servers = serverAddresses;
    m_serverPort = serverPort;
    m_filePath = filePath;
    m_results.assign(serverAddresses.size(), RUNNING);
    m_over = false;
    m_worker = Thread::CreateSuspended([this] { Run(); });
    if (!m_worker) {
        m_over = true;
        return -1;
    }
    m_worker->Resume();
    return 0;
}

std::vector<int> MultiUploader::Results() const { return m_results; }

void MultiUploader::Run() {
    Post(WM_UPLOAD_STARTED, 0);
    Post(WM_UPLOAD_PROGRESS, 0);
    std::vector<Transfer> transfers(m_servers.size());
    const int shared = TransferAll(transfers);
    int first = UPLOAD_OK;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        m_results[i] = shared != UPLOAD_OK ? shared : transfers[i].result;
        if (first == UPLOAD_OK) first = m_results[i];
    }
    m_over = true;
    Post(WM_UPLOAD_PROGRESS, 100);
    Post(WM_UPLOAD_DONE, static_cast<std::uint32_t>(first));
}

// UPLOAD_OK when the transfers ran (each with its own result), else what failed them all.
int MultiUploader::TransferAll(std::vector<Transfer>& transfers) {
    // Read once for every transfer: a file that changes during the upload can't reach the
    // devices in different versions.
    std::ifstream in(m_filePath, std::ios::binary);
    if (!in) return UPLOAD_FILE_ERROR;
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    if (in.bad()) return UPLOAD_FILE_ERROR;
    const std::string baseName = TftpBaseName(m_filePath);
    if (baseName.size() > static_cast<std::size_t>(TFTP_MAX_BASE_NAME)) return UPLOAD_FILE_ERROR;

    const SocketHandle socket = OpenUdpSocket(0, TFTP_CLIENT_PORT);
    if (socket == NO_SOCKET) return UPLOAD_NETWORK_ERROR;

    const auto send = [&](Transfer& t) {
        sockaddr_in destination = t.server;
        if (!t.requestAnswered) destination.sin_port = m_serverPort;
        if (SendDatagram(socket, &destination, t.packet, t.packetLength) != 0) {
            t.result = UPLOAD_NETWORK_ERROR;
            return;
        }
        t.sentAt = Clock::now();
        t.deadline = t.resendsLeft > 0
                         ? t.sentAt + std::chrono::microseconds(t.timer.TimeoutMicros())
                         : t.sentAt + REPLY_WAIT;
    };
    const auto sendBlock = [&](Transfer& t) {
        const std::uint64_t offset = t.position;
        const int length =
            static_cast<int>(std::min<std::uint64_t>(TFTP_BLOCK_SIZE, file.size() - offset));
        t.packetLength = BuildDataPacket(t.blockCounter, file.data() + offset, length, t.packet);
        t.lastLength = length;
        t.position += static_cast<std::uint64_t>(length);
        t.resendsLeft = m_retries;
        t.previousResends = t.resends;
        t.resends = 0;
        t.wrongLeft = WRONG_ACK_ALLOWANCE + t.previousResends;
        send(t);
    };

    for (std::size_t i = 0; i < transfers.size(); ++i) {
        Transfer& t = transfers[i];
        t.server.sin_family = AF_INET;
        t.server.sin_addr.s_addr = m_servers[i];
        t.packetLength = BuildWriteRequest(baseName, "octet", t.packet);
        t.resendsLeft = m_retries;
        send(t);
    }

    int postedProgress = 0;
    std::uint8_t reply[TFTP_REPLY_CAPACITY];
    for (;;) {
        if (m_stopping) break;
        const auto running = [](const Transfer& t) { return t.result == RUNNING; };
        if (std::none_of(transfers.begin(), transfers.end(), running)) break;

        const Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::milliseconds(LONGEST_POLL_MILLIS);
        for (Transfer& t : transfers) {
            if (!running(t)) continue;
            if (t.deadline <= now) {
                if (t.resendsLeft > 0) {
                    --t.resendsLeft;
                    ++t.resends;
                    t.timer.Expired();
                    send(t);
                } else {
                    // As the single upload: silence after the request is a network error.
                    t.result = t.requestAnswered ? UPLOAD_TIMEOUT : UPLOAD_NETWORK_ERROR;
                    continue;
                }
            }
            if (running(t)) next = std::min(next, t.deadline);
        }
        const auto millis =
            std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        const int ready =
            WaitReadable(&socket, 1, static_cast<int>(std::max<long long>(millis, 0)));
        if (ready == -2) {
            CloseUdpSocket(socket);
            return UPLOAD_NETWORK_ERROR;
        }
        if (ready == -1) continue;
        for (;;) {
            ArrivedDatagram arrived{};
            const Arrival read = ReadArrivedDatagram(socket, reply, sizeof(reply), &arrived);
            if (read == Arrival::Nothing) break;
            if (read == Arrival::Failed) {
                CloseUdpSocket(socket);
                return UPLOAD_NETWORK_ERROR;
            }
            const auto owner = std::find_if(transfers.begin(), transfers.end(), [&](const auto& t) {
                return running(t) && t.server.sin_addr.s_addr == arrived.source.sin_addr.s_addr &&
                       (!t.requestAnswered || t.server.sin_port == arrived.source.sin_port);
            });
            if (owner == transfers.end()) continue;  // a stray, dropped as the single upload does
            Transfer& t = *owner;
            if (arrived.size > static_cast<int>(sizeof(reply))) {
                t.result = UPLOAD_NETWORK_ERROR;
                continue;
            }
            const bool fresh = t.resends == 0;
            if (!t.requestAnswered) {
                if (!RequestAccepted(reply, arrived.size)) {
                    t.result = UPLOAD_PROTOCOL_ERROR;
                    continue;
                }
                if (fresh) {
                    t.timer.Measured(std::chrono::duration_cast<std::chrono::microseconds>(
                                         Clock::now() - t.sentAt)
                                         .count());
                }
                t.requestAnswered = true;
                t.server.sin_port = arrived.source.sin_port;
                t.blockCounter = 1;
                sendBlock(t);
                continue;
            }
            const DataReply judged = JudgeDataReply(reply, arrived.size, t.blockCounter);
            if (judged == DataReply::WrongBlock) {
                if (--t.wrongLeft == 0) t.result = UPLOAD_PROTOCOL_ERROR;
                // Every wait after a wrong acknowledgement is the full one, as in the single
                // upload; a retransmission deadline stands.
                if (t.resendsLeft == 0) t.deadline = Clock::now() + REPLY_WAIT;
                continue;
            }
            if (judged == DataReply::Refused) {
                t.result = UPLOAD_PROTOCOL_ERROR;
                continue;
            }
            if (fresh) {
                t.timer.Measured(
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t.sentAt)
                        .count());
            }
            if (t.lastLength < TFTP_BLOCK_SIZE) {
                t.result = UPLOAD_OK;
                continue;
            }
            ++t.blockCounter;
            sendBlock(t);
        }
        std::uint64_t slowest = file.size();
        for (const Transfer& t : transfers) {
            if (running(t)) slowest = std::min(slowest, t.position);
        }
        const int percent = file.empty() ? 0
                                         : static_cast<int>(static_cast<double>(slowest) /
                                                            static_cast<double>(file.size()) * 100);
        if (percent != postedProgress) {
            postedProgress = percent;
            Post(WM_UPLOAD_PROGRESS, static_cast<std::uint32_t>(percent));
        }
    }
    CloseUdpSocket(socket);
    for (Transfer& t : transfers) {
        if (t.result == RUNNING) t.result = UPLOAD_NETWORK_ERROR;  // cut off by a stop
    }
    return UPLOAD_OK;
}

void MultiUploader::Post(std::uint32_t msg, std::uint32_t lParam) {
    if (m_stopping || m_hNotifyWnd == 0) return;
    PostWindowMessage(m_hNotifyWnd, msg, 0, lParam);
}

}  // namespace vantrel
