// The TFTP upload client: one lock-step transfer per StartUpload, reported by posted messages.
#include "upload/firmware_uploader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "net/udp_endpoint.h"
#include "platform/wall_clock.h"
#include "upload/tftp_packets.h"

namespace vantrel {
namespace {

constexpr int REPLY_WAIT_SECONDS = 10;
constexpr int WRONG_ACK_ALLOWANCE = 10;
constexpr std::uint32_t BROADCAST_ADDRESS = 0xFFFFFFFF;

constexpr int REPLY_RECEIVED = 0;
constexpr int REPLY_TIMED_OUT = 1;
constexpr int REPLY_FAILED = -1;
constexpr int REPLY_STOPPED = 2;
constexpr int REPLY_SEND_FAILED = 3;

// How long a reply is taken without sleeping before the counted wait. A server on the same
// machine acknowledges a block within tens of microseconds, and a thread put to sleep in poll
// and woken by the answer costs about as long again: on loopback the wake-up, not the copying,
// is what a lock-step block costs. Bounded so that a slow peer costs at most this much CPU.
constexpr int REPLY_SPIN_MICROS = 50;
// The spin pays only while the peer answers within it. A peer that misses it more than once in
// a few dozen blocks is far away (a device behind a switch) or is waiting for a processor on a
// busy machine, where a thread that spins also loses the scheduler's favour for its wake-ups:
// then the blocks go straight to sleep for a while, and a spin is tried again now and then.
constexpr int SPIN_WINDOW = 32;
constexpr int SPIN_MISSES_ALLOWED = 1;
constexpr int SPIN_PAUSE_BLOCKS = 1024;

class FileGuard {
  public:
    explicit FileGuard(std::FILE* file) : m_file(file) {}
    ~FileGuard() {
        if (m_file != nullptr) std::fclose(m_file);
    }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;

