// The main window's flows, for either toolkit's window.
#include "ui/kevrin_flow.h"

#include <arpa/inet.h>

#include <cstring>

#include "commands/reboot_sender.h"
#include "discovery/device_table.h"
#include "net/address_text.h"
#include "ui/common/front_end.h"
#include "ui/resources.h"

namespace vantrel {
namespace {

/// The devices the table lists, for telling the commanded device's acknowledgement from theirs.
std::vector<KnownDevice> TableDevices() {
    std::vector<KnownDevice> devices;
    for (const DeviceTableNode* node = DeviceTableFirst(); node != nullptr; node = node->next) {
        KnownDevice device;
        std::memcpy(device.mac, node->record->mac, sizeof(device.mac));
        device.addressNet = node->record->deviceAddress;
        devices.push_back(device);
    }
    return devices;
}

}  // namespace

CKevrinFlow::CKevrinFlow()
    : m_pScanner(std::make_unique<DeviceScanner>()),
      m_pAddressChanger(std::make_unique<AddressChanger>()),
      m_pUploader(std::make_unique<FirmwareUploader>()) {}

CKevrinFlow::~CKevrinFlow() {
    // The window unregisters itself before this runs: nothing the workers post arrives any more,
    // so no handler takes from a scanner that is going.
    m_pUploader.reset();
    m_pAddressChanger.reset();
    m_pScanner.reset();
    DeviceTableClear();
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

bool CKevrinFlow::OnFlowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) {
    switch (msg) {
        case WM_SCAN_STARTED:
            OnScanStarted();
            return true;
        case WM_SCAN_PROGRESS:
            OnScanProgress(wParam);
            return true;
        case WM_SCAN_REPLIES_DROPPED:
            m_nDroppedReplies += lParam;
            return true;
        case WM_SCAN_RECORDS:
            OnDeviceRecords();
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
        case WM_UPLOAD_PROGRESS:
            OnJobProgress(lParam);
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
        StopTimer(UPLOAD_DELAY_TIMER_ID);
        StartUpload(m_pendingUpload);
        return true;
    }
    if (id != RESCAN_TIMER_ID) return false;
    StopTimer(RESCAN_TIMER_ID);
    m_bRescanPending = true;
    RescanIfDue();
    return true;
}

void CKevrinFlow::RescanIfDue() {
    if (!m_bRescanPending || JobRunning() || m_bFillPending || m_nOpenDialogs > 0) return;
    m_bRescanPending = false;
    OnScan();
}

void CKevrinFlow::OnScan() { StartScanFlow({}); }

void CKevrinFlow::StartScanFlow(const std::vector<std::uint32_t>& targetsNet) {
    // Rows go before the records they point to.
    ClearDeviceList();
    DeviceTableClear();
    m_nScanSeconds = SCAN_SECONDS;
    m_bScanError = false;
    m_nDroppedReplies = 0;
    ResetProgress();
    m_nRunningScans = m_pScanner->StartScan(FlowWindow(), m_nScanSeconds, targetsNet);
    if (m_nRunningScans > 0) {
        EnableButtons(false);
    } else {
        m_nRunningScans = 0;
        m_strStatus = STATUS_SCAN_START_ERROR;
    }
    ShowStatus();
}

void CKevrinFlow::OnScanStarted() {
    m_strStatus = STATUS_SCANNING;
    ShowStatus();
}

void CKevrinFlow::OnScanProgress(std::uint32_t wParam) {
    const auto percent = static_cast<std::int32_t>(wParam);
    if (percent > ProgressPos()) SetProgressPos(percent);
}

void CKevrinFlow::OnScanDone(std::uint32_t lParam) {
    // A worker that failed early makes the scan an error even when the last one succeeded.
    if (lParam != 0) m_bScanError = true;
    if (--m_nRunningScans != 0) return;
    // The last worker's records may have come after the post that announced them.
    OnDeviceRecords();
    m_strStatus = m_bScanError ? STATUS_SCAN_ERROR : STATUS_SCAN_FINISHED;
    if (m_nDroppedReplies > 0) {
        m_strStatus.append(" ").append(DroppedRepliesText(m_nDroppedReplies));
    }
    SetProgressPos(100);
    EnableButtons(!JobRunning());
    ShowStatus();
    m_bFillPending = true;
    PostWindowMessage(FlowWindow(), WM_FILL_DEVICE_LIST, 0, 0);
}

void CKevrinFlow::OnFillDeviceList() {
    m_bFillPending = false;
    // A fill that a newer scan overtook would list that scan's first records twice.
    if (m_nRunningScans > 0) return;
    FillDeviceList();
    RescanIfDue();
}

void CKevrinFlow::OnDeviceRecords() {
    // Rows are made as the records come, during the burst, rather than all at the scan's end.
    std::vector<const DeviceRecord*> added;
    for (const DeviceRecord& record : m_pScanner->TakeRecords()) {
        if (const DeviceRecord* held = DeviceTableAddCopy(record)) added.push_back(held);
    }
    if (!added.empty()) ListDeviceRecords(added);
}

void CKevrinFlow::OnJobProgress(std::uint32_t lParam) {
    SetProgressPos(static_cast<std::int32_t>(lParam));
    ShowStatus();
}

bool CKevrinFlow::OfferSelectedDevice(std::uint8_t mac[6], std::uint32_t* addressHost) const {
    const DeviceRecord* record = SelectedRecord();
    if (record == nullptr) return false;
    std::memcpy(mac, record->mac, 6);
    const std::uint32_t deviceAddress = record->deviceAddress;  // the record is packed
    *addressHost = ntohl(deviceAddress);
    return true;
}

void CKevrinFlow::SendReboot(bool acrossRouter, const std::uint8_t mac[6],
                             std::uint32_t addressHost) {
    RebootSender sender;
    int result;
    std::string target;
    if (acrossRouter) {
        result = sender.RebootByIp(0, htonl(addressHost));
        target = DottedAddress(htonl(addressHost));
    } else {
        result = sender.RebootByMac(mac);
        target = MacText(mac);
    }
    m_strStatus = RebootStatusText(result == 0, target);
    ShowStatus();
}

void CKevrinFlow::SendSetAddress(bool acrossRouter, const std::uint8_t mac[6],
                                 std::uint32_t addressHost, std::uint32_t newAddressHost,
                                 std::uint32_t maskHost, std::uint32_t gatewayHost, bool useDhcp) {
    ResetProgress();
    int result;
    std::string target;
    const std::vector<KnownDevice> known = TableDevices();
    if (acrossRouter) {
        result = m_pAddressChanger->SetAddressByIp(FlowWindow(), 0, htonl(addressHost),
                                                   htonl(newAddressHost), htonl(maskHost),
                                                   htonl(gatewayHost), useDhcp ? 1 : 0, known);
        target = DottedAddress(htonl(addressHost));
    } else {
        result = m_pAddressChanger->SetAddressByMac(FlowWindow(), mac, htonl(newAddressHost),
                                                    htonl(maskHost), htonl(gatewayHost),
                                                    useDhcp ? 1 : 0, known);
        target = MacText(mac);
    }
    if (result == -1) {
        m_strStatus = SetAddressSendErrorText(target);
    } else {
        // The waiter's WM_SETADDR_DONE gives them back.
        m_bSetAddressWaiting = true;
        EnableButtons(false);
    }
    ShowStatus();
}

void CKevrinFlow::OnSetAddressStarted() {
    m_strStatus = STATUS_SETADDR_WAITING;
    ShowStatus();
}

void CKevrinFlow::OnSetAddressDone(std::uint32_t lParam) {
    m_pAddressChanger->FinishSetAddress();
    m_bSetAddressWaiting = false;
    if (lParam == SETADDR_OK) {
        m_strStatus = STATUS_SETADDR_OK;
        // The device takes a moment to come back on its new address before a scan finds it.
        StartTimer(RESCAN_TIMER_ID, RESCAN_DELAY_MILLISECONDS);
    } else {
        m_strStatus = STATUS_SETADDR_ERROR;
    }
    SetProgressPos(100);
    EnableButtons(!JobRunning());
    ShowStatus();
    RescanIfDue();
}

void CKevrinFlow::BeginUpload(const PendingUpload& upload, bool rebootFirst) {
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
    const int started = m_pUploader->StartUpload(FlowWindow(), htonl(upload.addressHost),
                                                 htons(upload.port), upload.fileName.c_str());
    ResetProgress();
    if (started == -1) {
        m_strStatus = UploadStartErrorText(DottedAddress(htonl(upload.addressHost)));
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
    SetProgressPos(100);
    m_strStatus = lParam == UPLOAD_OK ? STATUS_UPLOAD_OK : STATUS_UPLOAD_ERROR;
    m_bUploadRunning = false;
    EnableButtons(!JobRunning());
    ShowStatus();
    RescanIfDue();
}

}  // namespace vantrel
