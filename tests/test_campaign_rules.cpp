// The campaign's rules against scripted uploads and scans, with the store a real SQLite file:
// waves, the failure threshold, who counts as back, resuming after a cut, a file that changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include "campaign/campaign_runner.h"
#include "net/address_text.h"
#include "store/store.h"
#include "ui/common/file_digest.h"
#include "upload/firmware_uploader.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

constexpr int FAIL = UPLOAD_TIMEOUT;

std::uint32_t Address(int i) { return htonl(0x0A4D0000u + static_cast<std::uint32_t>(10 + i)); }

CampaignDevice Device(int i, bool withMac = true) {
    CampaignDevice device;
    if (withMac) {
        const std::uint8_t mac[6] = {0x02, 0x56, 0x54, 0x77, 0x00, static_cast<std::uint8_t>(i)};
        std::copy(mac, mac + 6, device.mac);
    }
    device.addressNet = Address(i);
    return device;
}

/// Uploads answer with the code scripted for each address (UPLOAD_OK when none is); a scan hears
/// every device that uploaded well (or is `live` from the start), where it lives, unless the
/// script says otherwise.
class ScriptedActions : public CampaignActions {
  public:
    std::map<std::uint32_t, int> codes;
    /// What a scan hears in place of a device that uploaded (by its address); an empty list:
    /// nothing.
    std::map<std::uint32_t, std::vector<CampaignDevice>> answers;
    std::vector<CampaignDevice> devices;
    std::vector<std::vector<std::uint32_t>> waves;
    std::function<void(std::size_t wave)> duringUpload;
    int scans = 0;
    std::vector<std::uint32_t> live;
    /// What a device's server says with its ERROR (by address).
    std::map<std::uint32_t, std::string> said;

    /// In a wave, the devices whose transfers end before the upload is cut off (the process
    /// killed by `duringUpload`); all of them when it isn't.
    std::size_t endBeforeCut = 0;

    std::vector<int> UploadWave(const std::vector<std::uint32_t>& addressesNet,
                                const std::function<void(std::size_t, int)>& ended) override {
        waves.push_back(addressesNet);
        std::vector<int> results;
        m_deviceSaid.clear();
        for (const std::uint32_t address : addressesNet) {
            const auto it = codes.find(address);
            results.push_back(it == codes.end() ? UPLOAD_OK : it->second);
            m_deviceSaid.push_back(said.count(address) ? said[address] : "");
        }
        // The fast ones end first, each told as it ends; then the cut, if any.
        for (std::size_t i = 0; i < std::min(endBeforeCut, results.size()); ++i) {
            if (results[i] == UPLOAD_OK) live.push_back(addressesNet[i]);
            ended(i, results[i]);
        }
        if (duringUpload) duringUpload(waves.size());
        for (std::size_t i = endBeforeCut; i < results.size(); ++i) {
            if (results[i] == UPLOAD_OK) live.push_back(addressesNet[i]);
        }
        return results;
    }

    bool Scan(const std::vector<CampaignDevice>&, int,
              std::vector<CampaignDevice>* heard) override {
        ++scans;
        heard->clear();
        for (const std::uint32_t address : live) {
            const auto it = answers.find(address);
            if (it != answers.end()) {
                heard->insert(heard->end(), it->second.begin(), it->second.end());
                continue;
            }
            for (const CampaignDevice& device : devices) {
                if (device.addressNet == address) heard->push_back(device);
            }
        }
        return true;
    }
};