  private:
    std::FILE* m_file;
};

bool SameFile(const struct stat& a, const struct stat& b) {
#ifdef _WIN32
    // Windows' C run-time keeps no file identity in a status (st_ino is 0, and fstat's st_dev is
    // the descriptor): the creation and modification times stand in, as a file that replaced
    // the opened one, or a write to it, changes them.
    return a.st_ctime == b.st_ctime && a.st_mtime == b.st_mtime;
#else
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#endif
}

// The last block may go only when the path still names the file that was opened, with the size
// read at the start, all of it read: a file that shrank, grew or vanished would arrive cut or
// mixed, and the server would store it as complete.
bool FileUnchanged(const std::string& path, const struct stat& opened, std::uint64_t sent) {
    struct stat now {};
    return stat(path.c_str(), &now) == 0 && SameFile(now, opened) &&
           static_cast<std::uint64_t>(now.st_size) == sent &&
           static_cast<std::uint64_t>(opened.st_size) == sent;
}

}  // namespace

FirmwareUploader::~FirmwareUploader() {
    m_stopping = true;
    m_worker.reset();  // joins: the worker sees the stop within a second
}

int FirmwareUploader::StartUpload(WindowHandle notifyWnd, std::uint32_t serverAddress,
                                  std::uint16_t serverPort, const char* filePath) {
    // A running transfer is refused, never waited for: the caller is the window's thread.
    if (filePath == nullptr || !m_transferOver) return -1;
    // The previous worker has at most its two last posts to make: joining it is immediate.
    m_worker.reset();
    m_hNotifyWnd = notifyWnd;
    m_serverAddress = serverAddress;
    m_serverPort = serverPort;
    m_filePath = filePath;
    // 0.0.0.0 would reach this very host on Linux: no device is there.
    if (serverAddress == BROADCAST_ADDRESS || serverAddress == 0) return -1;
    m_transferOver = false;
    m_worker = Thread::CreateSuspended([this] { RunUpload(); });
    if (!m_worker) {
        m_transferOver = true;
        return -1;
    }
    m_worker->Resume();
    return 0;
}

bool FirmwareUploader::IsRunning() const { return m_worker && !m_worker->HasEnded(); }

int FirmwareUploader::RunUpload() {
    m_postedProgress = -1;
    m_spin = SpinState{};
    m_timer = RetransmitTimer{};
    Post(WM_UPLOAD_STARTED, 0);
    PostProgress(0, 0);
    // Everything is closed when Transfer returns, so the next upload finds port 54321 free as
    // soon as WM_UPLOAD_DONE arrives.
    const int code = Transfer();
    if (code != UPLOAD_OK) m_result = code;
    m_transferOver = true;
    Post(WM_UPLOAD_PROGRESS, 100);
    Post(WM_UPLOAD_DONE, static_cast<std::uint32_t>(code));
    return code == UPLOAD_OK ? 0 : -1;
}

int FirmwareUploader::Transfer() {
    const UdpSocket owned(OpenUdpSocket(0, TFTP_CLIENT_PORT));
    if (!owned) return UPLOAD_NETWORK_ERROR;
    const SocketHandle socket = owned.Get();

    const std::string baseName = TftpBaseName(m_filePath);
    if (baseName.size() > static_cast<std::size_t>(TFTP_MAX_BASE_NAME)) return UPLOAD_FILE_ERROR;
    std::FILE* file = std::fopen(m_filePath.c_str(), "rb");
    if (file == nullptr) return UPLOAD_FILE_ERROR;
    const FileGuard fileGuard(file);
    // Unbuffered, each block is read when it goes: a change to the file shows at the next block
    // instead of hiding behind what a buffer read ahead.
    std::setvbuf(file, nullptr, _IONBF, 0);
    // A folder opens for reading here but can't be read: refused before the server is asked.
    struct stat opened {};
    if (fstat(fileno(file), &opened) != 0 || !S_ISREG(opened.st_mode)) return UPLOAD_FILE_ERROR;

    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = m_serverAddress;
    server.sin_port = m_serverPort;
    if (SendWriteRequest(socket, &server, baseName, "octet") != 0) return UPLOAD_NETWORK_ERROR;
    Outstanding request{std::chrono::steady_clock::now(), m_retries, 0};
    const sockaddr_in requestPort = server;
    const auto resendRequest = [&] {
        sockaddr_in destination = requestPort;
        return SendWriteRequest(socket, &destination, baseName, "octet");
    };

    // The server answers from a port of its own, which then names the transfer.
    server.sin_port = 0;
    std::uint8_t reply[TFTP_REPLY_CAPACITY];
    int length = 0;
    if (AwaitAnswer(socket, &server, reply, &length, request, resendRequest) != REPLY_RECEIVED) {
        return UPLOAD_NETWORK_ERROR;
    }
    if (!RequestAccepted(reply, length)) return UPLOAD_PROTOCOL_ERROR;
    Measure(request);

    struct stat named {};
    if (stat(m_filePath.c_str(), &named) != 0 || !SameFile(named, opened)) {
        return UPLOAD_FILE_ERROR;
    }
    opened.st_size = named.st_size;
    const auto size = static_cast<std::uint64_t>(named.st_size);

    std::uint32_t blockCounter = 1;
    int previousLength = TFTP_BLOCK_SIZE;
    std::uint64_t position = 0;
    std::uint8_t block[TFTP_BLOCK_SIZE];
    int previousResends = 0;
    for (;;) {
        PostProgress(position, size);
        if (previousLength < TFTP_BLOCK_SIZE) return UPLOAD_OK;
        const std::size_t read = std::fread(block, 1, sizeof(block), file);
        if (std::ferror(file)) return UPLOAD_FILE_ERROR;
        position += read;
        if (position > size) return UPLOAD_FILE_ERROR;
        if (read < sizeof(block) && !FileUnchanged(m_filePath, opened, position)) {
            return UPLOAD_FILE_ERROR;
        }
        const auto sendData = [&] {
            return SendDataBlock(socket, &server, blockCounter, block, static_cast<int>(read));
        };
        if (sendData() != 0) return UPLOAD_NETWORK_ERROR;
        Outstanding data{std::chrono::steady_clock::now(), m_retries, 0};
        previousLength = static_cast<int>(read);
        // Every copy of the previous block that reached the server may bring its acknowledgement
        // late: those are expected, not a confused server.
        int wrongLeft = WRONG_ACK_ALLOWANCE + previousResends;
        for (;;) {
            sockaddr_in source = server;
            switch (AwaitAnswer(socket, &source, reply, &length, data, sendData)) {
                case REPLY_RECEIVED:
                    break;
                case REPLY_TIMED_OUT:
                    return UPLOAD_TIMEOUT;
                default:
                    return UPLOAD_NETWORK_ERROR;
            }
            const DataReply judged = JudgeDataReply(reply, length, blockCounter);
            if (judged == DataReply::Acknowledged) break;
            // A repeated acknowledgement is never answered with the block again: each copy
            // would be acknowledged in turn and every later block would travel twice.
            if (judged == DataReply::Refused || --wrongLeft == 0) return UPLOAD_PROTOCOL_ERROR;
        }
        Measure(data);
        previousResends = data.resends;
        ++blockCounter;
    }
}

// While the packet may still go again, the wait lasts the retransmission timeout and a silent
// one sends the same packet once more; the last copy gets the full wait, so a server that is
// gone ends the transfer as it always did, only later.
int FirmwareUploader::AwaitAnswer(int socket, sockaddr_in* source, std::uint8_t* buffer,
                                  int* length, Outstanding& outstanding,
                                  const std::function<int()>& resend) {
    const sockaddr_in expected = *source;
    for (;;) {
        *source = expected;
        if (outstanding.resendsLeft <= 0)
            return AwaitReply(socket, source, buffer, length, nullptr);
        const SteadyTime deadline =
            outstanding.sentAt + std::chrono::microseconds(m_timer.TimeoutMicros());
        const int result = AwaitReply(socket, source, buffer, length, &deadline);
        if (result != REPLY_TIMED_OUT) return result;
        m_timer.Expired();
        if (resend() != 0) return REPLY_SEND_FAILED;
        outstanding.sentAt = std::chrono::steady_clock::now();
        --outstanding.resendsLeft;
        ++outstanding.resends;
    }
}

void FirmwareUploader::Measure(const Outstanding& outstanding) {
    if (outstanding.resends != 0) return;
    m_timer.Measured(std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - outstanding.sentAt)
                         .count());
}

