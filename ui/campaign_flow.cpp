// The window's campaign worker: the engine's rules, the window's uploads and scans.
#include "ui/campaign_flow.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "commands/reboot_sender.h"
#include "discovery/device_scanner.h"
#include "discovery/device_table.h"
#include "discovery/scan_messages.h"
#include "net/address_text.h"
#include "platform/console_window.h"
#include "store/store.h"
#include "ui/common/device_rows.h"
#include "ui/common/front_end.h"
#include "upload/firmware_uploader.h"
#include "upload/multi_uploader.h"

namespace vantrel {
namespace {

bool HasMac(const std::uint8_t mac[6]) {
    return std::any_of(mac, mac + 6, [](std::uint8_t byte) { return byte != 0; });
}

/// Each transfer's end goes to the campaign as it comes; the upload's end ends the worker's loop.
class UploadWaiter : public WindowProcedure {
  public:
    UploadWaiter(ConsoleMessageLoop& loop, const std::function<void(std::size_t, int)>& ended)
        : m_loop(loop), m_ended(ended) {}
    void OnWindowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override {
        if (msg == WM_UPLOAD_ONE_DONE) m_ended(wParam, static_cast<int>(lParam));
        if (msg == WM_UPLOAD_DONE) m_loop.Quit(0);
    }
    long OnCopyData(const CopyData&) override { return 0; }

  private:
    ConsoleMessageLoop& m_loop;
    const std::function<void(std::size_t, int)>& m_ended;
};

/// Collects what a scan hears and ends the loop once every wanted device answered, or the scan
/// is over.
class ScanWaiter : public WindowProcedure {
  public:
    ScanWaiter(ConsoleMessageLoop& loop, DeviceScanner& scanner,
               const std::vector<CampaignDevice>& wanted, std::vector<CampaignDevice>& heard)
        : m_loop(loop),
          m_scanner(scanner),
          m_wanted(wanted),
          m_heard(heard),
          m_found(wanted.size(), false) {}

    void SetRunningScans(int count) { m_running = count; }

    void OnWindowMessage(std::uint32_t msg, std::uint32_t, std::uint32_t) override {
        if (msg == WM_SCAN_RECORDS) Take(m_scanner.TakeRecords());
        if (msg == WM_SCAN_DONE && --m_running == 0) {
            // The last records may come after the post that announced them.
            Take(m_scanner.TakeRecords());
            m_loop.Quit(0);
        }
    }

    long OnCopyData(const CopyData& copyData) override {
        const DeviceRecord* record = CopyDataDeviceRecord(&copyData);
        if (record == nullptr) return 0;
        Take({*record});
        return 1;
    }

  private:
    void Take(const std::vector<DeviceRecord>& records) {
        for (const DeviceRecord& record : records) {
            CampaignDevice device;
            std::memcpy(device.mac, record.mac, sizeof(device.mac));
            device.addressNet = record.deviceAddress;
            const DeviceRowTexts texts = MakeDeviceRowTexts(record);
            device.name = texts[0];
            device.type = texts[1];
            m_heard.push_back(device);
            for (std::size_t i = 0; i < m_wanted.size(); ++i) {
                const CampaignDevice& wanted = m_wanted[i];
                const bool same = HasMac(wanted.mac) ? std::memcmp(wanted.mac, device.mac, 6) == 0
                                                     : !HasMac(device.mac) &&
                                                           wanted.addressNet == device.addressNet;
                if (same && !m_found[i]) {
                    m_found[i] = true;
                    ++m_foundCount;
                }
            }
        }
        if (m_foundCount == m_wanted.size()) m_loop.Quit(0);
    }

    ConsoleMessageLoop& m_loop;
    DeviceScanner& m_scanner;
    const std::vector<CampaignDevice>& m_wanted;
    std::vector<CampaignDevice>& m_heard;
    std::vector<bool> m_found;
    std::size_t m_foundCount = 0;
    int m_running = 0;
};

class WindowCampaignActions : public CampaignActions {
  public:
    explicit WindowCampaignActions(CampaignRun& run) : m_run(run) {}