class CampaignRules : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/vantrel-campaign-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        m_firmware = m_folder + "/fw.bin";
        WriteFirmware("first image");
        std::string problem;
        m_store = OpenStore(m_folder + "/inventory.db", &problem);
        ASSERT_NE(m_store, nullptr) << problem;
    }
    void TearDown() override {
        m_store.reset();
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    void WriteFirmware(const std::string& content) {
        std::ofstream(m_firmware, std::ios::binary | std::ios::trunc) << content;
    }

    std::vector<CampaignOutcome> Run(ScriptedActions& actions, std::size_t wave, int maxFailures,
                                     bool resume = false) {
        CampaignSettings settings;
        settings.name = "fleet";
        settings.firmwarePath = m_firmware;
        settings.wave = wave;
        settings.maxFailures = maxFailures;
        settings.waitBackSeconds = 1;
        settings.resume = resume;
        std::string problem;
        auto outcomes = RunCampaign(
            settings, actions.devices, actions, m_store.get(),
            [this](const CampaignEvent& event) {
                if (event.kind == CampaignEvent::Kind::Refused) m_refused = event.state;
                if (event.kind == CampaignEvent::Kind::UploadEnded) m_jobs.push_back(event);
            },
            &problem);
        EXPECT_EQ(problem, "");
        return outcomes;
    }

    std::map<std::string, std::string> States() {
        std::string problem;
        std::map<std::string, std::string> states;
        for (const CampaignStep& step : m_store->CampaignState("fleet", &problem)) {
            states[step.key] = step.state;
        }
        EXPECT_EQ(problem, "");
        return states;
    }

    std::string m_folder, m_firmware;
    std::unique_ptr<Store> m_store;
    std::string m_refused;  // the last run's refusal
    /// Every run's ended uploads, in order: the jobs a front end records.
    std::vector<CampaignEvent> m_jobs;
};

/// How many jobs the ended uploads make for the device at `address`.
std::size_t JobsAt(const std::vector<CampaignEvent>& jobs, std::uint32_t address) {
    return static_cast<std::size_t>(std::count_if(
        jobs.begin(), jobs.end(), [&](const CampaignEvent& e) { return e.addressNet == address; }));
}

std::vector<std::size_t> WaveSizes(const ScriptedActions& actions) {
    std::vector<std::size_t> sizes;
    for (const auto& wave : actions.waves) sizes.push_back(wave.size());
    return sizes;
}

using R = CampaignResult;

struct ThresholdCase {
    const char* what;
    std::vector<int> codes;  // per device
    std::vector<bool> back;  // per device: heard again after a good upload
    std::size_t wave;
    int maxFailures;
    std::vector<std::size_t> waves;
    std::vector<R> results;
};
void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.what; }

class CampaignThreshold : public CampaignRules,
                          public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(CampaignThreshold, RunsTheWavesUntilTooManyFailed) {
    const ThresholdCase& c = GetParam();
    ScriptedActions actions;
    for (std::size_t i = 0; i < c.codes.size(); ++i) {
        actions.devices.push_back(Device(static_cast<int>(i)));
        if (c.codes[i] != UPLOAD_OK) actions.codes[Address(static_cast<int>(i))] = c.codes[i];
        if (i < c.back.size() && !c.back[i]) actions.answers[Address(static_cast<int>(i))] = {};
    }
    const auto outcomes = Run(actions, c.wave, c.maxFailures);
    EXPECT_EQ(WaveSizes(actions), c.waves);
    ASSERT_EQ(outcomes.size(), c.results.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].result, c.results[i]) << "device " << i;
    }
    // What the store says matches what was reported, device by device.
    const auto states = States();
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const char* expected[] = {"not started", "done", "failed", "not back"};
        EXPECT_EQ(states.at(CampaignDeviceKey(actions.devices[i])),
                  expected[static_cast<int>(outcomes[i].result)])
            << "device " << i;
    }
}