// One counted second per receive, so that the destructor's stop is seen within a second; the
// ten seconds are counted on the same clock ReceiveDatagram uses. A short spin comes first and
// counts toward nothing: it is far below the clock's one-second resolution. With a `deadline`
// the wait ends then instead, timed in real milliseconds: a retransmission timeout is far
// shorter than the clock's second.
int FirmwareUploader::AwaitReply(int socket, sockaddr_in* source, std::uint8_t* buffer, int* length,
                                 const SteadyTime* deadline) {
    const sockaddr_in expected = *source;
    if (m_stopping) return REPLY_STOPPED;
    if (m_spin.pauseBlocks > 0) {
        --m_spin.pauseBlocks;
    } else {
        int received = TFTP_REPLY_CAPACITY;
        const int result = TryReceiveDatagram(socket, source, buffer, &received, REPLY_SPIN_MICROS);
        if (result < 0) return REPLY_FAILED;
        if (result != 0) ++m_spin.windowMisses;
        if (m_spin.windowMisses > SPIN_MISSES_ALLOWED) {
            m_spin = SpinState{};
            m_spin.pauseBlocks = SPIN_PAUSE_BLOCKS;
        } else if (++m_spin.windowSpins == SPIN_WINDOW) {
            m_spin = SpinState{};
        }
        if (result == 0) {
            *length = received;
            return REPLY_RECEIVED;
        }
    }
    if (deadline != nullptr) return AwaitUntil(socket, expected, source, buffer, length, *deadline);
    std::int64_t counted = 0;
    while (counted < REPLY_WAIT_SECONDS) {
        if (m_stopping) return REPLY_STOPPED;
        // A time-out leaves the last dropped sender in the record.
        *source = expected;
        int received = TFTP_REPLY_CAPACITY;
        const std::int64_t before = WallClockSeconds();
        const int result = ReceiveDatagram(socket, source, buffer, &received, 1);
        if (result == 0) {
            *length = received;
            return REPLY_RECEIVED;
        }
        if (result < 0) return REPLY_FAILED;
        counted += WallClockSeconds() - before;
    }
    return REPLY_TIMED_OUT;
}

int FirmwareUploader::AwaitUntil(int socket, const sockaddr_in& expected, sockaddr_in* source,
                                 std::uint8_t* buffer, int* length, SteadyTime deadline) {
    for (;;) {
        if (m_stopping) return REPLY_STOPPED;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return REPLY_TIMED_OUT;
        *source = expected;
        // Slices of at most a second: the destructor's stop is seen as in the counted wait.
        const int ready =
            WaitReadable(&socket, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready == -2) return REPLY_FAILED;
        if (ready == -1) continue;
        int received = TFTP_REPLY_CAPACITY;
        const int result = TryReceiveDatagram(socket, source, buffer, &received, 0);
        if (result == 0) {
            *length = received;
            return REPLY_RECEIVED;
        }
        if (result < 0) return REPLY_FAILED;
    }
}

void FirmwareUploader::Post(std::uint32_t msg, std::uint32_t lParam) {
    // A window may outlive its uploader in no front end, but a cut-off transfer reports nothing.
    if (m_stopping) return;
    const WindowHandle window = m_hNotifyWnd;
    if (window != 0) PostWindowMessage(window, msg, 0, lParam);
}

// Only a new value is posted: a 40 MiB file has 81,920 blocks, and a post per block would wake
// the window's thread for each.
void FirmwareUploader::PostProgress(std::uint64_t position, std::uint64_t size) {
    const int percent =
        size == 0 ? 0 : static_cast<int>(static_cast<double>(position) / static_cast<double>(size) * 100.0);
    if (percent == m_postedProgress) return;
    m_postedProgress = percent;
    Post(WM_UPLOAD_PROGRESS, static_cast<std::uint32_t>(percent));
}

int SendWriteRequest(int socket, sockaddr_in* destination, const std::string& baseName,
                     const char* mode) {
    std::uint8_t packet[TFTP_REQUEST_CAPACITY];
    const int length = BuildWriteRequest(baseName, mode, packet);
    if (length < 0) return -1;
    return SendDatagram(socket, destination, packet, length);
}

int SendDataBlock(int socket, sockaddr_in* destination, std::uint32_t blockCounter,
                  const std::uint8_t* data, int length) {
    std::uint8_t packet[TFTP_DATA_CAPACITY];
    const int packetLength = BuildDataPacket(blockCounter, data, length, packet);
    return SendDatagram(socket, destination, packet, packetLength);
}

}  // namespace vantrel