    std::vector<int> UploadWave(const std::vector<std::uint32_t>& addressesNet,
                                const std::function<void(std::size_t, int)>& ended) override {
        std::vector<int> failed(addressesNet.size(), -1);
        const CampaignUpload& upload = m_run.Upload();
        if (upload.rebootFirst) {
            RebootSender sender;
            for (const std::uint32_t address : addressesNet) sender.RebootByIp(0, address);
            std::this_thread::sleep_for(std::chrono::milliseconds(UPLOAD_DELAY_MILLISECONDS));
        }
        auto loop = std::make_shared<ConsoleMessageLoop>();
        UploadWaiter procedure(*loop, ended);
        // The uploader goes after the window: its end waits for its worker, which must find the
        // window gone.
        MultiUploader uploader;
        uploader.SetRetries(upload.retries);
        TftpOptions options;
        options.ask = !upload.plain;
        uploader.SetOptions(options);
        uploader.SetReportEachEnd(true);
        {
            ConsoleWindow window(&procedure, loop);
            if (!m_run.EnterLoop(loop)) return failed;
            if (uploader.StartUpload(window.Handle(), addressesNet, htons(upload.portHost),
                                     upload.settings.firmwarePath.c_str()) != 0) {
                m_run.LeaveLoop();
                return failed;
            }
            loop->Run();
            m_run.LeaveLoop();
        }
        // Cut off by the window's close: the transfers did not end, none is counted sent.
        if (m_run.Stopping()) return failed;
        m_deviceSaid = uploader.DeviceSaid();
        return uploader.Results();
    }

    bool Scan(const std::vector<CampaignDevice>& wanted, int seconds,
              std::vector<CampaignDevice>* heard) override {
        heard->clear();
        if (!m_run.Upload().waitBack) {
            *heard = wanted;
            return true;
        }
        auto loop = std::make_shared<ConsoleMessageLoop>();
        DeviceScanner scanner;
        ScanWaiter procedure(*loop, scanner, wanted, *heard);
        ConsoleWindow window(&procedure, loop);
        if (!m_run.EnterLoop(loop)) return false;
        const int workers = scanner.StartScan(window.Handle(), seconds);
        if (workers <= 0) {
            m_run.LeaveLoop();
            return false;
        }
        procedure.SetRunningScans(workers);
        loop->Run();
        m_run.LeaveLoop();
        return true;
    }

    bool Stopping() override { return m_run.Stopping(); }

  private:
    CampaignRun& m_run;
};

}  // namespace

CampaignRun::~CampaignRun() {
    Stop();
    m_worker.reset();
}

bool CampaignRun::Start(WindowHandle notify, CampaignUpload upload,
                        std::vector<CampaignDevice> devices) {
    m_notify = notify;
    m_upload = std::move(upload);
    m_devices = std::move(devices);
    std::atomic<bool> over{true};
    return StartWorker(m_worker, over, [this] { Main(); }) == 0;
}

void CampaignRun::Stop() {
    m_stopping = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_loop) m_loop->Quit(1);
}

bool CampaignRun::EnterLoop(const std::shared_ptr<ConsoleMessageLoop>& loop) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked under the lock: a Stop before it finds no loop to end, and none must start.
    if (m_stopping) return false;
    m_loop = loop;
    return true;
}

void CampaignRun::LeaveLoop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loop.reset();
}

std::vector<CampaignEvent> CampaignRun::TakeEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_events, {});
}

void CampaignRun::Main() {
    std::unique_ptr<Store> store;
    if (!m_upload.storePath.empty()) store = OpenStore(m_upload.storePath, &m_problem);
    WindowCampaignActions actions(*this);
    const auto onEvent = [this](const CampaignEvent& event) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(event);
        }
        PostWindowMessage(m_notify, WM_CAMPAIGN_EVENT, 0, 0);
    };
    std::string problem;
    m_outcomes = RunCampaign(m_upload.settings, m_devices, actions, store.get(), onEvent, &problem);
    if (m_problem.empty()) m_problem = problem;
    PostWindowMessage(m_notify, WM_CAMPAIGN_DONE, 0, 0);
}

CampaignDevice CampaignDeviceOf(const DeviceRecord& record) {
    CampaignDevice device;
    std::memcpy(device.mac, record.mac, sizeof(device.mac));
    device.addressNet = record.deviceAddress;
    const DeviceRowTexts texts = MakeDeviceRowTexts(record);
    device.name = texts[0];
    device.type = texts[1];
    return device;
}

std::string CampaignOutcomeNote(const CampaignOutcome& outcome) {
    if (outcome.result == CampaignResult::Done && outcome.doneBefore) return "done before";
    if (outcome.result == CampaignResult::Done && !outcome.note.empty()) {
        return "done, " + outcome.note;
    }
    return CampaignResultText(outcome);
}

std::string CampaignStatusText(std::size_t done, std::size_t total, std::size_t failed) {
    return "Campaign: " + std::to_string(done) + " of " + std::to_string(total) + " done, " +
           std::to_string(failed) + " failed";
}

}  // namespace vantrel