const int OK = UPLOAD_OK;
INSTANTIATE_TEST_SUITE_P(Cases, CampaignThreshold,
                         ::testing::Values(ThresholdCase{"twelve in waves of five",
                                                         std::vector<int>(12, OK),
                                                         {},
                                                         5,
                                                         0,
                                                         {5, 5, 2},
                                                         std::vector<R>(12, R::Done)},
                                           ThresholdCase{"the second failure stops it",
                                                         {FAIL, OK, FAIL, OK, OK, OK},
                                                         {},
                                                         2,
                                                         1,
                                                         {2, 2},
                                                         {R::Failed, R::Done, R::Failed, R::Done,
                                                          R::NotStarted, R::NotStarted}},
                                           ThresholdCase{
                                               "a device not back is a failure",
                                               {OK, OK, OK},
                                               {false, true, true},
                                               1,
                                               0,
                                               {1},
                                               {R::NotBack, R::NotStarted, R::NotStarted}},
                                           ThresholdCase{"failures at or under the limit go on",
                                                         {FAIL, UPLOAD_PROTOCOL_ERROR, OK, OK},
                                                         {},
                                                         2,
                                                         2,
                                                         {2, 2},
                                                         {R::Failed, R::Failed, R::Done, R::Done}}),
                         [](const ::testing::TestParamInfo<ThresholdCase>& row) {
                             std::string name = row.param.what;
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// A device found by MAC at another address is back, with that address; a device without MAC is
// back only where it was and still without MAC: another MAC there is another device.
TEST_F(CampaignRules, KnowsWhoIsBack) {
    ScriptedActions actions;
    actions.devices = {Device(0), Device(1, false), Device(2, false)};
    CampaignDevice moved = Device(0);
    moved.addressNet = Address(40);
    actions.answers[Address(0)] = {moved};
    actions.answers[Address(1)] = {Device(1)};  // a MAC at the MAC-less device's address
    const auto outcomes = Run(actions, 3, 5);
    EXPECT_EQ(outcomes[0].result, R::Done);
    EXPECT_EQ(outcomes[0].backAddressNet, Address(40));
    EXPECT_EQ(outcomes[1].result, R::NotBack);
    EXPECT_EQ(outcomes[2].result, R::Done);
    EXPECT_EQ(outcomes[2].backAddressNet, 0u);
    std::string problem;
    for (const CampaignStep& step : m_store->CampaignState("fleet", &problem)) {
        if (step.key == CampaignDeviceKey(Device(0))) {
            EXPECT_EQ(step.message, "answered from " + DottedAddress(Address(40)));
        }
    }
}

// A device whose server refused the file with an ERROR is reported in its own words, in the
// result and in the step kept; words beside another failure are not the reason.
TEST_F(CampaignRules, AFailureSaysWhatTheDeviceSaid) {
    ScriptedActions actions;
    actions.devices = {Device(0), Device(1)};
    actions.codes[Address(0)] = UPLOAD_PROTOCOL_ERROR;
    actions.said[Address(0)] = "Disk full";
    actions.codes[Address(1)] = UPLOAD_TIMEOUT;
    actions.said[Address(1)] = "not this";
    const auto outcomes = Run(actions, 2, 5);
    EXPECT_EQ(CampaignResultText(outcomes[0]), R"(failed: the device said "Disk full")");
    EXPECT_EQ(CampaignResultText(outcomes[1]), "failed: timeout");
    std::string problem;
    for (const CampaignStep& step : m_store->CampaignState("fleet", &problem)) {
        if (step.key == CampaignDeviceKey(Device(0))) {
            EXPECT_EQ(step.message, R"(the device said "Disk full")");
        }
    }
}

// Cut off in the middle of its second wave (the process dies there), the campaign resumes with
// that wave: what was done is not sent again, what was mid-upload is. A new file is a new start.
// Killed in the middle of its second wave, one of its two transfers already ended: resumed,
// neither the first wave nor the device whose transfer ended is sent the file again (that one is
// only looked for), the one cut off mid-transfer and the third wave are. Another file under the
// same name is refused with nothing sent.
TEST_F(CampaignRules, ResumesAfterACutWithoutSendingTwice) {
    ScriptedActions cut;
    for (int i = 0; i < 6; ++i) cut.devices.push_back(Device(i));
    cut.endBeforeCut = 1;
    cut.duringUpload = [](std::size_t wave) {
        if (wave == 2) throw std::runtime_error("killed");
    };
    EXPECT_THROW(Run(cut, 2, 0), std::runtime_error);
    auto states = States();
    EXPECT_EQ(states[CampaignDeviceKey(Device(0))], "done");
    EXPECT_EQ(states[CampaignDeviceKey(Device(1))], "done");
    EXPECT_EQ(states[CampaignDeviceKey(Device(2))], "uploaded");
    EXPECT_EQ(states[CampaignDeviceKey(Device(3))], "uploading");
    // Every device the campaign started with is in its record from the start.
    EXPECT_EQ(states[CampaignDeviceKey(Device(4))], "waiting");
    // The device whose transfer ended before the cut has its job, as those done have theirs:
    // the record says which device got which file even of a run that never ended.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(JobsAt(m_jobs, Address(i)), i < 3 ? 1u : 0u) << i;

    ScriptedActions resumed;
    resumed.devices = cut.devices;
    resumed.live = {Address(2)};
    auto outcomes = Run(resumed, 2, 0, true);
    EXPECT_EQ(resumed.waves,
              (std::vector<std::vector<std::uint32_t>>{{Address(3), Address(4)}, {Address(5)}}));
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].result, R::Done) << i;
        EXPECT_EQ(outcomes[i].doneBefore, i < 2) << i;
    }
    EXPECT_LT(outcomes[2].uploadSeconds, 0) << "not sent by this run";
    // Over both runs each device's upload is one job: none twice, none missing.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(JobsAt(m_jobs, Address(i)), 1u) << i;
    for (const CampaignEvent& job : m_jobs) {
        EXPECT_EQ(job.code, UPLOAD_OK);
        EXPECT_EQ(job.firmware.sha256, Sha256Hex("first image"));
        EXPECT_EQ(job.firmware.size, 11);
        EXPECT_GT(job.startedMs, 0);
    }

    // Without --resume every device is sent again; another file is no resume of this one.
    ScriptedActions again;
    again.devices = cut.devices;
    Run(again, 6, 0);
    EXPECT_EQ(WaveSizes(again), (std::vector<std::size_t>{6}));
    WriteFirmware("second image");
    ScriptedActions other;
    other.devices = cut.devices;
    outcomes = Run(other, 6, 0, true);
    EXPECT_TRUE(other.waves.empty());
    EXPECT_NE(m_refused.find("was run with another file"), std::string::npos) << m_refused;
    for (const CampaignOutcome& outcome : outcomes) EXPECT_EQ(outcome.result, R::NotStarted);
}

