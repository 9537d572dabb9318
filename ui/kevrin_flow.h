// What the main window does, whichever toolkit draws it: the scan flow, the reboot, set-address
// and upload flows to the senders, one job at a time, and the re-scan after an address change.
// No toolkit header: the Qt window and the Win32 window both derive from it and give it the few
// calls that touch their controls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/address_changer.h"
#include "discovery/device_scanner.h"
#include "platform/window_messages.h"
#include "upload/firmware_uploader.h"

namespace vantrel {

struct DeviceRecord;

/// The main window's one-shot timer that starts a scan after an acknowledged address change.
constexpr unsigned RESCAN_TIMER_ID = 4661;
/// The one-shot timer between the reboot command and the upload that follows it.
constexpr unsigned UPLOAD_DELAY_TIMER_ID = 4662;

class CKevrinFlow {
  public:
    CKevrinFlow();
    virtual ~CKevrinFlow();
    CKevrinFlow(const CKevrinFlow&) = delete;
    CKevrinFlow& operator=(const CKevrinFlow&) = delete;

    void OnScan();
    void OnScanStarted();
    void OnScanProgress(std::uint32_t wParam);
    void OnScanDone(std::uint32_t lParam);
    void OnFillDeviceList();
    /// Adds what the scanner's inbox holds to the device table and lists the new devices.
    void OnDeviceRecords();
    void OnJobProgress(std::uint32_t lParam);
    void OnSetAddressStarted();
    void OnSetAddressDone(std::uint32_t lParam);
    void OnUploadStarted();
    void OnUploadDone(std::uint32_t lParam);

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
    std::string m_strStatus;

    // The buttons that open the toolkit's dialogs, and Quit.
    virtual void OnReboot() = 0;
    virtual void OnSetAddress() = 0;
    virtual void OnUploadFirmware() = 0;
    virtual void OnQuit() = 0;
    virtual void EnableButtons(bool enable) = 0;

  protected:
    /// The five buttons; after each, a re-scan held back while a dialog was open may start.
    void OnFlowCommand(int id);
    /// The notifications of the workers; false for a message that isn't theirs.
    bool OnFlowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam);
    /// The flow's timers; false for another timer.
    bool OnFlowTimer(unsigned id);
    /// The scan flow of the Scan button, asking `targetsNet` by unicast besides.
    void StartScanFlow(const std::vector<std::uint32_t>& targetsNet);
    /// A scan, a set-address wait or an upload runs: the buttons stay disabled.
    bool JobRunning() const {
        return m_nRunningScans > 0 || m_bSetAddressWaiting || m_bUploadRunning;
    }
    /// Starts the scan the re-scan timer asked for, once no job runs and no dialog is open.
    void RescanIfDue();
    void StartUpload(const PendingUpload& upload);

    /// Runs one of the window's dialogs; the re-scan waits while it is open.
    template <class Dialog>
    int RunDialog(Dialog& dialog) {
        ++m_nOpenDialogs;
        const int result = dialog.DoModal();
        --m_nOpenDialogs;
        return result;
    }
    /// The Reboot flow with the toolkit's Reboot dialog; `ok` is the toolkit's IDOK.
    template <class Dialog>
    void RebootWith(Dialog& dialog, int ok) {
        OfferSelectedDevice(dialog.m_mac, &dialog.m_address);
        if (RunDialog(dialog) != ok) return;
        SendReboot(dialog.m_acrossRouter, dialog.m_mac, dialog.m_address);
    }
    /// The Set IP address flow with the toolkit's dialog.
    template <class Dialog>
    void SetAddressWith(Dialog& dialog, int ok) {
        if (OfferSelectedDevice(dialog.m_mac, &dialog.m_address)) {
            dialog.m_newAddress = dialog.m_address;
        }
        dialog.m_subnetMask = 0xFFFFFF00;  // 255.255.255.0
        if (RunDialog(dialog) != ok) return;
        SendSetAddress(dialog.m_acrossRouter, dialog.m_mac, dialog.m_address, dialog.m_newAddress,
                       dialog.m_subnetMask, dialog.m_gateway, dialog.m_useDhcp);
    }
    /// The Upload firmware flow with the toolkit's dialog.
    template <class Dialog>
    void UploadWith(Dialog& dialog, int ok) {
        std::uint8_t unusedMac[6];
        if (!OfferSelectedDevice(unusedMac, &dialog.m_address)) dialog.m_address = m_uploadAddress;
        const int result = RunDialog(dialog);
        // Also after Cancel: a device picked in the list is offered again next time.
        m_uploadAddress = dialog.m_address;
        if (result != ok) return;
        BeginUpload(PendingUpload{dialog.m_address, dialog.m_port, dialog.m_fileName},
                    dialog.m_sendReboot != 0);
    }

    // What the toolkit gives: the window's handle, its controls and its timers.
    virtual WindowHandle FlowWindow() const = 0;
    /// Shows m_strStatus (the exchange towards the controls).
    virtual void ShowStatus() = 0;
    virtual void ClearDeviceList() = 0;
    /// Lists the device table's records not listed yet, in their order.
    virtual void FillDeviceList() = 0;
    /// Appends rows for these records of the device table, in this order.
    virtual void ListDeviceRecords(const std::vector<const DeviceRecord*>& records) = 0;
    /// The record of the selected row, or null when no row is selected.
    virtual const DeviceRecord* SelectedRecord() const = 0;
    /// Makes the bar run from 0 to 100 and stand at 0.
    virtual void ResetProgress() = 0;
    virtual int ProgressPos() const = 0;
    /// Out of range shows as the nearest end.
    virtual void SetProgressPos(int position) = 0;
    virtual void StartTimer(unsigned id, unsigned millis) = 0;
    virtual void StopTimer(unsigned id) = 0;

  private:
    /// Fills a dialog's target from the selected row; false when no row is selected.
    bool OfferSelectedDevice(std::uint8_t mac[6], std::uint32_t* addressHost) const;
    void SendReboot(bool acrossRouter, const std::uint8_t mac[6], std::uint32_t addressHost);
    void SendSetAddress(bool acrossRouter, const std::uint8_t mac[6], std::uint32_t addressHost,
                        std::uint32_t newAddressHost, std::uint32_t maskHost,
                        std::uint32_t gatewayHost, bool useDhcp);
    void BeginUpload(const PendingUpload& upload, bool rebootFirst);
};

}  // namespace vantrel
