// The agent's loop. Each scan and each job runs in a child process of its own: the console's
// code runs there unchanged, its status lines come back through a pipe for the log, its outcome
// (the message the journal keeps) through another, and a stop kills the child at once rather
// than waiting for a ten-second scan or a long upload to end.
#include "ui/agent/site_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ext/stdio_filebuf.h>
#include <fstream>
#include <ostream>
#include <thread>
#include <vector>

#include "commands/mac_text.h"
#include "net/address_text.h"
#include "store/store.h"
#include "ui/cli/console_campaign.h"
#include "ui/cli/console_commands.h"
#include "ui/cli/console_scan.h"
#include "ui/cli/console_store.h"
#include "ui/cli/console_upload.h"
#include "ui/common/command_target.h"
#include "ui/common/file_digest.h"
#include "ui/common/new_configuration.h"

namespace vantrel {
namespace {

constexpr const char* PROGRAM = "vantrel-agent";
using Clock = std::chrono::steady_clock;

/// A child's end: its exit code (-1 when killed), the message of the outcome it returned, the
/// last line it wrote on stderr, and the lines that said its record was lost.
struct ChildEnd {
    int code = -1;
    std::string message, lastLine;
    std::vector<std::string> notRemembered;
};

/// The longest message a child hands back: more than any status text, less than a pipe holds,
/// so that the child's write never waits for the parent.
constexpr std::size_t MAX_MESSAGE_BYTES = 4096;

/// Runs `work` in a child whose stderr comes back here, and its outcome's message through a
/// pipe of its own; `whileRunning` is called about every 100 ms and returns false to kill the
/// child.
ChildEnd RunInChild(const SiteAgentOptions& options,
                    const std::function<JobOutcome(std::ostream&)>& work,
                    const std::function<bool()>& whileRunning) {
    int pipeFds[2], outcomeFds[2];
    ChildEnd end;
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        end.message = "can't start the job: no pipe";
        return end;
    }
    if (pipe2(outcomeFds, O_CLOEXEC) != 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        end.message = "can't start the job: no pipe";
        return end;
    }
    const pid_t child = fork();
    if (child < 0) {
        for (const int fd : {pipeFds[0], pipeFds[1], outcomeFds[0], outcomeFds[1]}) close(fd);
        end.message = "can't start the job: no process";
        return end;
    }
    if (child == 0) {
        close(pipeFds[0]);
        close(outcomeFds[0]);
        // An agent killed outright takes its job with it: the lease then says interrupted,
        // and no orphan goes on sending.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        // The child's own connection: the parent's is never used from two processes.
        ChooseConsoleStore(options.store, false);
        SetConsoleRecorder(PROGRAM, options.site);
        __gnu_cxx::stdio_filebuf<char> buffer(pipeFds[1], std::ios::out);
        std::ostream err(&buffer);
        const JobOutcome outcome = work(err);
        err.flush();
        const std::string message = outcome.message.substr(0, MAX_MESSAGE_BYTES);
        std::size_t written = 0;
        while (written < message.size()) {
            const ssize_t wrote =
                write(outcomeFds[1], message.data() + written, message.size() - written);
            if (wrote <= 0) break;
            written += static_cast<std::size_t>(wrote);
        }
        std::_Exit(outcome.exitCode);
    }
    close(pipeFds[1]);
    close(outcomeFds[1]);
    std::string text;
    bool killed = false;
    for (;;) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        if (poll(&readable, 1, 100) > 0) {
            char chunk[4096];
            const ssize_t got = read(pipeFds[0], chunk, sizeof(chunk));
            if (got > 0) {
                text.append(chunk, static_cast<std::size_t>(got));
                if (text.size() > 65536) text.erase(0, text.size() - 65536);
                continue;
            }
            if (got == 0) break;
        }
        if (!killed && !whileRunning()) {
            kill(child, SIGKILL);
            killed = true;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    end.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The child has ended: what it wrote is all there is, and no more than a pipe holds.
    for (;;) {
        char chunk[1024];
        const ssize_t got = read(outcomeFds[0], chunk, sizeof(chunk));
        if (got <= 0) break;
        end.message.append(chunk, static_cast<std::size_t>(got));
    }
    close(outcomeFds[0]);
    // The store's trouble is the child's to meet (its own connection) and the log's to say.
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t stop = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, stop - start);
        start = stop + 1;
        if (line.empty()) continue;
        if (line.starts_with("Not remembered: ")) {
            end.notRemembered.push_back(std::move(line));
        } else {
            end.lastLine = std::move(line);
        }
    }
    return end;
}

