// What the main window does, whichever toolkit draws it: the scan flow, the reboot, set-address
// and upload flows to the senders, one job at a time, and the re-scan after an address change.
// No toolkit header: the Qt window and the Win32 window both derive from it and give it the few
// calls that touch their controls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/address_changer.h"
#include "commands/batch_rebooter.h"
#include "discovery/device_scanner.h"
#include "discovery/device_table.h"
#include "net/management_packets.h"
#include "platform/window_messages.h"
#include "ui/campaign_flow.h"
#include "ui/common/address_confirmation.h"
#include "ui/common/command_target.h"
#include "ui/common/device_rows.h"
#include "ui/common/list_comparison.h"
#include "ui/common/new_configuration.h"
#include "ui/common/store_recorder.h"
#include "ui/device_list.h"
#include "upload/firmware_uploader.h"
#include "upload/multi_uploader.h"

namespace vantrel {

/// One device of an address sequence and the configuration it gets.
struct AddressJob {
    DeviceRecord device;
    NewConfiguration configuration;
};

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
    /// Records the scan workers handed over: the table takes each device's first, and the list
    /// shows a row for each it took.
    void OnDeviceRecords(std::span<const DeviceRecord> records);
    void OnJobProgress(std::uint32_t lParam);
    void OnSetAddressStarted();
    void OnSetAddressDone(std::uint32_t lParam);
    void OnUploadStarted();
    void OnUploadDone(std::uint32_t lParam);
    void OnBatchRebootResult(std::uint32_t wParam, std::uint32_t lParam);
    void OnBatchRebootDone(std::uint32_t lParam);
    /// Marks the list against an earlier one from now on, across re-scans, until StopComparing.
    void StartComparing(std::vector<EarlierDevice> earlier);
    void StopComparing();
    bool Comparing() const { return m_earlierList.has_value(); }
    /// "Compare with last scan": the list against the last remembered scan of the same networks
    /// before the one it shows (before any scan of this window: the last one at all), once the
    /// store has answered.
    void CompareWithLastScan();
    /// Where scans and jobs are remembered; disabled in a build without a store.
    StoreRecorder& Memory() { return m_memory; }
    /// Every way of closing the window comes here first: while an upload, a campaign or a
    /// set-address wait runs, the user is asked whether to stop it (No the default); true when
    /// the window may close, at once when no such job runs.
    bool MayClose();
    /// The job a close would cut off, as the question names it; empty when none would be.
    std::string JobCutByClosing() const;

    std::unique_ptr<DeviceScanner> m_pScanner;
    std::unique_ptr<AddressChanger> m_pAddressChanger;
    std::unique_ptr<FirmwareUploader> m_pUploader;
    std::unique_ptr<BatchRebooter> m_pRebooter;
    std::unique_ptr<MultiUploader> m_pMultiUploader;
    int m_nScanSeconds = 0;
    int m_nRunningScans = 0;
    /// Replies the kernel dropped in this scan, as the workers reported them.
    std::uint64_t m_nDroppedReplies = 0;
    std::uint32_t m_uploadAddress = 0xC0A80101;  // 192.168.1.1, host order
    /// "Resend lost packets" as last chosen, for the next upload dialog.
    int m_uploadRetries = 0;
    /// "Plain TFTP (no options)" as last chosen.
    bool m_uploadPlain = false;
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
    /// The close question is open: a second way of closing meanwhile asks nothing more.
    bool m_bAskingToClose = false;
    int m_nOpenDialogs = 0;
    /// The upload that starts when UPLOAD_DELAY_TIMER_ID fires.
    struct PendingUpload {
        std::uint32_t addressHost = 0;
        std::uint16_t port = 0;
        std::string fileName;
        int retries = 0;
        bool plain = false;  // the request without options
    } m_pendingUpload;
    std::string m_strStatus;
    /// The devices of the last scan: what the rows stand for and the commands are sent to.
    DeviceTable m_devices;
    /// The rows the list shows, over m_devices.
    DeviceList m_deviceList;

