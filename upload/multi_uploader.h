// One firmware file written to several devices' TFTP servers at once, from one socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/threads.h"
#include "platform/window_messages.h"
#include "upload/firmware_file.h"
#include "upload/tftp_packets.h"

namespace vantrel {

/// One transfer of a MultiUploader has ended: wParam its index, lParam its result code.
constexpr std::uint32_t WM_UPLOAD_ONE_DONE = WM_USER + 148;

/// Runs one transfer per server, all on one worker thread and one socket on TFTP_CLIENT_PORT (or,
/// when another upload holds that, a port the system picks): a reply belongs to the transfer whose
/// server address and transfer port it comes from (before the first answer, the server's address
/// alone). Each transfer follows the single upload's rules. Reports as FirmwareUploader does:
/// WM_UPLOAD_STARTED, WM_UPLOAD_PROGRESS (the slowest transfer's percent) and WM_UPLOAD_DONE
/// (UPLOAD_OK when every transfer's last block was acknowledged, else the first failed transfer's
/// code).
class MultiUploader {
  public:
    MultiUploader() = default;
    /// Cuts the transfers off at their next wait and waits for the worker.
    ~MultiUploader();
    MultiUploader(const MultiUploader&) = delete;
    MultiUploader& operator=(const MultiUploader&) = delete;

    /// Starts the transfers of `filePath` to every server (addresses and port in network
    /// order); 0 when the worker runs, -1 otherwise (no path, no server, a server given twice,
    /// the broadcast address or 0.0.0.0, no thread, or a previous run not over).
    int StartUpload(WindowHandle notifyWnd, const std::vector<std::uint32_t>& serverAddresses,
                    std::uint16_t serverPort, const char* filePath);

    /// The index of the server for which the last StartUpload was refused (the first of a pair
    /// given twice); -1 when it was refused for no one server, or not at all.
    int RefusedServer() const { return m_refusedServer; }

    /// Each server's result code, in the order given; valid once WM_UPLOAD_DONE was posted.
    std::vector<int> Results() const;

    /// As FirmwareUploader's: resends of one packet in a row; set before StartUpload.
    void SetRetries(int retries) { m_retries = retries; }
    /// As FirmwareUploader's: what the write requests ask for; set before StartUpload.
    void SetOptions(const TftpOptions& options) { m_options = options; }
    /// For each server, in the order given: whether it refused the options with an ERROR and
    /// the file went by a plain request; valid once WM_UPLOAD_DONE was posted.
    std::vector<bool> FellBackToPlain() const { return m_fellBack; }
    /// As FirmwareUploader's, for each server in the order given: what its server said with the
    /// ERROR that ended its transfer; valid once WM_UPLOAD_DONE was posted.
    std::vector<std::string> DeviceSaid() const { return m_deviceSaid; }

    /// As FirmwareUploader's: the digest of the one file every transfer read, the local port.
    void KeepDigest(bool keep) { m_keepDigest = keep; }
    SentFirmware Sent() const { return m_sent; }
    std::uint16_t LocalPort() const { return m_localPort; }

    /// Also posts WM_UPLOAD_ONE_DONE the moment each transfer ends on its own (wParam: its index,
    /// lParam: its code), before WM_UPLOAD_DONE; set before StartUpload.
    void SetReportEachEnd(bool report) { m_reportEachEnd = report; }

  private:
    void Run();
    int TransferAll();
    void Post(std::uint32_t msg, std::uint32_t lParam, std::uint32_t wParam = 0);

    int m_retries = 0;
    bool m_reportEachEnd = false;
    TftpOptions m_options;
    std::vector<bool> m_fellBack;  // written by the worker before it posts WM_UPLOAD_DONE
    bool m_keepDigest = false;
    // Written by the worker before it posts WM_UPLOAD_DONE.
    std::vector<std::string> m_deviceSaid;
    SentFirmware m_sent;
    std::uint16_t m_localPort = 0;
    WindowHandle m_hNotifyWnd = 0;
    std::vector<std::uint32_t> m_servers;
    std::uint16_t m_serverPort = 0;
    std::string m_filePath;
    int m_refusedServer = -1;
    std::vector<int> m_results;  // written by the worker before it posts WM_UPLOAD_DONE
    std::unique_ptr<Thread> m_worker;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_over{true};
};

}  // namespace vantrel