/// The job's target as the direct command takes it; false when the queued text is none.
bool Target(const QueuedJob& job, CommandTarget* target) {
    if (!job.mac.empty()) {
        target->byMac = true;
        return ParseMacText(job.mac, target->mac) == MacTextResult::Ok;
    }
    target->byMac = false;
    return ParseDottedAddress(job.address, &target->addressNet);
}

class Agent {
  public:
    Agent(const SiteAgentOptions& options, const std::atomic<bool>& stop,
          std::atomic<bool>& scanNow, const std::function<void(const std::string&)>& log)
        : m_options(options),
          m_stop(stop),
          m_scanNow(scanNow),
          m_log(log),
          m_host(CurrentHostName()) {}

    int Run() {
        std::string problem;
        m_store = OpenStore(m_options.store, &problem);
        if (!m_store || m_store->ReadOnly()) {
            m_log("can't use the store: " + problem);
            return 1;
        }
        m_log("started for site " + m_options.site + " on " + m_store->Where() + ": a scan every " +
              std::to_string(m_options.everySeconds) + " s");
        if (!Beat()) return 1;
        auto nextScan = Clock::now();
        auto nextBeat = Clock::now() + HEARTBEAT;
        while (!m_stop) {
            if (Clock::now() >= nextScan || m_scanNow.exchange(false)) {
                nextScan = Clock::now() + std::chrono::seconds(m_options.everySeconds);
                Scan();
                continue;
            }
            if (Clock::now() >= nextBeat) {
                nextBeat = Clock::now() + HEARTBEAT;
                Beat();
            }
            if (std::optional<QueuedJob> job =
                    m_store->TakeJob(m_options.site, m_host, m_options.leaseSeconds, &problem)) {
                RunJob(*job);
                continue;
            }
            if (!problem.empty()) Trouble(problem);
            // Short waits: a stop is seen within half a second; an announcement wakes at once.
            m_store->WaitForJob(m_options.site, 500, &problem);
        }
        m_log("stopped");
        return 0;
    }

  private:
    static constexpr auto HEARTBEAT = std::chrono::seconds(15);

    bool Beat() {
        std::string problem;
        if (m_store->Heartbeat(m_options.site, m_host, &problem)) return true;
        Trouble(problem);
        return false;
    }

    /// A store's trouble is said once until it clears.
    void Trouble(const std::string& problem) {
        if (problem == m_lastTrouble) return;
        m_lastTrouble = problem;
        m_log("store: " + problem);
    }

    void Scan() {
        const int seconds = m_options.scanSeconds;
        const ChildEnd end = RunInChild(
            m_options,
            [seconds](std::ostream& err) -> JobOutcome {
                ConsoleScanOptions scan;
                scan.seconds = seconds;
                const std::int64_t startedMs = NowMs();
                std::size_t devices = 0;
                scan.onScanned = [&](const DeviceTable& table) {
                    RecordConsoleScan(startedMs, seconds, {}, table, err);
                    devices = table.Size();
                };
                std::ofstream nowhere("/dev/null");
                const int code = RunConsoleScan(scan, nowhere, err);
                return {code, code == 0 ? "scan finished: " + std::to_string(devices) + " devices"
                                        : std::string("scan failed")};
            },
            [this] { return !m_stop; });
        for (const std::string& line : end.notRemembered) m_log(line);
        m_log(m_stop && end.code < 0 ? "scan stopped, not recorded" : end.message);
    }

