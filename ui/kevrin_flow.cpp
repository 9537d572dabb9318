// The main window's flows, for either toolkit's window.
#include "ui/kevrin_flow.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "commands/reboot_sender.h"
#include "discovery/device_table.h"
#include "net/address_text.h"
#include "platform/dialog.h"
#include "ui/common/device_notes.h"
#include "ui/common/device_rows.h"
#include "ui/common/front_end.h"
#include "ui/common/job_notes.h"
#include "ui/common/store_records.h"
#include "ui/resources.h"

namespace vantrel {
namespace {

/// The devices the table lists, for telling the commanded device's acknowledgement from theirs.
std::vector<KnownDevice> TableDevices(const DeviceTable& table) {
    // One entry per table record, including records without a MAC. The result is a snapshot:
    // records that arrive during a command do not change what the address changer was given.
    std::vector<KnownDevice> devices;
    for (std::size_t i = 0; i < table.Size(); ++i) {
        KnownDevice device;
        std::memcpy(device.mac, table.At(i).mac, sizeof(device.mac));
        device.addressNet = table.At(i).deviceAddress;
        devices.push_back(device);
    }
    return devices;
}

/// A listed device as a command names it: by MAC, or by address where it gave none.
CommandTarget RecordTarget(const DeviceRecord& record) {
    CommandTarget target;
    // byMac decides how the command names the device, but the MAC and the address are both filled
    // in whatever it says. The address stays in network order, as the record carries it.
    target.byMac = RecordHasMac(record);
    std::memcpy(target.mac, record.mac, sizeof(target.mac));
    target.addressNet = record.deviceAddress;
    return target;
}

/// What the scan saw that a technician must know, a note per record in table order: by the
/// console's rules, from the same facts.
std::vector<std::string> ScanNotesOf(const DeviceTable& table,
                                     const std::vector<std::uint32_t>& searchedNet) {
    std::vector<std::string> notes = ScanNotes(table, LocalInterfaceSubnets(), searchedNet);
    // NoteFor looks notes up by table index, so the vector is brought to one entry per record,
    // with empty ones at the end where ScanNotes returned fewer.
    notes.resize(table.Size());
    return notes;
}

/// Several notes of one row, as the scan's own are joined.
void AppendNote(std::string* notes, const std::string& note) {
    // Empty notes are skipped so that no stray separator appears: "a", "" and "b" give "a; b".
    if (note.empty()) return;
    if (!notes->empty()) notes->append("; ");
    notes->append(note);
}

// The program as the store names the window's records.
constexpr const char* WINDOW_PROGRAM = "vantrel";

// "Plain TFTP" sends the request without options; otherwise the defaults are asked for.
TftpOptions UploadOptions(bool plain) {
    TftpOptions options;
    options.ask = !plain;
    return options;
}

}  // namespace

// One worker object per kind of job is made here and kept until the destructor. A flow starts its
// worker with FlowWindow(), the worker reports back by messages to that window, and OnFlowMessage
// passes them to the handler that shows progress or closes the job. A closing handler sets the
// status, gives the buttons back and ends with RescanIfDue or, after a scan, with the fill that
// leads there.
CKevrinFlow::CKevrinFlow()
    : m_pScanner(std::make_unique<DeviceScanner>()),
      m_pAddressChanger(std::make_unique<AddressChanger>()),
      m_pUploader(std::make_unique<FirmwareUploader>()),
      m_pRebooter(std::make_unique<BatchRebooter>()),
      m_pMultiUploader(std::make_unique<MultiUploader>()) {}

CKevrinFlow::~CKevrinFlow() {
    // The window unregisters itself before this runs: nothing the workers post arrives any more,
    // so no handler takes from a scanner that is going.
    // The campaign first: its cut-off upload or scan is the one a closing window waits for.
    m_pCampaign.reset();
    m_pMultiUploader.reset();
    m_pRebooter.reset();
    m_pUploader.reset();
    m_pAddressChanger.reset();
    m_pScanner.reset();
}

void CKevrinFlow::OnFlowCommand(int id) {
    switch (id) {
        case IDC_SCAN:
            OnScan();
            break;
        case IDC_QUIT:
            OnQuit();
            break;
        case IDC_REBOOT:
            OnReboot();
            break;
        case IDC_SET_ADDRESS:
            OnSetAddress();
            break;
        case IDC_UPLOAD:
            OnUploadFirmware();
            break;
        default:
            break;
    }
    // A dialog has closed: a re-scan held back meanwhile may start now.
    RescanIfDue();
}

std::string CKevrinFlow::JobCutByClosing() const {
    const std::string devices = std::to_string(m_batchDevices.size()) + " devices";
    switch (m_batch) {
        case Batch::Upload:
            return "A firmware upload is running on " + devices;
        case Batch::Campaign:
            return "A firmware campaign is running on " + devices;
        case Batch::Address:
            return "An address sequence is running on " + devices;
        case Batch::Reboot:
            // Each command is one datagram: nothing is left half done.
        case Batch::None:
            break;
    }
    if (m_bUploadRunning) {
        return "A firmware upload is running on " +
               DottedAddress(htonl(m_pendingUpload.addressHost));
    }
    if (m_bSetAddressWaiting) {
        return "A Set IP address command to " + TargetText(m_setAddressTarget) +
               " is waiting for its answer";
    }
    return {};
}

bool CKevrinFlow::MayClose() {
    if (m_bAskingToClose) return false;
    const std::string job = JobCutByClosing();
    if (job.empty()) return true;
    m_bAskingToClose = true;
    ++m_nOpenDialogs;
    const bool stop = ShowQuestionBox(dynamic_cast<CDialog*>(this), job + ". Stop it and close?",
                                      "Close Vantrel");
    --m_nOpenDialogs;
    m_bAskingToClose = false;
    // Kept open: a re-scan held back while the question was up may start now.
    if (!stop) RescanIfDue();
    return stop;
}

bool CKevrinFlow::OnFlowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    switch (msg) {
        case WM_SCAN_WAITING:
            m_strStatus = SCAN_WAITING_TEXT;
            ShowStatus();
            return true;
        case WM_SCAN_STARTED:
            OnScanStarted();
            return true;
        case WM_CAMPAIGN_EVENT:
            OnCampaignEvents();
            return true;
        case WM_CAMPAIGN_DONE:
            OnCampaignDone();
            return true;
        case WM_SCAN_PROGRESS:
            OnScanProgress(wParam);
            return true;
        case WM_SCAN_REPLIES_DROPPED:
            m_nDroppedReplies += lParam;
            return true;
        case WM_SCAN_RECORDS:
            OnDeviceRecords(m_pScanner->TakeRecords());
            return true;
        case WM_SCAN_DONE:
            OnScanDone(lParam);
            return true;
        case WM_FILL_DEVICE_LIST:
            OnFillDeviceList();
            return true;
        case WM_SETADDR_STARTED:
            OnSetAddressStarted();
            return true;
        case WM_SETADDR_PROGRESS:
            if (m_batch == Batch::Address) {
                // Each device's wait is its share of the bar.
                const std::size_t total = m_batchDevices.size();
                OnJobProgress(static_cast<std::uint32_t>(
                    (m_nBatchNext * 100 + std::min<std::size_t>(lParam, 100)) / total));
                return true;
            }
            OnJobProgress(lParam);
            return true;
        case WM_UPLOAD_PROGRESS:
            OnJobProgress(lParam);
            return true;
        case WM_BATCH_REBOOT_RESULT:
            OnBatchRebootResult(wParam, lParam);
            return true;
        case WM_BATCH_REBOOT_DONE:
            OnBatchRebootDone(lParam);
            return true;
        case WM_SETADDR_DONE:
            OnSetAddressDone(lParam);
            return true;
        case WM_UPLOAD_STARTED:
            OnUploadStarted();
            return true;
        case WM_UPLOAD_DONE:
            OnUploadDone(lParam);
            return true;
        default:
            // WM_DEVICE_RECORD as a plain message, and anything unknown: nothing to do.
            return false;
    }
}

