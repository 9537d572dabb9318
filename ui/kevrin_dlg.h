// The main window: the device list, the five buttons, the status line and the progress bar.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/address_changer.h"
#include "discovery/device_scanner.h"
#include "platform/qt/dialog.h"
#include "ui/common/device_rows.h"
#include "upload/firmware_uploader.h"

class QAction;
class QTreeWidget;
class QPushButton;
class QProgressBar;

namespace vantrel {

struct DeviceRecord;

/// The main window's one-shot timer that starts a scan after an acknowledged address change.
constexpr unsigned RESCAN_TIMER_ID = 4661;
/// The one-shot timer between the reboot command and the upload that follows it.
constexpr unsigned UPLOAD_DELAY_TIMER_ID = 4662;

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
    /// The context menu's entries beside About.
    void OnSearchAddresses();
    void OnCopy(bool allRows);
    void OnExportList();
    void OnOpenWebPage();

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
    /// The re-scan timer fired while a job ran or a dialog was open: the scan starts once none
    /// is, so that two jobs never run at once and no scan empties the list under a dialog.
    bool m_bRescanPending = false;
    /// Some worker of the running scan reported an error.
    bool m_bScanError = false;
    /// The last worker has ended and WM_FILL_DEVICE_LIST is on its way.
    bool m_bFillPending = false;
    bool m_bSetAddressWaiting = false;
    /// From the reboot before an upload, or the upload's start, until WM_UPLOAD_DONE.
    bool m_bUploadRunning = false;
    int m_nOpenDialogs = 0;
    /// The upload that starts when UPLOAD_DELAY_TIMER_ID fires.
    struct PendingUpload {
        std::uint32_t addressHost = 0;
        std::uint16_t port = 0;
        std::string fileName;
    } m_pendingUpload;

    QPushButton* m_btnReboot = nullptr;
    QPushButton* m_btnSetAddress = nullptr;
    QPushButton* m_btnUpload = nullptr;
    QTreeWidget* m_listDevices = nullptr;
    QPushButton* m_btnScan = nullptr;
    QPushButton* m_btnQuit = nullptr;
    std::string m_strStatus;
    QProgressBar* m_progress = nullptr;
    QAction* m_actionSearch = nullptr;
    QAction* m_actionCopy = nullptr;
    QAction* m_actionCopyAll = nullptr;
    QAction* m_actionExport = nullptr;
    QAction* m_actionOpenWebPage = nullptr;

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    /// The scan flow of the Scan button, asking `targetsNet` by unicast besides.
    void StartScanFlow(const std::vector<std::uint32_t>& targetsNet);
    /// The texts of the listed rows, all of them or the selected one.
    std::vector<DeviceRowTexts> ListedRows(bool allRows) const;
    /// A scan, a set-address wait or an upload runs: the buttons stay disabled.
    bool JobRunning() const {
        return m_nRunningScans > 0 || m_bSetAddressWaiting || m_bUploadRunning;
    }
    /// Starts the scan the re-scan timer asked for, once no job runs and no dialog is open.
    void RescanIfDue();
    /// Runs one of the window's dialogs; the re-scan waits while it is open.
    int RunDialog(CDialog& dialog);
    void StartUpload(const PendingUpload& upload);
    void SetProgressPos(int position);
    /// The record of the selected row, or null when no row is selected.
    const DeviceRecord* SelectedRecord() const;
};

}  // namespace vantrel