    /// The selected devices in the order shown; greyed rows are never among them.
    virtual std::vector<DeviceRecord> SelectedRecords() const = 0;
    /// The DeviceKeys of the selected devices' rows, in the order shown.
    virtual std::vector<std::uint64_t> SelectedKeys() const = 0;
    /// The one selected device; none when no row or several are selected.
    std::optional<DeviceRecord> SelectedRecord() const;
    /// When the one selected device's MAC also answered from other addresses: the warning the
    /// Reboot and Set IP dialogs show, that every device with that MAC obeys; else empty.
    std::string SharedMacWarning() const;
    /// A job's result in the device's Note, until the next scan; key is its DeviceKey.
    void SetDeviceNote(std::uint64_t key, std::string note);
    /// Devices an earlier list had that this scan did not find, with the texts they had: greyed
    /// rows until replaced (an empty vector ends them); a re-scan keeps them.
    void SetMissingRows(std::vector<DeviceRowTexts> rows);
    /// A heading was clicked: sort by it, keeping the selection.
    void SortDeviceList(int column);
    /// The filter field's text changed: show only the rows that contain it.
    void FilterDeviceList(const std::string& text);

    /// The job on several devices that runs, if any; the buttons stay disabled meanwhile.
    enum class Batch { None, Reboot, Address, Upload, Campaign } m_batch = Batch::None;
    /// The batch's devices, in the order they are worked on.
    std::vector<DeviceRecord> m_batchDevices;
    /// The address sequence's configurations, one per device of m_batchDevices.
    std::vector<NewConfiguration> m_batchConfigurations;
    /// The sequence's device whose acknowledgement is awaited.
    std::size_t m_nBatchNext = 0;
    /// Devices the batch has done right so far.
    std::size_t m_nBatchDone = 0;
    /// What the sequence's waits know of the devices around, its own earlier ones included.
    std::vector<KnownDevice> m_batchKnown;
    /// The jobs' results by DeviceKey, in the notes until the next scan.
    std::unordered_map<std::uint64_t, std::string> m_jobNotes;
    /// The next scan is the address sequence's own: it shows the sequence's results still.
    bool m_bKeepJobNotes = false;
    /// The addresses the last scan also asked by unicast ("Search addresses...").
    std::vector<std::uint32_t> m_searchedNet;

    /// An acknowledged address change that the next scan confirms by hearing the device at its
    /// new address: an acknowledgement need not name its device, so a stranger can send one.
    struct PendingConfirmation {
        JobRecord job;  // remembered once the scan has decided
        KnownDevice wanted;
        NewConfiguration configuration;
        std::uint64_t key;   // the row the result goes to
        std::string target;  // as the status names it
        bool askDirectly;    // named by address: maybe beyond a router, asked by unicast
        bool heard = false;
    };
    std::vector<PendingConfirmation> m_confirmations;
    /// The single command's device and configuration, for its confirmation.
    CommandTarget m_setAddressTarget;
    NewConfiguration m_setAddressConfiguration;
    /// False when there is nothing a scan could confirm.
    bool ExpectConfirmation(const CommandTarget& target, const std::uint8_t* knownMac,
                            const NewConfiguration& configuration, JobRecord job);
    /// After the scan: each pending change's result in its Note and in the status line.
    void ReportConfirmations();
    /// The window closes before a scan decided: each pending change is remembered as what it is
    /// known to be, acknowledged.
    void RememberUnconfirmed();
    /// What the last scan saw, a note per record of m_devices.
    std::vector<std::string> m_scanNotes;
    /// The earlier list the rows are compared with, from "Compare with list..." until "Stop
    /// comparing"; a re-scan compares again.
    std::optional<std::vector<EarlierDevice>> m_earlierList;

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
    /// A scan, a set-address wait, an upload or a batch runs: the buttons stay disabled.
    bool JobRunning() const {
        return m_nRunningScans > 0 || m_bSetAddressWaiting || m_bUploadRunning ||
               m_batch != Batch::None;
    }
    /// Starts the scan the re-scan timer asked for, once no job runs and no dialog is open.
    void RescanIfDue();
    void StartUpload(const PendingUpload& upload);