    void RunJob(const QueuedJob& job) {
        const bool campaign = job.command == "campaign";
        const std::string name = "job " + std::to_string(job.id) + " (" + job.command + " " +
                                 (campaign          ? job.firmwareName
                                  : job.mac.empty() ? job.address
                                                    : job.mac) +
                                 ")";
        m_log(name + ": started");
        CommandTarget target;
        std::string refused;
        NewConfiguration configuration;
        std::string firmwarePath;
        // A campaign's devices are in its parameters, checked by the campaign's own options.
        if (!campaign && !Target(job, &target)) refused = "the queued target is no MAC or address";
        if (refused.empty() && job.command == "set-ip") {
            configuration.dhcp = job.dhcp;
            if (!job.dhcp && (!ParseDottedAddress(job.newAddress, &configuration.addressNet) ||
                              !ParseDottedAddress(job.mask, &configuration.maskNet) ||
                              (!job.gateway.empty() &&
                               !ParseDottedAddress(job.gateway, &configuration.gatewayNet)))) {
                refused = "the queued configuration is no address";
            }
            if (refused.empty()) refused = CheckNewConfiguration(configuration);
        }
        if (refused.empty() && (job.command == "upload" || campaign)) {
            refused = FetchFirmware(job, &firmwarePath);
        }
        if (!refused.empty()) {
            Finish(job, name, "failed", refused);
            return;
        }
        auto renewAt = Clock::now() + std::chrono::seconds(m_options.leaseSeconds) / 3;
        bool lost = false;
        const ChildEnd end = RunInChild(
            m_options,
            [&](std::ostream& err) -> JobOutcome {
                if (job.command == "reboot") return RecordedReboot(target, err);
                if (campaign) {
                    // The report is in the store, step by step; the summary, the campaign's
                    // last line, is the message (see ChildEnd).
                    std::ofstream nowhere("/dev/null");
                    return {RunQueuedCampaign(job.parameters, firmwarePath,
                                              "job-" + std::to_string(job.id), nowhere, err),
                            ""};
                }
                if (job.command == "set-ip") {
                    return RecordedSetAddress(target, configuration, AddressRunOptions{}, err);
                }
                ConsoleUploadOptions upload;
                upload.addressNet = target.addressNet;
                upload.filePath = firmwarePath;
                return RecordedUpload(upload, err);
            },
            [&] {
                if (m_stop) return false;
                if (Clock::now() >= renewAt) {
                    renewAt = Clock::now() + std::chrono::seconds(m_options.leaseSeconds) / 3;
                    std::string problem;
                    // Someone judged the job lost meanwhile: it is no longer this agent's.
                    if (!m_store->RenewLease(job.id, m_options.leaseSeconds, &problem)) {
                        lost = true;
                        Trouble(problem);
                    }
                }
                return true;
            });
        for (const std::string& line : end.notRemembered) m_log(name + ": " + line);
        if (!firmwarePath.empty()) {
            unlink(firmwarePath.c_str());
            rmdir(firmwarePath.substr(0, firmwarePath.find_last_of('/')).c_str());
        }
        // A campaign's summary is the last line it printed, its own report's end.
        const std::string& message = end.message.empty() ? end.lastLine : end.message;
        if (lost) {
            m_log(name + ": ended after its lease was lost: " + message);
            return;
        }
        if (end.code < 0) {
            Finish(job, name, "interrupted",
                   "Interrupted: the agent was stopped during the job; it is not run again.");
            return;
        }
        Finish(job, name, end.code == 0 ? "done" : "failed", message);
    }

    /// The upload's file, checked against its SHA-256 before a byte is sent, in a folder of
    /// its own; empty when ready, else why not.
    std::string FetchFirmware(const QueuedJob& job, std::string* path) {
        std::string problem;
        const std::string bytes = m_store->Firmware(job.firmwareSha256, &problem);
        if (!problem.empty()) return problem;
        if (Sha256Hex(bytes) != job.firmwareSha256) {
            return "the firmware read from the store is not the file queued (SHA-256 differs)";
        }
        char folder[] = "/tmp/vantrel-agent-XXXXXX";
        if (mkdtemp(folder) == nullptr) return "no folder for the firmware file";
        std::string name = job.firmwareName;
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
            name = "firmware.bin";
        }
        *path = std::string(folder) + "/" + name;
        const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool written =
            fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (fd >= 0) close(fd);
        return written ? std::string() : "can't write the firmware file";
    }

    void Finish(const QueuedJob& job, const std::string& name, const std::string& state,
                const std::string& message) {
        std::string problem;
        if (!m_store->FinishJob(job.id, state, message, &problem)) Trouble(problem);
        m_log(name + ": " + state + ": " + message);
    }

    const SiteAgentOptions& m_options;
    const std::atomic<bool>& m_stop;
    std::atomic<bool>& m_scanNow;
    const std::function<void(const std::string&)>& m_log;
    const std::string m_host;
    std::unique_ptr<Store> m_store;
    std::string m_lastTrouble;
};

}  // namespace

std::string SiteAgentOptionsProblem(const SiteAgentOptions& options) {
    if (const std::string why = SiteNameProblem(options.site); !why.empty()) return why;
    if (!IsSharedStorePlace(options.store)) return "--store: a shared store's postgresql:// URI";
    if (options.everySeconds < 1) return "--every: at least 1 second";
    if (options.scanSeconds < 1 || options.scanSeconds > 600) return "--seconds: 1 to 600";
    if (options.leaseSeconds < 3) return "--lease: at least 3 seconds";
    return {};
}

int RunSiteAgent(const SiteAgentOptions& options, const std::atomic<bool>& stop,
                 std::atomic<bool>& scanNow, const std::function<void(const std::string&)>& log) {
    return Agent(options, stop, scanNow, log).Run();
}

}  // namespace vantrel
