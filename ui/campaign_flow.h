// The window's firmware campaign: the engine's campaign on a worker of its own, its uploads and
// scans run on that worker's own message loop, its steps posted to the window as they happen.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "campaign/campaign_runner.h"
#include "net/management_packets.h"
#include "platform/threads.h"
#include "platform/window_messages.h"

namespace vantrel {

class ConsoleMessageLoop;

/// Posted to the window when campaign events wait: its handler calls CampaignRun::TakeEvents.
constexpr std::uint32_t WM_CAMPAIGN_EVENT = WM_USER + 230;
/// Posted once the campaign has ended: CampaignRun::Outcomes is valid.
constexpr std::uint32_t WM_CAMPAIGN_DONE = WM_USER + 231;

/// What the window's campaign sends and how, beside the engine's settings.
struct CampaignUpload {
    CampaignSettings settings;
    std::uint16_t portHost = 0;
    int retries = 0;
    bool plain = false;
    bool rebootFirst = false;
    /// Off: a device is done once its upload is acknowledged, no scan looks for it.
    bool waitBack = true;
    /// The store the steps go to; empty: none.
    std::string storePath;
};

class CampaignRun {
  public:
    CampaignRun() = default;
    /// Stops the campaign and waits for its worker: the running upload or scan is cut off at its
    /// next wait, what was not finished stays to be resumed.
    ~CampaignRun();
    CampaignRun(const CampaignRun&) = delete;
    CampaignRun& operator=(const CampaignRun&) = delete;

    /// False when no worker could be made.
    bool Start(WindowHandle notify, CampaignUpload upload, std::vector<CampaignDevice> devices);
    /// No new wave, no further wait; callable from any thread.
    void Stop();
    bool Stopping() const { return m_stopping; }
    /// The events posted so far and not yet taken, oldest first; on the window's thread.
    std::vector<CampaignEvent> TakeEvents();
    /// One per device once WM_CAMPAIGN_DONE was posted.
    const std::vector<CampaignOutcome>& Outcomes() const { return m_outcomes; }
    /// The first store failure, once WM_CAMPAIGN_DONE was posted.
    const std::string& Problem() const { return m_problem; }

    // The worker's actions: the message loop they run, so that Stop can end it.
    bool EnterLoop(const std::shared_ptr<ConsoleMessageLoop>& loop);
    void LeaveLoop();
    const CampaignUpload& Upload() const { return m_upload; }

  private:
    void Main();

    WindowHandle m_notify = 0;
    CampaignUpload m_upload;
    std::vector<CampaignDevice> m_devices;
    std::vector<CampaignOutcome> m_outcomes;  // written by the worker before WM_CAMPAIGN_DONE
    std::string m_problem;                    // likewise
    std::mutex m_mutex;
    std::vector<CampaignEvent> m_events;         // under m_mutex
    std::shared_ptr<ConsoleMessageLoop> m_loop;  // under m_mutex: the worker's running loop
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<Thread> m_worker;
};

/// A device's Note before its wave and after its upload.
inline constexpr const char* CAMPAIGN_WAITING = "waiting";
inline constexpr const char* CAMPAIGN_WAITING_BACK = "waiting to come back";
/// How long the window waits for a device to answer again after its upload, as the console.
inline constexpr int CAMPAIGN_WAIT_BACK_SECONDS = 120;
inline constexpr const char* STATUS_CAMPAIGN_START_ERROR = "Campaign: could not start";
inline constexpr const char* STATUS_CAMPAIGN_CANCELLED =
    "Campaign not resumed: nothing was sent; it can be resumed later.";

/// A row's device as the campaign knows it.
CampaignDevice CampaignDeviceOf(const DeviceRecord& record);
/// A device's Note once the campaign has ended: "done", "done, answered from 10.0.0.9",
/// "done before", "failed: <message>", "not back", "not started".
std::string CampaignOutcomeNote(const CampaignOutcome& outcome);

/// "Campaign: 12 of 40 done, 1 failed".
std::string CampaignStatusText(std::size_t done, std::size_t total, std::size_t failed);

}  // namespace vantrel