// Resumed, a device recorded not back is looked for, not sent the file again; a device no scan
// has heard yet (still rebooting from the cut run) is looked for until the wait ends and sent
// the file once found; one never found is not found, and nothing goes to an unknown address.
TEST_F(CampaignRules, ResumeLooksForTheDevicesItCannotSeeYet) {
    ScriptedActions first;
    for (int i = 0; i < 3; ++i) first.devices.push_back(Device(i));
    first.answers[Address(0)] = {};
    first.codes[Address(1)] = FAIL;
    first.codes[Address(2)] = FAIL;
    Run(first, 3, 5);
    EXPECT_EQ(States()[CampaignDeviceKey(Device(0))], "not back");

    struct LateDevice : ScriptedActions {
        bool Scan(const std::vector<CampaignDevice>& wanted, int seconds,
                  std::vector<CampaignDevice>* heard) override {
            ScriptedActions::Scan(wanted, seconds, heard);
            // Device 1 answers from the second scan on, at its address.
            if (scans >= 2) heard->push_back(Device(1));
            return true;
        }
    };
    LateDevice resumed;
    resumed.devices = {Device(0), Device(1), Device(2)};
    resumed.devices[1].addressNet = 0;
    resumed.devices[2].addressNet = 0;
    resumed.live = {Address(0)};
    const auto outcomes = Run(resumed, 3, 5, true);
    EXPECT_EQ(resumed.waves, (std::vector<std::vector<std::uint32_t>>{{Address(1)}}));
    EXPECT_EQ(outcomes[0].result, R::Done);
    EXPECT_EQ(outcomes[1].result, R::Done);
    EXPECT_EQ(outcomes[2].result, R::NotFound);
    EXPECT_EQ(CampaignResultText(outcomes[2]), "not found");
    EXPECT_EQ(States()[CampaignDeviceKey(Device(2))], "not found");
}