bool CKevrinFlow::OnFlowTimer(unsigned id) {
    if (id == UPLOAD_DELAY_TIMER_ID) {
        // A window timer keeps firing until it is stopped, so it is stopped before anything else;
        // otherwise the upload would be started again after the next interval.
        StopTimer(UPLOAD_DELAY_TIMER_ID);
        // Single and batch uploads share this timer and m_pendingUpload, and m_batch tells which
        // of them was waiting.
        if (m_batch == Batch::Upload) {
            StartBatchUploadNow();
        } else {
            StartUpload(m_pendingUpload);
        }
        return true;
    }
    if (id != RESCAN_TIMER_ID) return false;
    StopTimer(RESCAN_TIMER_ID);
    // The wish is recorded first and then tried. If something is in the way, the flag stays set
    // and a later RescanIfDue picks it up, so the re-scan is delayed but not lost.
    m_bRescanPending = true;
    RescanIfDue();
    return true;
}

void CKevrinFlow::RescanIfDue() {
    // May be called at any point: without a pending re-scan it does nothing. A pending fill blocks
    // it too, because the finished scan's notes and confirmations are worked out there and a new
    // scan would clear the table first.
    if (!m_bRescanPending || JobRunning() || m_bFillPending || m_nOpenDialogs > 0) return;
    m_bRescanPending = false;
    // A device commanded by address may be beyond a router: its new address is asked directly.
    std::vector<std::uint32_t> targets;
    // These addresses are for devices that were commanded by address. When none qualifies the list
    // stays empty and the ordinary scan runs; an address of 0 gives nothing to ask.
    for (const PendingConfirmation& pending : m_confirmations) {
        if (pending.askDirectly && pending.wanted.addressNet != 0) {
            targets.push_back(pending.wanted.addressNet);
        }
    }
    StartScanFlow(targets);
}

bool CKevrinFlow::ExpectConfirmation(const CommandTarget& target, const std::uint8_t* knownMac,
                                     const NewConfiguration& configuration, JobRecord job) {
    const KnownDevice wanted = ConfirmationWanted(target, knownMac, configuration);
    if (!Confirmable(wanted)) return false;
    DeviceRecord row{};
    std::memcpy(row.mac, wanted.mac, sizeof(row.mac));
    row.deviceAddress = wanted.addressNet;
    m_confirmations.push_back(
        {std::move(job), wanted, configuration, DeviceKey(row), TargetText(target), !target.byMac});
    return true;
}

void CKevrinFlow::ReportConfirmations() {
    if (m_confirmations.empty()) return;
    std::size_t confirmed = 0;
    for (PendingConfirmation& pending : m_confirmations) {
        const AddressResult result =
            pending.heard ? AddressResult::Confirmed : AddressResult::NotConfirmed;
        if (pending.heard) ++confirmed;
        SetJobNote(pending.key, AddressResultDetail(result, pending.configuration));
        // The job lasted until the scan that decided it.
        pending.job.durationMs = NowMs() - pending.job.timeMs;
        SetAddressJobResult(result, pending.configuration, &pending.job);
        RememberJob(std::move(pending.job));
    }
    if (m_confirmations.size() == 1) {
        const PendingConfirmation& only = m_confirmations.front();
        m_strStatus +=
            " " + only.target + ": " +
            AddressResultDetail(only.heard ? AddressResult::Confirmed : AddressResult::NotConfirmed,
                                only.configuration) +
            ".";
    } else {
        m_strStatus += " New address confirmed on " + std::to_string(confirmed) + " of " +
                       std::to_string(m_confirmations.size()) + " devices.";
    }
    m_confirmations.clear();
    ShowStatus();
}

void CKevrinFlow::RememberUnconfirmed() {
    for (PendingConfirmation& pending : m_confirmations) {
        pending.job.durationMs = NowMs() - pending.job.timeMs;
        SetAddressJobResult(AddressResult::Acknowledged, pending.configuration, &pending.job);
        RememberJob(std::move(pending.job));
    }
    m_confirmations.clear();
}

void CKevrinFlow::OnScan() { StartScanFlow({}); }

void CKevrinFlow::StartScanFlow(const std::vector<std::uint32_t>& targetsNet) {
    m_deviceList.Clear();
    m_devices.Clear();
    m_scanNotes.clear();
    m_searchedNet = targetsNet;
    if (!m_bKeepJobNotes) m_jobNotes.clear();
    m_bKeepJobNotes = false;
    DeviceRowsReset({});
    AfterRowsChanged();
    m_nScanSeconds = SCAN_SECONDS;
    m_nScanStartedMs = NowMs();
    m_bScanError = false;
    m_nDroppedReplies = 0;
    ResetProgress();
    m_nRunningScans = m_pScanner->StartScan(FlowWindow(), m_nScanSeconds, targetsNet);
    if (m_nRunningScans > 0) {
        EnableButtons(false);
    } else {
        m_nRunningScans = 0;
        m_strStatus = STATUS_SCAN_START_ERROR;
        // No scan can hear the devices: their changes stay unconfirmed.
        ReportConfirmations();
    }
    ShowStatus();
}

void CKevrinFlow::OnScanStarted() {
    m_strStatus = STATUS_SCANNING;
    ShowStatus();
}

void CKevrinFlow::OnScanProgress(std::uint32_t wParam) {
    const auto percent = static_cast<std::int32_t>(wParam);
    // Several scans report to the same bar, so it moves forward only: after one has reported 40,
    // another's 35 is ignored.
    if (percent > ProgressPos()) SetProgressPos(percent);
}

