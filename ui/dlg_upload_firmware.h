// The Upload firmware dialog: which device gets which firmware file over TFTP, and a reboot first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dialog.h"

namespace vantrel {

class CDlgUploadFirmware : public CDialog {
  public:
    explicit CDlgUploadFirmware(CDialog* parent = nullptr);
    ~CDlgUploadFirmware() override;

    void DoDataExchange(DataExchange& dx) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCommand(int id) override;

    void OnBrowse();
    void OnUpload();

    // The parameter block: filled by the caller before DoModal; changed only by Upload.
    std::uint32_t m_address = 0;  // host order; unused for several devices
    std::uint16_t m_port = 0;
    int m_sendReboot = 0;
    std::string m_fileName;
    int m_retries = 0;
    /// The plain request without options (RFC 1350 lock-step), as "Plain TFTP" sets it.
    bool m_plainTftp = false;
    /// The devices the file goes to; for more than one the list names them, not the dialog.
    int m_deviceCount = 1;
    /// For several devices, the type of each as the list shows it: the dialog says how many of
    /// which, and asks before one file goes to devices of different types.
    std::vector<std::string> m_deviceTypes;
    /// For several devices, set by Upload when any campaign box is ticked: the devices at once
    /// (0: no campaign, today's upload to all at once), the failures tolerated (-1: any), and
    /// whether each device is looked for after its upload.
    int m_campaignWave = 0;
    int m_campaignMaxFailures = -1;
    bool m_campaignWaitBack = false;

    unsigned m_remotePort = 0;
    bool m_checkSendReboot = false;
    bool m_checkResend = false;
    bool m_checkPlain = false;
    std::uint32_t m_remoteIp = 0;  // host order
    std::string m_strFileName;
    bool m_checkInWaves = false;
    unsigned m_waveSize = 5;
    bool m_checkStopAfter = false;
    unsigned m_maxFailures = 0;
    bool m_checkWaitBack = false;
    std::string m_strTargets;
};

/// "3 devices: 2 x VT-CAM200, 1 x VT-GW1": the most common type first, "no type" for a device
/// that gave none, the rarest beyond the third summed up.
std::string SeveralDevicesText(const std::vector<std::string>& types);
/// How many types the devices are of, a device without one counting as a type of its own.
std::size_t DeviceTypeCount(const std::vector<std::string>& types);

}  // namespace vantrel
