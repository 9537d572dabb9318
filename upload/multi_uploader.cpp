// Several TFTP writes of one file, told apart by server address and transfer port.
#include "upload/multi_uploader.h"

#include <algorithm>
#include <memory>

#include "net/udp_endpoint.h"
#include "upload/firmware_file.h"
#include "upload/firmware_uploader.h"
#include "upload/tftp_write_driver.h"
#include "upload/tftp_write_session.h"

namespace vantrel {
namespace {

constexpr int RUNNING = -1;

}  // namespace

MultiUploader::~MultiUploader() {
    m_stopping = true;
    m_worker.reset();
}

int MultiUploader::StartUpload(WindowHandle notifyWnd,
                               const std::vector<std::uint32_t>& serverAddresses,
                               std::uint16_t serverPort, const char* filePath) {
    m_refusedServer = -1;
    if (filePath == nullptr || serverAddresses.empty() || !m_over) return -1;
    for (std::size_t i = 0; i < serverAddresses.size(); ++i) {
        const std::uint32_t address = serverAddresses[i];
        // Two transfers to one server couldn't be told apart before its first answer.
        if (address == 0 || address == 0xFFFFFFFF ||
            std::count(serverAddresses.begin(), serverAddresses.end(), address) > 1) {
            m_refusedServer = static_cast<int>(i);
            return -1;
        }
    }
    m_worker.reset();
    m_hNotifyWnd = notifyWnd;
    m_servers = serverAddresses;
    m_serverPort = serverPort;
    m_filePath = filePath;
    m_results.assign(serverAddresses.size(), RUNNING);
    m_fellBack.assign(serverAddresses.size(), false);
    m_deviceSaid.assign(serverAddresses.size(), std::string());
    m_sent = {};
    m_localPort = 0;
    return StartWorker(m_worker, m_over, [this] { Run(); });
}

std::vector<int> MultiUploader::Results() const { return m_results; }

void MultiUploader::Run() {
    Post(WM_UPLOAD_STARTED, 0);
    Post(WM_UPLOAD_PROGRESS, 0);
    const int shared = TransferAll();
    int first = UPLOAD_OK;
    for (std::size_t i = 0; i < m_results.size(); ++i) {
        if (shared != UPLOAD_OK) m_results[i] = shared;
        if (first == UPLOAD_OK) first = m_results[i];
    }
    m_over = true;
    Post(WM_UPLOAD_PROGRESS, 100);
    Post(WM_UPLOAD_DONE, static_cast<std::uint32_t>(first));
}

// UPLOAD_OK when the transfers ran (each result in m_results), else what failed them all.
int MultiUploader::TransferAll() {
    // One open file for every transfer, read by offset: a change to it during the upload ends
    // every transfer that hasn't finished with a file error, so no two devices get different
    // versions as complete files.
    FirmwareFile file;
    if (!file.Open(m_filePath)) return UPLOAD_FILE_ERROR;
    if (m_keepDigest) file.KeepDigest();
    std::uint16_t port = 0;
    const UdpSocket socket(OpenTftpClientSocket(&port));
    if (!socket) return UPLOAD_NETWORK_ERROR;
    m_localPort = port;

    const std::string baseName = TftpBaseName(m_filePath);
    std::vector<std::unique_ptr<TftpWriteSession>> owned;
    std::vector<TftpWriteSession*> sessions;
    for (const std::uint32_t server : m_servers) {
        owned.push_back(std::make_unique<TftpWriteSession>(file, baseName, server, m_serverPort,
                                                           m_retries, m_options));
        sessions.push_back(owned.back().get());
    }
    std::function<void(std::size_t)> onEnded;
    if (m_reportEachEnd) {
        onEnded = [&](std::size_t index) {
            Post(WM_UPLOAD_ONE_DONE, static_cast<std::uint32_t>(sessions[index]->Result()),
                 static_cast<std::uint32_t>(index));
        };
    }
    DriveTftpWrites(
        socket.Get(), sessions, m_stopping, false,
        [this](int percent) { Post(WM_UPLOAD_PROGRESS, static_cast<std::uint32_t>(percent)); },
        onEnded);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        m_results[i] = sessions[i]->Result();
        m_fellBack[i] = sessions[i]->FellBackToPlain();
        m_deviceSaid[i] = sessions[i]->DeviceSaid();
    }
    // A transfer cut off by the uploader's end reports nothing: its file is not read further.
    if (m_keepDigest && !m_stopping) m_sent = file.Digest();
    return UPLOAD_OK;
}

void MultiUploader::Post(std::uint32_t msg, std::uint32_t lParam, std::uint32_t wParam) {
    if (m_stopping || m_hNotifyWnd == 0) return;
    PostWindowMessage(m_hNotifyWnd, msg, wParam, lParam);
}

}  // namespace vantrel