void CKevrinFlow::OnScanDone(std::uint32_t lParam) {
    // A worker that failed early makes the scan an error even when the last one succeeded.
    if (lParam != 0) m_bScanError = true;
    if (--m_nRunningScans != 0) return;
    // The last worker's records may have come after the post that announced them.
    OnDeviceRecords(m_pScanner->TakeRecords());
    m_strStatus = m_bScanError ? STATUS_SCAN_ERROR : STATUS_SCAN_FINISHED;
    if (m_nDroppedReplies > 0) {
        m_strStatus.append(" ").append(DroppedRepliesText(m_nDroppedReplies));
    }
    if (m_devices.Overflow() > 0) {
        m_strStatus.append(" ").append(TableFullText(m_devices.MaxDevices())).append(".");
    }
    SetProgressPos(100);
    EnableButtons(!JobRunning());
    ShowStatus();
    // A scan that lost a worker saw part of the networks: remembered, it would make the devices
    // behind that worker look gone. Its last scan is then the last one kept of its networks.
    if (m_bScanError) {
        m_bScanRemembered = false;
    } else {
        RememberScan();
    }
    m_bFillPending = true;
    PostWindowMessage(FlowWindow(), WM_FILL_DEVICE_LIST, 0, 0);
}

void CKevrinFlow::OnFillDeviceList() {
    // Cleared before the test below. If an overtaken fill returned with the flag still set,
    // re-scans would stay blocked until another scan had been filled.
    m_bFillPending = false;
    // A fill that a newer scan overtook would list that scan's first records twice.
    if (m_nRunningScans > 0) return;
    // The order counts here. RefreshNotes reads m_scanNotes, ReportConfirmations then adds its job
    // notes to the finished rows, and RescanIfDue comes last because it may start a scan that
    // clears everything.
    m_scanNotes = ScanNotesOf(m_devices, m_searchedNet);
    RefreshNotes();
    ReportConfirmations();
    RescanIfDue();
}

void CKevrinFlow::OnDeviceRecords(std::span<const DeviceRecord> records) {
    for (const DeviceRecord& record : records) {
        // Every reply counts, not only a device's first: it may answer at its old address too.
        for (PendingConfirmation& pending : m_confirmations) {
            if (!pending.heard && HeardAsWanted(pending.wanted, record)) pending.heard = true;
        }
        const DeviceRecord* held = m_devices.Add(record);
        // No row is made when the table hands nothing back, but the confirmation test above has
        // already seen the reply.
        if (held == nullptr) continue;
        const int shown = m_deviceList.Add(DeviceKey(*held), *held);
        // The position is the row's place in the list as shown. A negative one means that the row
        // is not shown, and the control must not be told of it.
        if (shown >= 0) DeviceRowsInserted(shown, 1);
    }
    // Once for the whole span, not for each record, so that a large batch redraws the status line
    // once.
    AfterRowsChanged();
}

std::optional<DeviceRecord> CKevrinFlow::SelectedRecord() const {
    std::vector<DeviceRecord> selected = SelectedRecords();
    // None and several are treated alike: callers get a device only when the choice is
    // unambiguous.
    if (selected.size() != 1) return std::nullopt;
    return selected.front();
}

std::string CKevrinFlow::SharedMacWarning() const {
    const std::optional<DeviceRecord> record = SelectedRecord();
    if (!record || !RecordHasMac(*record)) return {};
    const std::uint64_t key = DeviceKey(*record);
    const std::uint32_t ownNet = record->deviceAddress;  // the record is packed
    std::vector<std::uint32_t> othersNet;
    for (const OtherSighting& sighting : m_devices.OtherSightings()) {
        if (sighting.key == key && sighting.deviceAddress != ownNet &&
            std::find(othersNet.begin(), othersNet.end(), sighting.deviceAddress) ==
                othersNet.end()) {
            othersNet.push_back(sighting.deviceAddress);
        }
    }
    if (othersNet.empty()) return {};
    const std::string own = DottedAddress(ownNet);
    std::string from = own;
    if (othersNet.size() == 1) {
        from += " and " + DottedAddress(othersNet[0]);
    } else {
        from += ", " + DottedAddress(othersNet[0]) + " and " +
                std::to_string(othersNet.size() - 1) + " more";
    }
    return "This MAC answered from " + from + ": every device with it obeys. To reach " + own +
           " alone, tick \"Send command to IP address\".";
}

void CKevrinFlow::SetDeviceNote(std::uint64_t key, std::string note) {
    if (m_deviceList.SetNote(key, std::move(note))) DeviceRowsUpdated();
}

void CKevrinFlow::SetMissingRows(std::vector<DeviceRowTexts> rows) {
    // Read before the rows move: the list's row numbers are the old order's until it is reset.
    const std::vector<std::uint64_t> selected = SelectedKeys();
    m_deviceList.SetGreyedRows(std::move(rows));
    DeviceRowsReset(selected);
    AfterRowsChanged();
}

void CKevrinFlow::SortDeviceList(int column) {
    const std::vector<std::uint64_t> selected = SelectedKeys();
    m_deviceList.SortBy(column);
    DeviceRowsReset(selected);
}

void CKevrinFlow::FilterDeviceList(const std::string& text) {
    const std::vector<std::uint64_t> selected = SelectedKeys();
    m_deviceList.SetFilter(text);
    DeviceRowsReset(selected);
    AfterRowsChanged();
}

void CKevrinFlow::AfterRowsChanged() {
    // Only while filtering does the status line count rows; a scan's own texts stay as they were.
    if (m_deviceList.Filtering()) ShowStatus();
}

void CKevrinFlow::OnJobProgress(std::uint32_t lParam) {
    SetProgressPos(static_cast<std::int32_t>(lParam));
    ShowStatus();
}

bool CKevrinFlow::OfferSelectedDevice(std::uint8_t mac[6], std::uint32_t* addressHost,
                                      bool* acrossRouter) const {
    const std::optional<DeviceRecord> record = SelectedRecord();
    // On false the three outputs are left untouched, so the caller's own values stay in place.
    if (!record) return false;
    std::memcpy(mac, record->mac, 6);
    const std::uint32_t deviceAddress = record->deviceAddress;  // the record is packed
    *addressHost = ntohl(deviceAddress);
    // A MAC broadcast reaches neither a device without MAC nor one across a router: its address
    // does, and the dialog shows it so.
    *acrossRouter = !RecordHasMac(*record) ||
                    NoteFacts(LocalInterfaceSubnets(), m_searchedNet).FoundBeyondRouter(*record);
    // The address was handed out in host order, as the dialogs hold it, and the MAC was copied
    // even if the device gave none; acrossRouter tells the caller which of the two to use.
    return true;
}

