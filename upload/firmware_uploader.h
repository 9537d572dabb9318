// The TFTP upload client: writes one local file to a device's TFTP server on a worker thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/threads.h"
#include "platform/window_messages.h"
#include "upload/firmware_file.h"
#include "upload/tftp_packets.h"

namespace vantrel {

constexpr std::uint32_t WM_UPLOAD_STARTED = WM_USER + 145;   // wParam 0, lParam 0
constexpr std::uint32_t WM_UPLOAD_PROGRESS = WM_USER + 146;  // lParam: percent of the file sent
constexpr std::uint32_t WM_UPLOAD_DONE = WM_USER + 147;      // lParam: the result code

constexpr int UPLOAD_OK = 0;              // the last block was acknowledged
constexpr int UPLOAD_TIMEOUT = 1;         // no acknowledgement of a DATA packet in time
constexpr int UPLOAD_NETWORK_ERROR = 2;   // socket, send, receive, or no answer to the request
constexpr int UPLOAD_PROTOCOL_ERROR = 3;  // wrong reply, ERROR packet, ten wrong acks in a row
constexpr int UPLOAD_FILE_ERROR = 4;      // the file can't be opened, sized or read

/// An upload's result code in a word or two.
inline const char* UploadResultText(int code) {
    switch (code) {
        case UPLOAD_OK:
            return "OK";
        case UPLOAD_TIMEOUT:
            return "timeout";
        case UPLOAD_NETWORK_ERROR:
            return "network error";
        case UPLOAD_PROTOCOL_ERROR:
            return "protocol error";
        case UPLOAD_FILE_ERROR:
            return "file error";
        default:
            return "not run";
    }
}

/// An upload's result in words, or the device's own when its server ended the transfer with an
/// ERROR that said something: `the device said "Disk full"`.
inline std::string UploadResultText(int code, const std::string& deviceSaid) {
    if (deviceSaid.empty()) return UploadResultText(code);
    return "the device said \"" + deviceSaid + '"';
}

/// The local port transfers leave from, unless another upload on this computer holds it.
constexpr std::uint16_t TFTP_CLIENT_PORT = 54321;
constexpr int TFTP_BLOCK_SIZE = 512;

class FirmwareUploader {
  public:
    FirmwareUploader() = default;
    /// Cuts a running transfer off at its next wait and waits for the worker, which uses this
    /// object until its end. The notification window must be gone first.
    ~FirmwareUploader();
    FirmwareUploader(const FirmwareUploader&) = delete;
    FirmwareUploader& operator=(const FirmwareUploader&) = delete;

    /// Starts the transfer of `filePath` to the server (address and port in network order) on a
    /// worker thread; 0 when it runs, -1 otherwise (no path, the broadcast address or 0.0.0.0,
    /// no thread, or the previous transfer still running: it is refused, never waited for).
    int StartUpload(WindowHandle notifyWnd, std::uint32_t serverAddress, std::uint16_t serverPort,
                    const char* filePath);

    /// The code of the last failed transfer; 0 until one failed.
    int Result() const { return m_result; }
    /// True while a worker of an earlier StartUpload still runs.
    bool IsRunning() const;

    /// How often one packet may be sent again in a row when its answer doesn't come within the
    /// retransmission timeout; 0 (the window's way): never, each wait is the full ten seconds.
    /// Set before StartUpload.
    void SetRetries(int retries) { m_retries = retries; }

    /// What the write request asks for (blksize, windowsize, tsize by default; nothing with
    /// `ask` false). Set before StartUpload.
    void SetOptions(const TftpOptions& options) { m_options = options; }
    /// True once the last transfer's server refused the options with an ERROR and the file went
    /// by a plain request; valid once WM_UPLOAD_DONE was posted.
    bool FellBackToPlain() const { return m_fellBack; }
    /// The block and window sizes the last transfer used; valid once WM_UPLOAD_DONE was posted.
    TftpGranted Granted() const { return m_granted; }

    /// Keeps the SHA-256 of the file sent (FirmwareFile::Digest); set before StartUpload.
    void KeepDigest(bool keep) { m_keepDigest = keep; }
    /// The file the last transfer sent, when a digest was kept; valid once WM_UPLOAD_DONE was
    /// posted.
    SentFirmware Sent() const { return m_sent; }
    /// What the device's server said when it ended the last transfer with an ERROR; valid once
    /// WM_UPLOAD_DONE was posted.
    std::string DeviceSaid() const { return m_deviceSaid; }
    /// The local port the last transfer went from (host order; 0 when no socket opened): another
    /// than TFTP_CLIENT_PORT when that one was in use. Valid once WM_UPLOAD_DONE was posted.
    std::uint16_t LocalPort() const { return m_localPort; }

  private:
    /// The transfer itself, on the worker thread; 0 after success, -1 after a failure.
    int RunUpload();
    int Transfer();
    void Post(std::uint32_t msg, std::uint32_t lParam);

    // Set by StartUpload before the worker starts, then read by the worker alone.
    std::atomic<WindowHandle> m_hNotifyWnd{0};
    std::uint32_t m_serverAddress = 0;  // network order
    std::uint16_t m_serverPort = 0;     // network order
    std::string m_filePath;
    std::atomic<int> m_result{0};  // written by the worker only
    int m_retries = 0;
    TftpOptions m_options;
    std::atomic<bool> m_fellBack{false};  // written by the worker only
    TftpGranted m_granted;                // written by the worker before WM_UPLOAD_DONE
    bool m_keepDigest = false;
    // Written by the worker before WM_UPLOAD_DONE.
    SentFirmware m_sent;
    std::string m_deviceSaid;
    std::uint16_t m_localPort = 0;

    std::unique_ptr<Thread> m_worker;
    std::atomic<bool> m_stopping{false};  // set only by the destructor
    /// False from StartUpload until the worker's transfer is over (its sockets and file closed).
    std::atomic<bool> m_transferOver{true};
};

}  // namespace vantrel
