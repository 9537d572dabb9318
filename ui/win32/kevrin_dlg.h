// The Windows build's main window and About box, over real Win32 dialogs made from the same
// templates (ui/resources.cpp). They behave as the Qt windows of ui/ do; only the controls they
// speak to are native.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "commands/address_changer.h"
#include "discovery/device_scanner.h"
#include "platform/win32/dialog.h"
#include "upload/firmware_uploader.h"

namespace vantrel {

struct DeviceRecord;

/// The main window's one-shot timer that starts a scan after an acknowledged address change.
constexpr unsigned RESCAN_TIMER_ID = 4661;
/// The main window's one-shot timer that starts an upload after the reboot command before it.
constexpr unsigned UPLOAD_DELAY_TIMER_ID = 4662;

class CKevrinDlg : public CDialog {
  public:
    CKevrinDlg();
    /// Stops and waits for the scan workers, the acknowledgement waiter and the upload worker
    /// after the window has gone: a worker inside its send to the window is released rather
    /// than waited for, and nothing they post arrives any more.
    ~CKevrinDlg() override;

    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    void OnWindowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override;
    long OnCopyData(const CopyData& copyData) override;
    void OnSysCommand(unsigned id) override;
    void OnTimer(unsigned id) override;
    void OnCommand(int id) override;

    void OnScan();
    void OnScanStarted();
    void OnScanProgress(std::uint32_t wParam);
    void OnScanDone(std::uint32_t lParam);
    void OnFillDeviceList();
    void OnJobProgress(std::uint32_t lParam);
    void OnReboot();
    void OnSetAddress();
    void OnSetAddressStarted();
    void OnSetAddressDone(std::uint32_t lParam);
    void OnUploadFirmware();
    void OnUploadStarted();
    void OnUploadDone(std::uint32_t lParam);
    void OnQuit();
    void EnableButtons(bool enable);

    std::unique_ptr<DeviceScanner> m_pScanner;
    std::unique_ptr<AddressChanger> m_pAddressChanger;
    std::unique_ptr<FirmwareUploader> m_pUploader;
    int m_nScanSeconds = 0;
    int m_nRunningScans = 0;
    /// Replies the kernel dropped for this scan's sockets, as its workers reported them.
    std::uint64_t m_nDroppedReplies = 0;
    std::uint32_t m_uploadAddress = 0xC0A80101;  // 192.168.1.1, host order
    /// A re-scan is due (its timer fired); it starts when no job runs, no list fill is pending
    /// and none of the window's dialogs is open.
    bool m_bRescanPending = false;
    /// A worker of this scan reported an error.
    bool m_bScanError = false;
    bool m_bFillPending = false;
    bool m_bSetAddressWaiting = false;
    /// From the reboot command before an upload to the upload's end.
    bool m_bUploadRunning = false;
    int m_nOpenDialogs = 0;
    /// The upload that starts when UPLOAD_DELAY_TIMER_ID fires.
    struct PendingUpload {
        std::uint32_t addressHost = 0;
        std::uint16_t port = 0;
        std::string fileName;
    } m_pendingUpload;

    HWND m_btnReboot = nullptr;
    HWND m_btnSetAddress = nullptr;
    HWND m_btnUpload = nullptr;
    HWND m_listDevices = nullptr;
    HWND m_btnScan = nullptr;
    HWND m_btnQuit = nullptr;
    std::string m_strStatus;
    HWND m_progress = nullptr;

  private:
    bool JobRunning() const {
        return m_nRunningScans > 0 || m_bSetAddressWaiting || m_bUploadRunning;
    }
    int RunDialog(CDialog& dialog);
    void RescanIfDue();
    void StartUpload(const PendingUpload& upload);
    void SetProgressPos(int position);
    int ProgressPos() const;
    /// The record of the selected row, or null when no row is selected.
    const DeviceRecord* SelectedRecord() const;
};

class CAboutDlg : public CDialog {
  public:
    explicit CAboutDlg(CDialog* parent = nullptr);
    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;

    std::string m_strVersion;
};

}  // namespace vantrel