void CKevrinFlow::SendReboot(bool acrossRouter, const std::uint8_t mac[6],
                             std::uint32_t addressHost) {
    const std::int64_t startedMs = NowMs();
    RebootSender sender;
    int result;
    std::string target;
    CommandTarget named;
    named.byMac = !acrossRouter;
    std::memcpy(named.mac, mac, sizeof(named.mac));
    named.addressNet = htonl(addressHost);
    if (acrossRouter) {
        result = sender.RebootByIp(0, htonl(addressHost));
        target = DottedAddress(htonl(addressHost));
    } else {
        result = sender.RebootByMac(mac);
        target = MacText(mac);
    }
    m_strStatus = RebootStatusText(result == 0, target);
    ShowStatus();
    // Devices don't acknowledge a reboot: sent is as done as it gets.
    JobRecord job = JobOn("reboot", named, startedMs);
    job.result = result == 0 ? "sent" : "error";
    job.message = m_strStatus;
    RememberJob(std::move(job));
}

void CKevrinFlow::SendSetAddress(const CommandTarget& target,
                                 const NewConfiguration& configuration) {
    ResetProgress();
    m_nJobStartedMs = NowMs();
    const int result = StartSetAddress(*m_pAddressChanger, FlowWindow(), target, configuration,
                                       TableDevices(m_devices));
    m_setAddressTarget = target;
    m_setAddressConfiguration = configuration;
    if (result == -1) {
        m_strStatus = SetAddressSendErrorText(TargetText(target));
        RememberAddressJob(target, configuration, AddressResult::SendError);
    } else {
        // The waiter's WM_SETADDR_DONE gives them back.
        m_bSetAddressWaiting = true;
        EnableButtons(false);
    }
    ShowStatus();
}

void CKevrinFlow::OnSetAddressStarted() {
    m_strStatus = STATUS_SETADDR_WAITING;
    if (m_batch == Batch::Address) {
        // In a sequence the device and its place are put in front of the text. The index counts
        // from 0, so m_nBatchNext of 1 with five devices reads "(2 of 5)".
        m_strStatus = TargetText(RecordTarget(m_batchDevices[m_nBatchNext])) + " (" +
                      std::to_string(m_nBatchNext + 1) + " of " +
                      std::to_string(m_batchDevices.size()) + "): " + m_strStatus;
    }
    ShowStatus();
}

void CKevrinFlow::OnSetAddressDone(std::uint32_t lParam) {
    if (m_batch == Batch::Address) {
        OnSequenceAddressDone(lParam);
        return;
    }
    m_pAddressChanger->FinishSetAddress();
    m_bSetAddressWaiting = false;
    if (lParam == SETADDR_OK) {
        m_strStatus = STATUS_SETADDR_OK;
        // A device named by address: the list may know its MAC, found then wherever it answers.
        const DeviceRecord* listed = nullptr;
        for (std::size_t i = 0; i < m_devices.Size() && !m_setAddressTarget.byMac; ++i) {
            const std::uint32_t address = m_devices.At(i).deviceAddress;  // the record is packed
            if (address == m_setAddressTarget.addressNet) listed = &m_devices.At(i);
        }
        JobRecord job = JobOn("set-ip", m_setAddressTarget, m_nJobStartedMs);
        SetJobConfiguration(m_setAddressConfiguration, &job);
        if (!ExpectConfirmation(m_setAddressTarget,
                                listed != nullptr && RecordHasMac(*listed) ? listed->mac : nullptr,
                                m_setAddressConfiguration, job)) {
            RememberAddressJob(m_setAddressTarget, m_setAddressConfiguration,
                               AddressResult::Acknowledged);
        }
        // The device takes a moment to come back on its new address before a scan finds it.
        StartTimer(RESCAN_TIMER_ID, RESCAN_DELAY_MILLISECONDS);
    } else if (lParam == SETADDR_TIMEOUT) {
        m_strStatus = STATUS_SETADDR_NO_ANSWER;
        RememberAddressJob(m_setAddressTarget, m_setAddressConfiguration, AddressResult::NoAnswer);
    } else {
        m_strStatus = STATUS_SETADDR_ERROR;
        RememberAddressJob(m_setAddressTarget, m_setAddressConfiguration, AddressResult::SendError);
    }
    SetProgressPos(100);
    EnableButtons(!JobRunning());
    ShowStatus();
    RescanIfDue();
}

void CKevrinFlow::BeginUpload(const PendingUpload& upload, bool rebootFirst) {
    m_nJobStartedMs = NowMs();
    if (!rebootFirst) {
        StartUpload(upload);
        return;
    }
    RebootSender sender;
    sender.RebootByIp(0, htonl(upload.addressHost));
    // The device needs a moment to drop into the state that takes the upload; the window keeps
    // painting meanwhile, with its buttons already taken by the upload.
    m_pendingUpload = upload;
    m_bUploadRunning = true;
    EnableButtons(false);
    StartTimer(UPLOAD_DELAY_TIMER_ID, UPLOAD_DELAY_MILLISECONDS);
}

void CKevrinFlow::StartUpload(const PendingUpload& upload) {
    m_pUploader->SetRetries(upload.retries);
    m_pUploader->SetOptions(UploadOptions(upload.plain));
    m_pUploader->KeepDigest(m_memory.Enabled());
    const int started = m_pUploader->StartUpload(FlowWindow(), htonl(upload.addressHost),
                                                 htons(upload.port), upload.fileName.c_str());
    ResetProgress();
    m_pendingUpload = upload;
    if (started == -1) {
        m_strStatus = UploadStartErrorText(DottedAddress(htonl(upload.addressHost)));
        JobRecord job = JobOn("upload", AddressTarget(htonl(upload.addressHost)), m_nJobStartedMs);
        job.result = "error";
        job.message = m_strStatus;
        RememberJob(std::move(job), upload.fileName);
        m_bUploadRunning = false;
        EnableButtons(!JobRunning());
    } else {
        // The worker's WM_UPLOAD_DONE gives them back.
        m_bUploadRunning = true;
        EnableButtons(false);
    }
    ShowStatus();
    RescanIfDue();
}

void CKevrinFlow::OnUploadStarted() {
    m_strStatus = STATUS_UPLOADING;
    ShowStatus();
}

