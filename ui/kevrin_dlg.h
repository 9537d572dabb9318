// The main window: the device list, the five buttons, the status line and the progress bar.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "commands/address_changer.h"
#include "discovery/device_scanner.h"
#include "platform/dialog.h"
#include "upload/firmware_uploader.h"

class QTreeWidget;
class QPushButton;
class QProgressBar;

namespace vantrel {

struct DeviceRecord;

/// The main window's one-shot timer that starts a scan after an acknowledged address change.
constexpr unsigned RESCAN_TIMER_ID = 4661;

class CKevrinDlg : public CDialog {
  public:
    explicit CKevrinDlg(QWidget* parent = nullptr);
    /// Takes the window away first, then stops and waits for the scan workers, the acknowledgement
    /// waiter and the upload worker: a worker inside its send to the window is released rather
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

    /// The width each of the five columns gets in a list whose client area is `width` wide.
    static int ColumnWidthFor(int listClientWidth) { return listClientWidth / 5; }

    std::unique_ptr<DeviceScanner> m_pScanner;
    std::unique_ptr<AddressChanger> m_pAddressChanger;
    std::unique_ptr<FirmwareUploader> m_pUploader;
    int m_nScanSeconds = 0;
    int m_nRunningScans = 0;
    /// Replies the kernel dropped in this scan, as the workers reported them.
    std::uint64_t m_nDroppedReplies = 0;
    std::uint32_t m_uploadAddress = 0xC0A80101;  // 192.168.1.1, host order
    /// The re-scan timer fired while a scan ran: the new scan starts when that one has ended,
    /// so that two scans never share the list.
    bool m_bRescanPending = false;

    QPushButton* m_btnReboot = nullptr;
    QPushButton* m_btnSetAddress = nullptr;
    QPushButton* m_btnUpload = nullptr;
    QTreeWidget* m_listDevices = nullptr;
    QPushButton* m_btnScan = nullptr;
    QPushButton* m_btnQuit = nullptr;
    std::string m_strStatus;
    QProgressBar* m_progress = nullptr;

  private:
    void SetProgressPos(int position);
    /// The record of the selected row, or null when no row is selected.
    const DeviceRecord* SelectedRecord() const;
};

}  // namespace vantrel