    /// Reboots each device, by MAC or by address where it has none, one after another on a
    /// worker; each row's note says whether its command left.
    void StartBatchReboot(std::vector<DeviceRecord> devices);
    /// Sends each device its configuration and waits for its own acknowledgement before the
    /// next; one settle and one re-scan after the last.
    void StartAddressSequence(std::vector<AddressJob> jobs);
    /// One file to every device at once; `upload`'s address is unused.
    void StartBatchUpload(std::vector<DeviceRecord> devices, const PendingUpload& upload,
                          bool rebootFirst);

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
        OfferSelectedDevice(dialog.m_mac, &dialog.m_address, &dialog.m_acrossRouter);
        dialog.m_strSharedMac = SharedMacWarning();
        if (RunDialog(dialog) != ok) return;
        SendReboot(dialog.m_acrossRouter, dialog.m_mac, dialog.m_address);
    }
    /// The Set IP address flow with the toolkit's dialog.
    template <class Dialog>
    void SetAddressWith(Dialog& dialog, int ok) {
        if (OfferSelectedDevice(dialog.m_mac, &dialog.m_address, &dialog.m_acrossRouter)) {
            dialog.m_newAddress = dialog.m_address;
        }
        dialog.m_strSharedMac = SharedMacWarning();
        dialog.m_subnetMask = 0xFFFFFF00;  // 255.255.255.0
        if (RunDialog(dialog) != ok) return;
        SendSetAddress(DialogTarget(dialog.m_acrossRouter, dialog.m_mac, dialog.m_address),
                       DialogConfiguration(dialog.m_newAddress, dialog.m_subnetMask,
                                           dialog.m_gateway, dialog.m_useDhcp));
    }
    /// The Upload firmware flow with the toolkit's dialog.
    template <class Dialog>
    void UploadWith(Dialog& dialog, int ok) {
        std::uint8_t unusedMac[6];
        bool unusedAcross = false;
        if (!OfferSelectedDevice(unusedMac, &dialog.m_address, &unusedAcross)) {
            dialog.m_address = m_uploadAddress;
        }
        dialog.m_retries = m_uploadRetries;
        dialog.m_plainTftp = m_uploadPlain;
        const int result = RunDialog(dialog);
        // Also after Cancel: a device picked in the list is offered again next time.
        m_uploadAddress = dialog.m_address;
        if (result != ok) return;
        m_uploadRetries = dialog.m_retries;
        m_uploadPlain = dialog.m_plainTftp;
        BeginUpload(PendingUpload{dialog.m_address, dialog.m_port, dialog.m_fileName,
                                  dialog.m_retries, dialog.m_plainTftp},
                    dialog.m_sendReboot != 0);
    }
    /// The Upload firmware flow for several devices: the dialog asks for no address.
    template <class Dialog>
    void UploadToSeveralWith(Dialog& dialog, int ok, std::vector<DeviceRecord> devices) {
        dialog.m_deviceCount = static_cast<int>(devices.size());
        for (const DeviceRecord& device : devices) {
            dialog.m_deviceTypes.push_back(DisplayCell(MakeDeviceRowTexts(device)[1]));
        }
        dialog.m_retries = m_uploadRetries;
        dialog.m_plainTftp = m_uploadPlain;
        if (RunDialog(dialog) != ok) return;
        m_uploadRetries = dialog.m_retries;
        m_uploadPlain = dialog.m_plainTftp;
        const PendingUpload upload{0, dialog.m_port, dialog.m_fileName, dialog.m_retries,
                                   dialog.m_plainTftp};
        if (dialog.m_campaignWave > 0) {
            StartCampaign(std::move(devices), upload, dialog.m_sendReboot != 0,
                          CampaignChoice{dialog.m_campaignWave, dialog.m_campaignMaxFailures,
                                         dialog.m_campaignWaitBack});
            return;
        }
        StartBatchUpload(std::move(devices), upload, dialog.m_sendReboot != 0);
    }
    /// What the upload dialog's campaign boxes asked for: a wave's devices, the failures
    /// tolerated (-1: any), the wait for each device.
    struct CampaignChoice {
        int wave;
        int maxFailures;
        bool waitBack;
    };
    /// The file to the devices as a campaign; offers to resume an unfinished one of the same file
    /// to the same devices, once the store has said.
    void StartCampaign(std::vector<DeviceRecord> devices, const PendingUpload& upload,
                       bool rebootFirst, CampaignChoice choice);

    // What the toolkit gives: the window's handle, its controls and its timers.
    virtual WindowHandle FlowWindow() const = 0;
    /// Shows m_strStatus (the exchange towards the controls).
    virtual void ShowStatus() = 0;
    /// m_deviceList has new rows [first, first + count).
    virtual void DeviceRowsInserted(int first, int count) = 0;
    /// m_deviceList's rows changed otherwise (sorted, filtered, emptied): the rows of the devices
    /// `selected` (their keys, read before the change) are the ones selected now, where they show.
    virtual void DeviceRowsReset(std::span<const std::uint64_t> selected) = 0;
    /// m_deviceList's rows have other texts.
    virtual void DeviceRowsUpdated() = 0;
    /// Makes the bar run from 0 to 100 and stand at 0.
    virtual void ResetProgress() = 0;
    virtual int ProgressPos() const = 0;
    /// Out of range shows as the nearest end.
    virtual void SetProgressPos(int position) = 0;
    virtual void StartTimer(unsigned id, unsigned millis) = 0;
    virtual void StopTimer(unsigned id) = 0;

  private:
    /// A remembered scan's devices; none when no scan of those networks was remembered, or the
    /// store could not say (`problem`).
    struct RememberedScan {
        std::optional<PastScan> scan;
        std::string problem;
    };
    /// The finished scan to the store, with the last one of the same networks read before it.
    void RememberScan();
    /// A job to the store; an upload's file is read for its digest on the store's thread.
    void RememberJob(JobRecord job, std::string firmwarePath = std::string());
    /// A set-address job on `target` started at m_nJobStartedMs, its result known now.
    void RememberAddressJob(const CommandTarget& target, const NewConfiguration& configuration,
                            AddressResult result);
    /// The store's answers: a record kept (with the notice the store was opened with), or one
    /// that was not, said once on the status line until a record is kept again.
    void StoreKept(const std::string& notice);
    void StoreRefused(const std::string& problem);
    void CompareWith(const RememberedScan& last);
    /// Rows changed in number: the status line counts the shown ones while a filter is on.
    void AfterRowsChanged();
    /// Fills a dialog's target from the selected row, across the router when no MAC broadcast
    /// reaches it; false when no row is selected.
    bool OfferSelectedDevice(std::uint8_t mac[6], std::uint32_t* addressHost,
                             bool* acrossRouter) const;
    void SendReboot(bool acrossRouter, const std::uint8_t mac[6], std::uint32_t addressHost);
    void SendSetAddress(const CommandTarget& target, const NewConfiguration& configuration);
    void BeginUpload(const PendingUpload& upload, bool rebootFirst);
    /// Sends the sequence's next configuration, passing over devices it can't be sent to; the
    /// sequence's end after the last.
    void SendNextAddress();
    void OnSequenceAddressDone(std::uint32_t lParam);
    void StartBatchUploadNow();
    /// Each device of the upload batch remembered with the same result.
    void RememberBatchUploadRefused(const std::string& message);
    void OnBatchUploadDone();
    /// The end of any batch: the status, the bar, the buttons.
    void EndBatch(std::string status);
    /// The rows' notes from what the scan saw, the comparison and the jobs' results.
    void RefreshNotes();
    /// A job's result for the device, beside what else its note says.
    void SetJobNote(std::uint64_t key, std::string note);
    /// The note of m_devices' record `index`.
    std::string NoteFor(std::size_t index, const std::optional<DeviceComparison>& comparison) const;

    StoreRecorder m_memory{WindowStorePath()};
    /// The campaign that runs, with each device's last state; it goes before the window's other
    /// workers when the window closes, and leaves what it did not finish to a resume.
    void RunCampaignNow(CampaignUpload upload);
    void OnCampaignEvents();
    void RememberCampaignUpload(const CampaignEvent& event);
    void OnCampaignDone();
    void ShowCampaignCount();
    std::unique_ptr<CampaignRun> m_pCampaign;
    std::vector<std::string> m_campaignStates;
    std::string m_campaignFirmware;
    std::string m_campaignStopped;  // why the campaign stopped starting devices, once it did
    /// When the running scan and the running job (or the batch's current device) started.
    std::int64_t m_nScanStartedMs = 0;
    std::int64_t m_nJobStartedMs = 0;
    /// A scan of this window went to the store: the last scan before it is m_previousScan.
    bool m_bScanRemembered = false;
    RememberedScan m_previousScan;
    bool m_bStoreRefusalSaid = false;
    bool m_bStoreNoticeSaid = false;
};

}  // namespace vantrel