void CKevrinFlow::OnUploadDone(std::uint32_t lParam) {
    if (m_batch == Batch::Upload) {
        OnBatchUploadDone();
        return;
    }
    SetProgressPos(100);
    m_strStatus = lParam == UPLOAD_OK ? STATUS_UPLOAD_OK : STATUS_UPLOAD_ERROR;
    if (lParam == UPLOAD_OK && m_pUploader->FellBackToPlain()) {
        m_strStatus += std::string(" ") + UPLOAD_FELL_BACK_NOTE;
    }
    if (const std::string note = ClientPortNote(m_pUploader->LocalPort()); !note.empty()) {
        m_strStatus += " " + note;
    }
    m_bUploadRunning = false;
    EnableButtons(!JobRunning());
    ShowStatus();
    JobRecord job =
        JobOn("upload", AddressTarget(htonl(m_pendingUpload.addressHost)), m_nJobStartedMs);
    SetUploadJobResult(static_cast<int>(lParam), &job);
    job.message = m_strStatus;
    // The digest of what was sent, from the file the upload held open.
    const SentFirmware sent = m_pUploader->Sent();
    SetJobFirmware(m_pendingUpload.fileName, sent.sha256, sent.size, &job);
    RememberJob(std::move(job));
    // The device's own words reach its row; the status line keeps its text.
    if (const std::string said = m_pUploader->DeviceSaid(); !said.empty()) {
        for (std::size_t i = 0; i < m_devices.Size(); ++i) {
            const DeviceRecord& device = m_devices.At(i);
            if (device.deviceAddress != htonl(m_pendingUpload.addressHost)) continue;
            SetJobNote(DeviceKey(device), UploadNote(static_cast<int>(lParam), said));
        }
    }
    RescanIfDue();
}

void CKevrinFlow::EndBatch(std::string status) {
    // The batch is over before JobRunning is asked and before RescanIfDue runs. m_batchDevices
    // stays filled, and the next batch replaces it.
    m_batch = Batch::None;
    m_strStatus = std::move(status);
    SetProgressPos(100);
    EnableButtons(!JobRunning());
    ShowStatus();
    RescanIfDue();
}

void CKevrinFlow::StartBatchReboot(std::vector<DeviceRecord> devices) {
    std::vector<CommandDestination> targets;
    for (const DeviceRecord& device : devices) {
        CommandDestination destination{RecordHasMac(device), {}, device.deviceAddress};
        std::memcpy(destination.mac, device.mac, sizeof(destination.mac));
        targets.push_back(destination);
    }
    ResetProgress();
    m_nJobStartedMs = NowMs();
    if (m_pRebooter->Start(FlowWindow(), std::move(targets)) != 0) {
        m_strStatus = BatchRebootStatusText(0, devices.size());
        ShowStatus();
        for (const DeviceRecord& device : devices) {
            JobRecord job = JobOn("reboot", RecordTarget(device), m_nJobStartedMs);
            job.result = "error";
            job.message = NOTE_REBOOT_NOT_SENT;
            RememberJob(std::move(job));
        }
        return;
    }
    m_batchDevices = std::move(devices);
    m_nBatchDone = 0;
    m_batch = Batch::Reboot;
    EnableButtons(false);
    m_strStatus = "Rebooting " + std::to_string(m_batchDevices.size()) + " devices ...";
    ShowStatus();
}

void CKevrinFlow::OnBatchRebootResult(std::uint32_t wParam, std::uint32_t lParam) {
    if (m_batch != Batch::Reboot || wParam >= m_batchDevices.size()) return;
    const bool sent = lParam == 0;
    if (sent) ++m_nBatchDone;
    SetJobNote(DeviceKey(m_batchDevices[wParam]), sent ? NOTE_REBOOTED : NOTE_REBOOT_NOT_SENT);
    JobRecord job = JobOn("reboot", RecordTarget(m_batchDevices[wParam]), m_nJobStartedMs);
    job.result = sent ? "sent" : "error";
    job.message = sent ? NOTE_REBOOTED : NOTE_REBOOT_NOT_SENT;
    RememberJob(std::move(job));
    SetProgressPos(static_cast<int>((wParam + 1) * 100 / m_batchDevices.size()));
}

void CKevrinFlow::OnBatchRebootDone(std::uint32_t lParam) {
    if (m_batch != Batch::Reboot) return;
    EndBatch(BatchRebootStatusText(lParam, m_batchDevices.size()));
}

void CKevrinFlow::StartAddressSequence(std::vector<AddressJob> jobs) {
    if (jobs.empty()) return;
    m_batchDevices.clear();
    m_batchConfigurations.clear();
    // Devices and configurations go into two vectors of equal length, and m_nBatchNext indexes
    // both.
    for (const AddressJob& job : jobs) {
        m_batchDevices.push_back(job.device);
        m_batchConfigurations.push_back(job.configuration);
    }
    m_nBatchNext = 0;
    m_nBatchDone = 0;
    m_batchKnown = TableDevices(m_devices);
    // Set before the first send, since the progress and end messages are told apart by it.
    // SendNextAddress may also end the batch at once when no command can be sent.
    m_batch = Batch::Address;
    ResetProgress();
    EnableButtons(false);
    SendNextAddress();
}

void CKevrinFlow::SendNextAddress() {
    // One at a time: an acknowledgement need not name its device, so two outstanding commands
    // could not be told apart.
    for (; m_nBatchNext < m_batchDevices.size(); ++m_nBatchNext) {
        const DeviceRecord& device = m_batchDevices[m_nBatchNext];
        const NewConfiguration& configuration = m_batchConfigurations[m_nBatchNext];
        m_nJobStartedMs = NowMs();
        const int started = StartSetAddress(*m_pAddressChanger, FlowWindow(), RecordTarget(device),
                                            configuration, m_batchKnown);
        if (started == 0) {
            // The waiter's WM_SETADDR_DONE goes on with the next.
            m_bSetAddressWaiting = true;
            return;
        }
        SetJobNote(DeviceKey(device), NOTE_ADDRESS_NOT_SENT);
        RememberAddressJob(RecordTarget(device), configuration, AddressResult::SendError);
    }
    const std::size_t acknowledged = m_nBatchDone;
    std::string status = BatchAddressStatusText(acknowledged, m_batchDevices.size());
    if (acknowledged > 0) {
        // One settle for the whole sequence, then one scan that finds the devices at home.
        status += " Waiting 2 seconds ...";
        m_bKeepJobNotes = true;
        StartTimer(RESCAN_TIMER_ID, RESCAN_DELAY_MILLISECONDS);
    }
    EndBatch(std::move(status));
}

void CKevrinFlow::OnSequenceAddressDone(std::uint32_t lParam) {
    m_pAddressChanger->FinishSetAddress();
    m_bSetAddressWaiting = false;
    const DeviceRecord& device = m_batchDevices[m_nBatchNext];
    const NewConfiguration& configuration = m_batchConfigurations[m_nBatchNext];
    const bool acknowledged = lParam == SETADDR_OK;
    if (acknowledged) {
        ++m_nBatchDone;
        JobRecord job = JobOn("set-ip", RecordTarget(device), m_nJobStartedMs);
        SetJobConfiguration(configuration, &job);
        if (!ExpectConfirmation(RecordTarget(device), RecordHasMac(device) ? device.mac : nullptr,
                                configuration, job)) {
            RememberAddressJob(RecordTarget(device), configuration, AddressResult::Acknowledged);
        }
    } else {
        RememberAddressJob(RecordTarget(device), configuration, AddressResult::NoAnswer);
    }
    const char* note = acknowledged ? NOTE_ADDRESS_SET : NOTE_NO_ANSWER;
    SetJobNote(DeviceKey(device), note);
    RememberCommandedDevice(RecordHasMac(device) ? device.mac : nullptr, device.deviceAddress,
                            configuration.dhcp ? 0 : configuration.addressNet, &m_batchKnown);
    ++m_nBatchNext;
    SendNextAddress();
}

