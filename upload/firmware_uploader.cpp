// The TFTP upload client: one transfer per StartUpload, reported by posted messages.
#include "upload/firmware_uploader.h"

#include "net/udp_endpoint.h"
#include "upload/firmware_file.h"
#include "upload/tftp_write_driver.h"
#include "upload/tftp_write_session.h"

namespace vantrel {
namespace {

constexpr std::uint32_t BROADCAST_ADDRESS = 0xFFFFFFFF;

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
    m_fellBack = false;
    m_sent = {};
    m_deviceSaid.clear();
    m_localPort = 0;
    // 0.0.0.0 would reach this very host on Linux: no device is there.
    if (serverAddress == BROADCAST_ADDRESS || serverAddress == 0) return -1;
    return StartWorker(m_worker, m_transferOver, [this] { RunUpload(); });
}

bool FirmwareUploader::IsRunning() const { return m_worker && !m_worker->HasEnded(); }

int FirmwareUploader::RunUpload() {
    Post(WM_UPLOAD_STARTED, 0);
    Post(WM_UPLOAD_PROGRESS, 0);
    // Everything is closed when Transfer returns, so the next upload finds the client port free
    // as soon as WM_UPLOAD_DONE arrives.
    const int code = Transfer();
    if (code != UPLOAD_OK) m_result = code;
    m_transferOver = true;
    Post(WM_UPLOAD_PROGRESS, 100);
    Post(WM_UPLOAD_DONE, static_cast<std::uint32_t>(code));
    return code == UPLOAD_OK ? 0 : -1;
}

int FirmwareUploader::Transfer() {
    std::uint16_t port = 0;
    const UdpSocket socket(OpenTftpClientSocket(&port));
    if (!socket) return UPLOAD_NETWORK_ERROR;
    m_localPort = port;
    FirmwareFile file;
    if (!file.Open(m_filePath)) return UPLOAD_FILE_ERROR;
    if (m_keepDigest) file.KeepDigest();
    TftpWriteSession session(file, TftpBaseName(m_filePath), m_serverAddress, m_serverPort,
                             m_retries, m_options);
    // A lone transfer spins for its replies: a peer on the same machine answers within
    // microseconds, and the spin stops paying by itself for one behind a switch.
    DriveTftpWrites(socket.Get(), {&session}, m_stopping, true, [this](int percent) {
        Post(WM_UPLOAD_PROGRESS, static_cast<std::uint32_t>(percent));
    });
    m_fellBack = session.FellBackToPlain();
    m_granted = session.Granted();
    m_deviceSaid = session.DeviceSaid();
    // A transfer cut off by the uploader's end reports nothing: its file is not read further.
    if (m_keepDigest && !m_stopping) m_sent = file.Digest();
    return session.Result();
}

void FirmwareUploader::Post(std::uint32_t msg, std::uint32_t lParam) {
    // A window may outlive its uploader in no front end, but a cut-off transfer reports nothing.
    if (m_stopping) return;
    const WindowHandle window = m_hNotifyWnd;
    if (window != 0) PostWindowMessage(window, msg, 0, lParam);
}

}  // namespace vantrel
