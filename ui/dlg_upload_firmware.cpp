// The Upload firmware dialog: reads the target and the file for the main window, which uploads.
#include "ui/dlg_upload_firmware.h"

#include <algorithm>
#include <map>
#include <utility>

#include "ui/common/firmware_path.h"
#include "ui/common/front_end.h"
#include "ui/common/scan_targets.h"
#include "ui/resources.h"

namespace vantrel {
namespace {

/// The types with their counts, the most common first, then by name.
std::vector<std::pair<std::string, std::size_t>> TypeCounts(const std::vector<std::string>& types) {
    std::map<std::string, std::size_t> counts;
    for (const std::string& type : types) ++counts[type];
    std::vector<std::pair<std::string, std::size_t>> sorted(counts.begin(), counts.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return sorted;
}

// The label has room for three types with long names.
constexpr std::size_t TYPES_NAMED = 3;

}  // namespace

std::string SeveralDevicesText(const std::vector<std::string>& types) {
    std::string text = std::to_string(types.size()) + " devices";
    const auto counts = TypeCounts(types);
    // A fourth type of its own is named; more are summed up.
    const std::size_t named = counts.size() > TYPES_NAMED + 1 ? TYPES_NAMED : counts.size();
    for (std::size_t i = 0; i < named; ++i) {
        const auto& [type, count] = counts[i];
        text += i == 0 ? ": " : ", ";
        text += std::to_string(count) + " x " + (type.empty() ? "no type" : type);
    }
    if (named < counts.size()) {
        std::size_t others = 0;
        for (std::size_t i = named; i < counts.size(); ++i) others += counts[i].second;
        text += ", " + std::to_string(others) + " of " + std::to_string(counts.size() - named) +
                " other types";
    }
    return text;
}

std::size_t DeviceTypeCount(const std::vector<std::string>& types) {
    return TypeCounts(types).size();
}

CDlgUploadFirmware::CDlgUploadFirmware(CDialog* parent)
    : CDialog(UPLOAD_FIRMWARE_DIALOG_TEMPLATE, parent) {}

CDlgUploadFirmware::~CDlgUploadFirmware() = default;

void CDlgUploadFirmware::DoDataExchange(DataExchange& dx) {
    dx.UnsignedText(IDC_UPLOAD_REMOTE_PORT, m_remotePort);
    dx.Check(IDC_UPLOAD_SEND_REBOOT, m_checkSendReboot);
    dx.Check(IDC_UPLOAD_RESEND, m_checkResend);
    dx.Check(IDC_UPLOAD_PLAIN, m_checkPlain);
    dx.IpAddress(IDC_UPLOAD_REMOTE_IP, m_remoteIp);
    dx.Text(IDC_UPLOAD_FILE_NAME, m_strFileName);
    if (m_deviceCount > 1) {
        dx.Check(IDC_UPLOAD_IN_WAVES, m_checkInWaves);
        dx.UnsignedText(IDC_UPLOAD_WAVE_SIZE, m_waveSize);
        dx.Check(IDC_UPLOAD_STOP_AFTER, m_checkStopAfter);
        dx.UnsignedText(IDC_UPLOAD_MAX_FAILURES, m_maxFailures);
        dx.Check(IDC_UPLOAD_WAIT_BACK, m_checkWaitBack);
    }
}

bool CDlgUploadFirmware::OnInitDialog() {
    m_remoteIp = m_address;
    m_remotePort = m_port;
    m_strFileName = m_fileName;
    if (m_remotePort == 0) m_remotePort = TFTP_DEFAULT_PORT;
    // Ticked at every opening, whatever the caller asked for.
    m_checkSendReboot = true;
    m_checkResend = m_retries > 0;
    m_checkPlain = m_plainTftp;
    UpdateData(false);
    // Several devices have no one address to show: what they are is said instead.
    const bool several = m_deviceCount > 1;
    ShowItem(IDC_UPLOAD_REMOTE_IP_LABEL, !several);
    ShowItem(IDC_UPLOAD_REMOTE_IP, !several);
    EnableItem(IDC_UPLOAD_REMOTE_IP, !several);
    ShowItem(IDC_UPLOAD_TARGETS, several);
    if (several) {
        std::vector<std::string> types = m_deviceTypes;
        types.resize(static_cast<std::size_t>(m_deviceCount));
        m_strTargets = SeveralDevicesText(types);
        // The types start a line of their own: the label is narrow, and a type's name would
        // break at its hyphen.
        if (const std::size_t colon = m_strTargets.find(": "); colon != std::string::npos) {
            m_strTargets.replace(colon, 2, ":\n");
        }
        DataExchange dx(*this, false);
        dx.Text(IDC_UPLOAD_TARGETS, m_strTargets);
    }
    // One device is no campaign: the boxes stay unticked and greyed, their fields empty.
    for (const int id : {IDC_UPLOAD_IN_WAVES, IDC_UPLOAD_WAVE_SIZE, IDC_UPLOAD_STOP_AFTER,
                         IDC_UPLOAD_MAX_FAILURES, IDC_UPLOAD_WAIT_BACK}) {
        EnableItem(id, m_deviceCount > 1);
    }
    FocusItem(IDC_UPLOAD_START);
    return false;
}

void CDlgUploadFirmware::OnCommand(int id) {
    if (id == IDC_UPLOAD_BROWSE) OnBrowse();
    if (id == IDC_UPLOAD_START) OnUpload();
}

void CDlgUploadFirmware::OnOK() { OnUpload(); }

void CDlgUploadFirmware::OnBrowse() {
    // Only the file name is exchanged: an empty or refused port must not stop the choice of a
    // file, and the other fields keep what was typed.
    std::string path;
    if (!ShowFileOpenDialog(this, "*.bin", &path)) return;
    m_strFileName = path;
    DataExchange dx(*this, false);
    dx.Text(IDC_UPLOAD_FILE_NAME, m_strFileName);
}

void CDlgUploadFirmware::OnUpload() {
    // A refused port has shown its message: no upload, and no value read before it may stand
    // in for what the fields show.
    if (!UpdateData(true)) return;
    if (const std::string why = ImpossibleTargetReasonHost(m_remoteIp);
        m_deviceCount <= 1 && !why.empty()) {
        ShowMessageBox(this, why, "Error", MessageBoxIcon::Error);
        return;
    }
    m_strFileName = TrimmedFirmwarePath(m_strFileName);
    if (!FirmwarePathExists(m_strFileName)) {
        ShowMessageBox(this, FILE_NAME_ERROR, "Error", MessageBoxIcon::Information);
        return;
    }
    if (const std::size_t types = DeviceTypeCount(m_deviceTypes);
        m_deviceCount > 1 && types > 1 &&
        !ShowQuestionBox(
            this,
            "These devices are of " + std::to_string(types) + " types. Send the same file to all?",
            "Upload firmware")) {
        return;
    }
    m_sendReboot = m_checkSendReboot ? 1 : 0;
    m_retries = m_checkResend ? RESEND_LOST_PACKETS_RETRIES : 0;
    m_plainTftp = m_checkPlain;
    m_address = m_remoteIp;
    m_port = static_cast<std::uint16_t>(m_remotePort);
    m_fileName = m_strFileName;
    const bool campaign =
        m_deviceCount > 1 && (m_checkInWaves || m_checkStopAfter || m_checkWaitBack);
    m_campaignWave = 0;
    m_campaignMaxFailures = -1;
    m_campaignWaitBack = false;
    if (campaign) {
        m_campaignWave =
            m_checkInWaves ? static_cast<int>(std::clamp(m_waveSize, 1U, 1000U)) : m_deviceCount;
        m_campaignMaxFailures =
            m_checkStopAfter ? static_cast<int>(std::min(m_maxFailures, 1000000U)) : -1;
        m_campaignWaitBack = m_checkWaitBack;
    }
    EndDialog(IDOK);
}

}  // namespace vantrel