void CKevrinFlow::StartBatchUpload(std::vector<DeviceRecord> devices, const PendingUpload& upload,
                                   bool rebootFirst) {
    if (devices.empty()) return;
    m_batchDevices = std::move(devices);
    m_pendingUpload = upload;
    m_batch = Batch::Upload;
    m_nJobStartedMs = NowMs();
    EnableButtons(false);
    if (!rebootFirst) {
        StartBatchUploadNow();
        return;
    }
    RebootSender sender;
    for (const DeviceRecord& device : m_batchDevices) sender.RebootByIp(0, device.deviceAddress);
    // One pause for all: the devices were rebooted within moments of each other.
    StartTimer(UPLOAD_DELAY_TIMER_ID, UPLOAD_DELAY_MILLISECONDS);
}

void CKevrinFlow::StartBatchUploadNow() {
    std::vector<std::uint32_t> servers;
    // By value: the record is packed, and push_back would bind a reference to its field.
    for (const DeviceRecord& device : m_batchDevices) servers.push_back(+device.deviceAddress);
    m_pMultiUploader->SetRetries(m_pendingUpload.retries);
    m_pMultiUploader->SetOptions(UploadOptions(m_pendingUpload.plain));
    m_pMultiUploader->KeepDigest(m_memory.Enabled());
    ResetProgress();
    if (m_pMultiUploader->StartUpload(FlowWindow(), servers, htons(m_pendingUpload.port),
                                      m_pendingUpload.fileName.c_str()) != 0) {
        // The device that caused the refusal, so the technician knows which one to fix.
        const auto refused =
            static_cast<std::size_t>(std::max(m_pMultiUploader->RefusedServer(), 0));
        const std::string status = UploadStartErrorText(DottedAddress(servers[refused]));
        RememberBatchUploadRefused(status);
        EndBatch(status);
        return;
    }
    m_strStatus = STATUS_UPLOADING;
    ShowStatus();
}

void CKevrinFlow::OnBatchUploadDone() {
    const std::vector<int> results = m_pMultiUploader->Results();
    const std::vector<std::string> said = m_pMultiUploader->DeviceSaid();
    const SentFirmware sent = m_pMultiUploader->Sent();
    std::size_t uploaded = 0;
    for (std::size_t i = 0; i < m_batchDevices.size() && i < results.size(); ++i) {
        if (results[i] == UPLOAD_OK) ++uploaded;
        SetJobNote(DeviceKey(m_batchDevices[i]), UploadNote(results[i], said[i]));
        JobRecord job =
            JobOn("upload", AddressTarget(m_batchDevices[i].deviceAddress), m_nJobStartedMs);
        SetUploadJobResult(results[i], &job, said[i]);
        SetJobFirmware(m_pendingUpload.fileName, sent.sha256, sent.size, &job);
        RememberJob(std::move(job));
    }
    std::string status = BatchUploadStatusText(uploaded, m_batchDevices.size());
    if (const std::string note = ClientPortNote(m_pMultiUploader->LocalPort()); !note.empty()) {
        status += " " + note;
    }
    EndBatch(std::move(status));
}

void CKevrinFlow::StartCampaign(std::vector<DeviceRecord> devices, const PendingUpload& upload,
                                bool rebootFirst, CampaignChoice choice) {
    if (devices.empty()) return;
    m_batchDevices = std::move(devices);
    m_batch = Batch::Campaign;
    m_nJobStartedMs = NowMs();
    EnableButtons(false);
    CampaignUpload campaign;
    campaign.settings.firmwarePath = upload.fileName;
    // Named as the console names it: either resumes the other's.
    campaign.settings.name = DefaultCampaignName(upload.fileName);
    campaign.settings.wave = static_cast<std::size_t>(std::max(choice.wave, 1));
    // No threshold asked for: every device may fail without stopping the others.
    campaign.settings.maxFailures =
        choice.maxFailures < 0 ? static_cast<int>(m_batchDevices.size()) : choice.maxFailures;
    campaign.settings.waitBackSeconds = CAMPAIGN_WAIT_BACK_SECONDS;
    campaign.portHost = upload.port;
    campaign.retries = upload.retries;
    campaign.plain = upload.plain;
    campaign.rebootFirst = rebootFirst;
    campaign.waitBack = choice.waitBack;
    m_campaignFirmware = upload.fileName;
    m_campaignStopped.clear();
    if (!m_memory.Enabled()) {
        RunCampaignNow(std::move(campaign));
        return;
    }
    campaign.storePath = m_memory.Path();
    std::vector<std::string> keys;
    for (const DeviceRecord& record : m_batchDevices) {
        keys.push_back(CampaignDeviceKey(CampaignDeviceOf(record)));
    }
    // The file's sum is read on the store's thread, with the campaign's earlier steps.
    m_memory.Post(
        FlowWindow(),
        [this, campaign = std::move(campaign), keys = std::move(keys)](
            Store* store, const std::string&) mutable -> StoreRecorder::Reply {
            const std::string sha256 = CampaignFileDigest(campaign.settings.firmwarePath).sha256;
            std::size_t done = 0, recorded = 0;
            if (store != nullptr && !sha256.empty()) {
                std::string problem;
                for (const CampaignStep& step :
                     store->CampaignState(campaign.settings.name, &problem)) {
                    if (step.firmwareSha256 != sha256 ||
                        std::find(keys.begin(), keys.end(), step.key) == keys.end()) {
                        continue;
                    }
                    ++recorded;
                    if (step.state == "done") ++done;
                }
            }
            return [this, campaign = std::move(campaign), done, recorded]() mutable {
                const std::size_t total = m_batchDevices.size();
                if (recorded > 0 && done < total) {
                    const ResumeChoice answer = ShowResumeBox(
                        dynamic_cast<CDialog*>(this),
                        "A campaign of this file to these devices did not finish: " +
                            std::to_string(done) + " of " + std::to_string(total) +
                            " done. Resume it? The devices done are not sent the file again. "
                            "Start over sends it to every device; Cancel sends nothing, and the "
                            "campaign can be resumed later.",
                        "Resume campaign");
                    if (answer == ResumeChoice::Cancel) {
                        m_batchDevices.clear();
                        EndBatch(STATUS_CAMPAIGN_CANCELLED);
                        return;
                    }
                    campaign.settings.resume = answer == ResumeChoice::Resume;
                }
                RunCampaignNow(std::move(campaign));
            };
        });
}

