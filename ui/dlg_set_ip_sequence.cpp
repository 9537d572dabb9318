// The Set IP address dialog for several devices: the plan is shown and checked before the window
// sends it, and a refused plan keeps the dialog open with the row at fault named.
#include "ui/dlg_set_ip_sequence.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>

#include "net/address_text.h"
#include "ui/common/address_sequence.h"
#include "ui/common/device_rows.h"
#include "ui/common/scan_targets.h"
#include "ui/resources.h"

namespace vantrel {
namespace {

constexpr std::array<const char*, 3> PREVIEW_HEADINGS = {"Device", "Current IP", "New IP"};

/// The device as the list shows it: its name and its MAC (its address where it has none).
std::string DeviceText(const DeviceRecord& device) {
    const DeviceRowTexts texts = MakeDeviceRowTexts(device);
    const std::string& id = RecordHasMac(device) ? texts[3] : texts[4];
    return texts[0].empty() ? id : texts[0] + " (" + id + ")";
}

}  // namespace

CDlgSetIpSequence::CDlgSetIpSequence(CDialog* parent)
    : CDialog(SET_IP_SEQUENCE_DIALOG_TEMPLATE, parent) {}

// The preview goes before the list that reads it.
CDlgSetIpSequence::~CDlgSetIpSequence() { SetListSource(IDC_SEQ_PREVIEW_LIST, nullptr); }

void CDlgSetIpSequence::DoDataExchange(DataExchange& dx) {
    dx.IpAddress(IDC_SEQ_FIRST_IP, m_firstIp);
    dx.UnsignedText(IDC_SEQ_STEP, m_step);
    dx.IpAddress(IDC_SEQ_SUBNET, m_subnet);
    dx.IpAddress(IDC_SEQ_GATEWAY, m_gateway);
    dx.Check(IDC_SEQ_USE_DHCP, m_checkUseDhcp);
}

bool CDlgSetIpSequence::OnInitDialog() {
    m_bFilling = true;
    CDialog::OnInitDialog();
    // The first device's own address is where a technician usually starts counting.
    if (m_firstIp == 0 && !m_devices.empty()) {
        const std::uint32_t deviceAddress = m_devices.front().deviceAddress;
        m_firstIp = ntohl(deviceAddress);
    }
    UpdateData(false);
    m_bFilling = false;
    SetListColumns(
        IDC_SEQ_PREVIEW_LIST, PREVIEW_HEADINGS,
        ListClientWidth(IDC_SEQ_PREVIEW_LIST) / static_cast<int>(PREVIEW_HEADINGS.size()));
    SetListSource(IDC_SEQ_PREVIEW_LIST, &m_preview);
    PlanFromFields();
    FocusItem(IDC_SEQ_FIRST_IP);
    return false;
}

void CDlgSetIpSequence::OnCommand(int id) {
    if (id == IDC_SEQ_PREVIEW) OnPreview();
    if (id == IDC_SEQ_SET) OnSet();
    if (id == IDC_SEQ_USE_DHCP) FollowFields();
}

void CDlgSetIpSequence::OnEditChange(int id) {
    if (id == IDC_SEQ_FIRST_IP || id == IDC_SEQ_STEP || id == IDC_SEQ_SUBNET ||
        id == IDC_SEQ_GATEWAY) {
        FollowFields();
    }
}

void CDlgSetIpSequence::FollowFields() {
    if (m_bFilling) return;
    std::string step;
    DataExchange dx(*this, true);
    dx.IpAddress(IDC_SEQ_FIRST_IP, m_firstIp);
    dx.Text(IDC_SEQ_STEP, step);
    dx.IpAddress(IDC_SEQ_SUBNET, m_subnet);
    dx.IpAddress(IDC_SEQ_GATEWAY, m_gateway);
    dx.Check(IDC_SEQ_USE_DHCP, m_checkUseDhcp);
    const bool number =
        !step.empty() && step.size() <= 9 &&
        std::all_of(step.begin(), step.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!number) {
        m_preview.m_rows.clear();
        m_jobs.clear();
        ListRowsReset(IDC_SEQ_PREVIEW_LIST);
        return;
    }
    m_step = static_cast<unsigned>(std::stoul(step));
    PlanFromFields();
}

void CDlgSetIpSequence::OnOK() { OnSet(); }

std::string CDlgSetIpSequence::PlanFromFields() {
    AddressSequenceRequest request;
    request.devices = m_devices;
    request.firstHost = m_firstIp;
    request.step = m_step;
    request.maskHost = m_subnet;
    request.gatewayHost = m_gateway;
    request.useDhcp = m_checkUseDhcp;
    // The list holds what the last scan heard; the computer's own addresses and link-local ones
    // are refused as the console's sequence refuses them (the window has no way to allow those).
    std::vector<std::uint32_t> ownNet;
    for (const LocalNetwork& network : ReadLocalNetworks()) ownNet.push_back(network.addressNet);
    const AddressSequencePlan plan = PlanAddressSequence(request, m_listed, ownNet, true);
    m_preview.m_rows.clear();
    m_jobs.clear();
    for (const AddressSequenceRow& planned : plan.rows) {
        const std::uint32_t deviceAddress = planned.device.deviceAddress;
        m_preview.m_rows.push_back(
            {DisplayCell(DeviceText(planned.device)), DottedAddress(deviceAddress),
             m_checkUseDhcp ? std::string("DHCP") : DottedAddress(htonl(planned.newAddressHost))});
        m_jobs.push_back(
            {planned.device, NewConfiguration{htonl(planned.newAddressHost), htonl(m_subnet),
                                              htonl(m_gateway), m_checkUseDhcp}});
    }
    ListRowsReset(IDC_SEQ_PREVIEW_LIST);
    if (!plan.error.empty()) m_jobs.clear();
    return plan.error;
}

bool CDlgSetIpSequence::OnPreview() {
    // A refused step has shown its message; the preview keeps what it showed.
    if (!UpdateData(true)) return false;
    const std::string error = PlanFromFields();
    if (error.empty()) return true;
    ShowMessageBox(this, error, "Error", MessageBoxIcon::Error);
    return false;
}

void CDlgSetIpSequence::OnSet() {
    // The preview is made again from what the fields show now: nothing unseen is sent.
    if (!OnPreview()) return;
    EndDialog(IDOK);
}

}  // namespace vantrel
