// The Upload firmware dialog: reads the target and the file for the main window, which uploads.
#include "ui/dlg_upload_firmware.h"

#include <algorithm>

#include "ui/common/firmware_path.h"
#include "ui/common/front_end.h"
#include "ui/common/scan_targets.h"
#include "ui/resources.h"

namespace vantrel {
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
    EnableItem(IDC_UPLOAD_REMOTE_IP, m_deviceCount <= 1);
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