void CKevrinFlow::RunCampaignNow(CampaignUpload upload) {
    // Only now, once the user has said what to do, does the list show the campaign.
    m_campaignStates.assign(m_batchDevices.size(), CAMPAIGN_WAITING);
    for (const DeviceRecord& device : m_batchDevices)
        SetJobNote(DeviceKey(device), CAMPAIGN_WAITING);
    ResetProgress();
    ShowCampaignCount();
    std::vector<CampaignDevice> devices;
    for (const DeviceRecord& record : m_batchDevices) devices.push_back(CampaignDeviceOf(record));
    m_pCampaign = std::make_unique<CampaignRun>();
    if (!m_pCampaign->Start(FlowWindow(), std::move(upload), std::move(devices))) {
        m_pCampaign.reset();
        EndBatch(STATUS_CAMPAIGN_START_ERROR);
    }
}

void CKevrinFlow::OnCampaignEvents() {
    if (m_batch != Batch::Campaign || !m_pCampaign) return;
    for (const CampaignEvent& event : m_pCampaign->TakeEvents()) {
        if (event.kind == CampaignEvent::Kind::Stopped) {
            m_campaignStopped =
                CampaignStoppedText(event.failed, m_pCampaign->Upload().settings.maxFailures);
        }
        if (event.kind == CampaignEvent::Kind::Refused)
            m_campaignStopped = "Campaign not started: " + event.state;
        if (event.kind == CampaignEvent::Kind::UploadEnded) RememberCampaignUpload(event);
        if (event.kind != CampaignEvent::Kind::DeviceChanged ||
            event.device >= m_batchDevices.size()) {
            continue;
        }
        // "uploaded" lasts a moment, until the wait for the device: the wait is what it shows.
        const std::string state =
            event.state == "uploaded" ? std::string(CAMPAIGN_WAITING_BACK) : event.state;
        m_campaignStates[event.device] = state;
        SetJobNote(DeviceKey(m_batchDevices[event.device]), state);
    }
    ShowCampaignCount();
}

void CKevrinFlow::RememberCampaignUpload(const CampaignEvent& event) {
    // Each device's upload is a job of its own, as the console records it: the journal, the
    // inventory and the history say which device got which file whichever front end sent it.
    // The digest is the campaign's, of the file it holds open, never what the path names now.
    JobRecord job = JobOn("upload", AddressTarget(event.addressNet), event.startedMs);
    SetJobFirmware(m_campaignFirmware, event.firmware.sha256, event.firmware.size, &job);
    SetUploadJobResult(event.code, &job, event.deviceSaid);
    RememberJob(std::move(job));
}

void CKevrinFlow::OnCampaignDone() {
    if (m_batch != Batch::Campaign || !m_pCampaign) return;
    OnCampaignEvents();
    const std::vector<CampaignOutcome>& outcomes = m_pCampaign->Outcomes();
    for (std::size_t i = 0; i < outcomes.size() && i < m_batchDevices.size(); ++i) {
        const CampaignOutcome& outcome = outcomes[i];
        std::string note = CampaignOutcomeNote(outcome);
        m_campaignStates[i] = outcome.result == CampaignResult::Done ? "done" : note;
        SetJobNote(DeviceKey(m_batchDevices[i]), std::move(note));
    }
    ShowCampaignCount();
    std::string status = m_strStatus;
    if (const std::string& problem = m_pCampaign->Problem(); !problem.empty()) {
        status += ". Not remembered: " + problem;
    }
    m_pCampaign.reset();
    EndBatch(std::move(status));
}

void CKevrinFlow::ShowCampaignCount() {
    std::size_t done = 0, failed = 0, ended = 0;
    for (const std::string& state : m_campaignStates) {
        if (state == "done") ++done;
        if (state.starts_with("failed") || state == "not back") ++failed;
        if (state == "done" || state.starts_with("failed") || state == "not back" ||
            state == "not started") {
            ++ended;
        }
    }
    const std::size_t notStarted = ended - done - failed;
    if (m_campaignStopped.empty()) {
        m_strStatus = CampaignStatusText(done, m_campaignStates.size(), failed);
    } else {
        // Why no new device started comes first; its failures are counted there.
        m_strStatus = m_campaignStopped + "; " + std::to_string(done) + " of " +
                      std::to_string(m_campaignStates.size()) + " done";
    }
    if (notStarted > 0) m_strStatus += ", " + std::to_string(notStarted) + " not started";
    if (!m_campaignStates.empty()) {
        SetProgressPos(static_cast<int>(ended * 100 / m_campaignStates.size()));
    }
    ShowStatus();
}

void CKevrinFlow::StartComparing(std::vector<EarlierDevice> earlier) {
    // Replaces the list of a comparison already running. RefreshNotes then works out all notes
    // anew, so nothing of the old one remains.
    m_earlierList = std::move(earlier);
    RefreshNotes();
}

void CKevrinFlow::StopComparing() {
    // Without an earlier list, RefreshNotes makes no comparison: the change notes disappear and
    // the greyed rows of missing devices are removed.
    m_earlierList.reset();
    RefreshNotes();
}

std::string CKevrinFlow::NoteFor(std::size_t index,
                                 const std::optional<DeviceComparison>& comparison) const {
    std::string note;
    // The note is built in a fixed order: the change against the earlier list, then the scan's
    // note, then the last job's. An unchanged device adds nothing for the first part.
    if (comparison && comparison->changes[index] == DeviceChange::New) {
        note = DeviceChangeText(DeviceChange::New);
    } else if (comparison && comparison->changes[index] == DeviceChange::Changed) {
        note = comparison->what[index];
    }
    // The scan notes are cleared at a scan's start and return with the fill. A note built in
    // between finds the vector empty, so the index is checked.
    if (index < m_scanNotes.size()) AppendNote(&note, m_scanNotes[index]);
    const auto job = m_jobNotes.find(DeviceKey(m_devices.At(index)));
    if (job != m_jobNotes.end()) AppendNote(&note, job->second);
    return note;
}

void CKevrinFlow::RefreshNotes() {
    std::optional<DeviceComparison> comparison;
    // Compared once and handed to NoteFor for each record, as the comparison covers the whole
    // table.
    if (m_earlierList) comparison = CompareWithEarlier(m_devices, *m_earlierList);
    for (std::size_t i = 0; i < m_devices.Size(); ++i) {
        // Records whose note is now empty are written too, which erases what stood there before.
        // The rows are redrawn once after the loop and not one by one.
        m_deviceList.SetNote(DeviceKey(m_devices.At(i)), NoteFor(i, comparison));
    }
    DeviceRowsUpdated();
    std::vector<DeviceRowTexts> missing;
    if (comparison) {
        for (const EarlierDevice& gone : comparison->missing) {
            // The cells follow the list's column order, with the note last. These devices are not
            // in m_devices, so they are passed as plain texts.
            missing.push_back({gone.name, gone.type, gone.localIp, gone.mac, gone.ip,
                               DeviceChangeText(DeviceChange::Missing)});
        }
    }
    SetMissingRows(std::move(missing));
}