// A second run of the campaign while one holds it is refused before anything is sent; once the
// first lets go, it runs.
TEST_F(CampaignRules, TwoRunsOfOneCampaignAtOnceAreRefused) {
    ScriptedActions actions;
    actions.devices = {Device(0)};
    {
        CampaignLock running;
        ASSERT_TRUE(running.Take(m_store->Where(), "fleet"));
        const auto outcomes = Run(actions, 1, 0);
        EXPECT_TRUE(actions.waves.empty());
        EXPECT_NE(m_refused.find("running already"), std::string::npos) << m_refused;
        EXPECT_EQ(outcomes[0].result, R::NotStarted);
        CampaignLock other;
        EXPECT_TRUE(other.Take(m_store->Where(), "another campaign"));
    }
    m_refused.clear();
    EXPECT_EQ(Run(actions, 1, 0)[0].result, R::Done);
    EXPECT_EQ(m_refused, "");
}

// Each device's times are its own: a device whose transfer ends early is not given the wave's
// slowest time; one that comes back under another name or type says so.
TEST_F(CampaignRules, EachDeviceHasItsOwnTimesAndNotes) {
    struct SlowSecond : ScriptedActions {
        std::vector<int> UploadWave(const std::vector<std::uint32_t>& addressesNet,
                                    const std::function<void(std::size_t, int)>& ended) override {
            live = addressesNet;
            ended(0, UPLOAD_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ended(1, UPLOAD_OK);
            return {UPLOAD_OK, UPLOAD_OK};
        }
    };
    SlowSecond actions;
    actions.devices = {Device(0), Device(1)};
    actions.devices[0].name = "Gate";
    actions.devices[0].type = "VT-CAM200";
    CampaignDevice renamed = actions.devices[0];
    renamed.name = "Gate-2";
    renamed.type = "VT-BOOT";
    actions.answers[Address(0)] = {renamed};
    const auto outcomes = Run(actions, 2, 0);
    EXPECT_LT(outcomes[0].uploadSeconds, 0.2);
    EXPECT_GE(outcomes[1].uploadSeconds, 0.29);
    EXPECT_GE(outcomes[0].backSeconds, 0.29) << "counted from its own upload's end";
    EXPECT_EQ(outcomes[0].note, "now named Gate-2; now of type VT-BOOT");
    EXPECT_EQ(outcomes[1].note, "");
}

// Cut off while it waited for its first wave to come back, killed or stopped (the window
// closed): resumed, those devices are waited for again, not sent the file again.
TEST_F(CampaignRules, ResumesAWaitWithoutSendingAgain) {
    struct CutInWait : ScriptedActions {
        bool kill = false;
        bool Scan(const std::vector<CampaignDevice>& wanted, int seconds,
                  std::vector<CampaignDevice>* heard) override {
            if (kill) throw std::runtime_error("killed");
            return ScriptedActions::Scan(wanted, seconds, heard);
        }
        bool Stopping() override { return !kill && !waves.empty(); }
    };
    for (const bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "killed" : "stopped");
        std::string problem;
        m_store = OpenStore(m_folder + (kill ? "/killed.db" : "/stopped.db"), &problem);
        CutInWait cut;
        cut.kill = kill;
        for (int i = 0; i < 3; ++i) cut.devices.push_back(Device(i));
        cut.answers[Address(0)] = {};
        cut.answers[Address(1)] = {};
        if (kill) {
            EXPECT_THROW(Run(cut, 2, 0), std::runtime_error);
        } else {
            Run(cut, 2, 0);
        }
        EXPECT_EQ(cut.waves.size(), 1u);
        EXPECT_EQ(States()[CampaignDeviceKey(Device(0))], "uploaded");

        ScriptedActions resumed;
        resumed.devices = cut.devices;
        resumed.live = {Address(0), Address(1)};
        const auto outcomes = Run(resumed, 2, 0, true);
        ASSERT_EQ(resumed.waves.size(), 1u);
        EXPECT_EQ(resumed.waves[0], std::vector<std::uint32_t>{Address(2)});
        for (const CampaignOutcome& outcome : outcomes) EXPECT_EQ(outcome.result, R::Done);
    }
}

// The file rewritten while the first wave goes: that wave is not done whatever the devices
// acknowledged, and no later device is sent anything. A file that is no regular file sends
// nothing at all.
TEST_F(CampaignRules, AChangedFileEndsEveryUnfinishedDevice) {
    ScriptedActions actions;
    for (int i = 0; i < 4; ++i) actions.devices.push_back(Device(i));
    actions.duringUpload = [this](std::size_t) {
        // Another size: the change shows whatever the clock's resolution.
        WriteFirmware("a longer, other image");
    };
    auto outcomes = Run(actions, 2, 10);
    EXPECT_EQ(WaveSizes(actions), (std::vector<std::size_t>{2}));
    for (const CampaignOutcome& outcome : outcomes) {
        EXPECT_EQ(outcome.result, R::Failed);
        EXPECT_EQ(outcome.uploadCode, UPLOAD_FILE_ERROR);
    }
    EXPECT_EQ(actions.scans, 0);

    ScriptedActions folder;
    folder.devices = actions.devices;
    m_firmware = m_folder;
    outcomes = Run(folder, 2, 10);
    EXPECT_TRUE(folder.waves.empty());
    for (const CampaignOutcome& outcome : outcomes) {
        EXPECT_EQ(outcome.uploadCode, UPLOAD_FILE_ERROR);
    }
}

// The path given another file (renamed over it) once the first wave's transfers ended: the
// campaign names the file it opened, in its steps and its jobs, whatever the path names by then;
// the next wave is not sent the other file, and a resume with it is refused as another file.
TEST_F(CampaignRules, NamesTheFileItHoldsOpenWhenThePathIsReplaced) {
    ScriptedActions actions;
    for (int i = 0; i < 4; ++i) actions.devices.push_back(Device(i));
    actions.endBeforeCut = 2;
    const std::string other = m_folder + "/other.bin";
    actions.duringUpload = [&](std::size_t wave) {
        if (wave != 1) return;
        std::ofstream(other, std::ios::binary) << "first imagf";  // same size, other bytes
        fs::rename(other, m_firmware);
    };
    auto outcomes = Run(actions, 2, 10);
    EXPECT_EQ(WaveSizes(actions), (std::vector<std::size_t>{2}));
    EXPECT_EQ(outcomes[0].result, R::Done);
    EXPECT_EQ(outcomes[1].result, R::Done);
    EXPECT_EQ(outcomes[2].uploadCode, UPLOAD_FILE_ERROR);
    EXPECT_EQ(outcomes[3].uploadCode, UPLOAD_FILE_ERROR);
    const std::string first = Sha256Hex("first image");
    std::string problem;
    const auto steps = m_store->CampaignState("fleet", &problem);
    ASSERT_EQ(steps.size(), 4u) << problem;
    for (const CampaignStep& step : steps) EXPECT_EQ(step.firmwareSha256, first) << step.key;
    ASSERT_EQ(m_jobs.size(), 2u);
    for (const CampaignEvent& job : m_jobs) EXPECT_EQ(job.firmware.sha256, first);
    EXPECT_EQ(CampaignFileDigest(m_firmware).sha256, Sha256Hex("first imagf"));

    ScriptedActions resumed;
    resumed.devices = actions.devices;
    Run(resumed, 2, 10, true);
    EXPECT_TRUE(resumed.waves.empty());
    EXPECT_NE(m_refused.find("was run with another file"), std::string::npos) << m_refused;
}

}  // namespace
}  // namespace vantrel::test