void CKevrinFlow::SetJobNote(std::uint64_t key, std::string note) {
    // Stored first, because NoteFor reads it back from the map. A new note replaces the device's
    // previous job note, and one for a device not listed now is shown by RefreshNotes once it is.
    m_jobNotes[key] = std::move(note);
    std::optional<DeviceComparison> comparison;
    // A row's note is rebuilt as a whole, so the comparison is needed again; without it the row
    // would lose its change text when a job note arrives.
    if (m_earlierList) comparison = CompareWithEarlier(m_devices, *m_earlierList);
    for (std::size_t i = 0; i < m_devices.Size(); ++i) {
        if (DeviceKey(m_devices.At(i)) == key) SetDeviceNote(key, NoteFor(i, comparison));
    }
}

void CKevrinFlow::RememberBatchUploadRefused(const std::string& message) {
    for (const DeviceRecord& device : m_batchDevices) {
        JobRecord job = JobOn("upload", AddressTarget(device.deviceAddress), m_nJobStartedMs);
        job.result = "error";
        job.message = message;
        RememberJob(std::move(job), m_pendingUpload.fileName);
    }
}

void CKevrinFlow::RememberAddressJob(const CommandTarget& target,
                                     const NewConfiguration& configuration, AddressResult result) {
    JobRecord job = JobOn("set-ip", target, m_nJobStartedMs);
    SetJobConfiguration(configuration, &job);
    SetAddressJobResult(result, configuration, &job);
    RememberJob(std::move(job));
}

void CKevrinFlow::RememberJob(JobRecord job, std::string firmwarePath) {
    if (!m_memory.Enabled()) return;
    job.program = WINDOW_PROGRAM;
    m_memory.Post(FlowWindow(),
                  [this, job = std::move(job), firmwarePath = std::move(firmwarePath)](
                      Store* store, const std::string& problem) mutable -> StoreRecorder::Reply {
                      if (store == nullptr || store->ReadOnly())
                          return [this, problem] { StoreRefused(problem); };
                      job.user = CurrentUserName();
                      job.host = CurrentHostName();
                      if (!firmwarePath.empty()) SetJobFirmware(firmwarePath, &job);
                      std::string failure;
                      if (!store->RecordJob(job, &failure))
                          return [this, failure] { StoreRefused(failure); };
                      return [this, problem] { StoreKept(problem); };
                  });
}

void CKevrinFlow::RememberScan() {
    if (!m_memory.Enabled()) return;
    ScanRecord scan;
    scan.startedMs = m_nScanStartedMs;
    scan.endedMs = NowMs();
    scan.program = WINDOW_PROGRAM;
    scan.interfaces = ScanInterfaceTexts();
    scan.targets = ScanTargetTexts(m_searchedNet);
    scan.seconds = m_nScanSeconds;
    // The records as they are, copied in one go: their texts are made on the store's thread.
    auto records = std::make_shared<std::vector<DeviceRecord>>();
    records->reserve(m_devices.Size());
    for (std::size_t i = 0; i < m_devices.Size(); ++i) records->push_back(m_devices.At(i));
    auto others = std::make_shared<std::vector<OtherSighting>>(m_devices.OtherSightings());
    m_bScanRemembered = true;
    m_memory.Post(FlowWindow(),
                  [this, scan = std::move(scan), records, others](
                      Store* store, const std::string& problem) mutable -> StoreRecorder::Reply {
                      auto last = std::make_shared<RememberedScan>();
                      if (store == nullptr) {
                          last->problem = problem;
                          return [this, last, problem] {
                              m_previousScan = std::move(*last);
                              StoreRefused(problem);
                          };
                      }
                      // Read before this scan is kept: "the last scan" is then the one before it.
                      last->scan = store->LastScan(scan.interfaces, scan.targets, scan.site, 0,
                                                   &last->problem);
                      if (store->ReadOnly()) {
                          return [this, last, problem] {
                              m_previousScan = std::move(*last);
                              StoreRefused(problem);
                          };
                      }
                      scan.user = CurrentUserName();
                      scan.host = CurrentHostName();
                      std::string failure;
                      const bool kept =
                          store->RecordScan(scan, SeenDevices(*records, *others), &failure);
                      return [this, last, kept, failure, problem] {
                          m_previousScan = std::move(*last);
                          if (kept) {
                              StoreKept(problem);
                          } else {
                              StoreRefused(failure);
                          }
                      };
                  });
}

void CKevrinFlow::StoreKept(const std::string& notice) {
    m_bStoreRefusalSaid = false;
    if (notice.empty() || m_bStoreNoticeSaid) return;
    m_bStoreNoticeSaid = true;
    m_strStatus.append(m_strStatus.empty() ? "" : " ").append(DisplayCell(notice));
    ShowStatus();
}

void CKevrinFlow::StoreRefused(const std::string& problem) {
    if (m_bStoreRefusalSaid) return;
    m_bStoreRefusalSaid = true;
    m_strStatus.append(m_strStatus.empty() ? "" : " ")
        .append(STORE_REFUSED_PREFIX)
        .append(DisplayCell(problem));
    ShowStatus();
}

void CKevrinFlow::CompareWithLastScan() {
    if (!m_memory.Enabled()) return;
    if (m_bScanRemembered) {
        // Its reply comes after the scan's: by then m_previousScan is that scan's.
        m_memory.Post(FlowWindow(), [this](Store*, const std::string&) -> StoreRecorder::Reply {
            return [this] { CompareWith(m_previousScan); };
        });
        return;
    }
    std::vector<std::string> interfaces = ScanInterfaceTexts();
    std::vector<std::string> targets = ScanTargetTexts(m_searchedNet);
    m_memory.Post(FlowWindow(),
                  [this, interfaces, targets](Store* store,
                                              const std::string& problem) -> StoreRecorder::Reply {
                      auto last = std::make_shared<RememberedScan>();
                      if (store == nullptr) {
                          last->problem = problem;
                      } else {
                          last->scan = store->LastScan(interfaces, targets, "", 0, &last->problem);
                      }
                      return [this, last] { CompareWith(*last); };
                  });
}

void CKevrinFlow::CompareWith(const RememberedScan& last) {
    if (last.scan) {
        StartComparing(EarlierDevicesOf(last.scan->devices));
        // Which scan it was: two customers' networks may be numbered alike.
        m_strStatus = ComparedWithText(*last.scan);
        ShowStatus();
        return;
    }
    m_strStatus = last.problem.empty()
                      ? NO_EARLIER_SCAN_TEXT
                      : std::string(NOT_COMPARED_PREFIX) + DisplayCell(last.problem);
    ShowStatus();
}

}  // namespace vantrel
