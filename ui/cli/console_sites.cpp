// The shared store's console commands: the administrator's init and add-site, everyone's sites.
#include "ui/cli/console_sites.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <ostream>
#include <thread>

#include "store/store.h"
#include "ui/cli/console_campaign.h"
#include "ui/cli/console_store.h"
#include "ui/cli/console_upload.h"
#include "ui/cli/job_texts.h"
#include "ui/common/device_rows.h"
#include "ui/common/file_digest.h"
#include "ui/common/row_export.h"
#include "ui/common/text_file.h"

namespace vantrel {

// Runs the commands that work on a shared store: setting it up, adding and listing sites, queueing
// jobs and listing them. The first three take the store's place as an argument and leave the work
// to free functions, while queue and jobs open the store chosen for the run through OpenShared and
// call its methods. Results go to `out` and messages to `err`. Exit code 2 means input refused
// before the store is opened, 1 a failure after that. Tables and CSV are printed by
// PrintRecordCells, JSON is built here.
int RunConsoleStoreInit(const std::string& where, std::ostream& err) {
    std::string done, problem;
    if (!InitSharedStore(where, &done, &problem)) {
        err << "store init: " << DisplayCell(problem) << '\n';
        return 1;
    }
    err << DisplayCell(done) << '\n';
    return 0;
}

int RunConsoleAddSite(const std::string& where, const std::string& name, std::ostream& err) {
    // The name is checked before the store is contacted, so a bad one changes nothing there and
    // leaves with 2, apart from the 1 of a store that failed.
    if (const std::string why = SiteNameProblem(name); !why.empty()) {
        err << "store add-site: " << why << ": " << DisplayCell(name) << '\n';
        return 2;
    }
    std::string done, problem;
    if (!AddSharedSite(where, name, &done, &problem)) {
        err << "store add-site: " << DisplayCell(problem) << '\n';
        return 1;
    }
    err << DisplayCell(done) << '\n';
    return 0;
}

int RunConsoleSites(const std::string& where, OutputFormat format, std::ostream& out,
                    std::ostream& err) {
    std::string problem;
    const std::vector<SiteEntry> sites = SharedSites(where, &problem);
    // An empty list is a valid answer, so failure is told by `problem` and not by the number of
    // sites.
    if (!problem.empty()) {
        err << "sites: " << DisplayCell(problem) << '\n';
        return 1;
    }
    // A site without a heartbeat or scan has no value here: the table shows "-", a CSV cell stays
    // empty so that a date column holds nothing but dates.
    const auto time = [format](const std::optional<std::int64_t>& ms) {
        return ms ? RecordTime(*ms, format) : std::string(format == OutputFormat::Csv ? "" : "-");
    };
    const auto jsonTime = [](const std::optional<std::int64_t>& ms) {
        return ms ? nlohmann::json(IsoLocalTime(*ms)) : nlohmann::json(nullptr);
    };
    if (format == OutputFormat::Json) {
        nlohmann::json lines = nlohmann::json::array();
        for (const SiteEntry& site : sites) {
            lines.push_back({{"site", site.name},
                             {"agent_role", site.agentRole},
                             {"heartbeat", jsonTime(site.heartbeatMs)},
                             {"heartbeat_host", site.heartbeatHost},
                             {"last_scan", jsonTime(site.lastScanMs)}});
        }
        // The replace handler turns invalid UTF-8 from the store into the replacement character;
        // with the library's default handler dump would throw and the whole list would be lost.
        out << EscapeJsonControls(
                   lines.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))
            << '\n';
        return 0;
    }
    std::vector<std::vector<std::string>> cells = {
        {"Site", "Agent role", "Last heartbeat", "Agent host", "Last scan"}};
    for (const SiteEntry& site : sites) {
        cells.push_back({site.name, site.agentRole, time(site.heartbeatMs), site.heartbeatHost,
                         time(site.lastScanMs)});
    }
    // The cells go in raw, because PrintRecordCells makes them fit for a terminal or quotes them
    // for CSV. Doing it here as well would treat them twice.
    PrintRecordCells(std::move(cells), format, out);
    return 0;
}

namespace {

// Opens a store of its own, owned by the caller, at the place ChooseConsoleStore settled. It
// returns nullptr after saying why on `err`, with `command` leading the line, so callers just
// return 1.
std::unique_ptr<Store> OpenShared(const std::string& command, std::ostream& err) {
    const std::string where = ConsoleStorePath();
    std::string problem;
    if (!IsSharedStorePlace(where)) {
        err << command << ": a job queue needs a shared store (--store postgresql://...)\n";
        return nullptr;
    }
    auto store = OpenStore(where, &problem);
    // Covers two cases: no store at all, and a store that opened but has something to report. In
    // the second the text is printed and the command goes on, since callers test the pointer
    // alone.
    if (!store || !problem.empty()) err << command << ": " << DisplayCell(problem) << '\n';
    return store;
}

// The text of the Target column: the MAC if the job has one, else the address, then its
// parameters. A campaign for two devices lists both MACs with a comma between them, one for three
// reads "3 devices".
std::string JobTarget(const QueuedJob& job) {
    if (job.command == "campaign") {
        // A fleet's hundred MACs would drown the table: a few, else their count.
        const std::vector<std::string> macs = QueuedCampaignMacs(job.parameters);
        std::string target;
        if (macs.size() <= 2) {
            for (const std::string& mac : macs) target += (target.empty() ? "" : ", ") + mac;
        } else {
            target = std::to_string(macs.size()) + " devices";
        }
        return target + JobParameterText(job);
    }
    return (job.mac.empty() ? job.address : job.mac) + JobParameterText(job);
}

// The states after which a job is over. RunConsoleQueue polls until it sees one of them, so a new
// final state must be added here or --wait would keep waiting on it.
bool Ended(const std::string& state) {
    return state == "done" || state == "failed" || state == "interrupted";
}

}  // namespace

int RunConsoleQueue(QueuedJob job, const std::string& firmwarePath, bool wait, std::ostream& out,
                    std::ostream& err) {
    if (const std::string why = SiteNameProblem(job.site); !why.empty()) {
        err << "queue: --site: " << why << '\n';
        return 2;
    }
    // Stays empty for commands that carry no file, and is passed to QueueJob all the same.
    std::string firmware;
    if (job.command == "upload" || job.command == "campaign") {
        const std::string path = CheckedFirmwarePath(firmwarePath);
        // Empty means the file was read into `firmware`; otherwise it holds the reason. An empty
        // path from CheckedFirmwarePath is a refusal, and then nothing is read.
        const std::string unreadable =
            path.empty() ? "Please enter correct file name."
                         : ReadCheckedTextFile(path, MAX_QUEUED_FIRMWARE_BYTES, &firmware);
        if (!unreadable.empty()) {
            err << "queue " << job.command << ": " << DisplayCell(firmwarePath) << ": "
                << unreadable << '\n';
            return 2;
        }
        // Keeps the bare file name: "/tmp/fw.bin" gives "fw.bin". Without a slash, find_last_of
        // returns npos, and npos + 1 wraps to 0, so the whole path is kept.
        job.firmwareName = path.substr(path.find_last_of('/') + 1);
        // Taken from the same bytes that QueueJob gets below, so digest and content agree even if
        // the file on disk changes meanwhile.
        job.firmwareSha256 = Sha256Hex(firmware);
    }
    auto store = OpenShared("queue", err);
    if (!store) return 1;
    job.queuedBy = CurrentUserName() + "@" + CurrentHostName();
    std::string problem;
    const std::int64_t id = store->QueueJob(job, firmware, &problem);
    if (id == 0) {
        err << "queue: " << DisplayCell(problem) << '\n';
        return 1;
    }
    // Flushed at once, so a script reading the pipe has the id while --wait is still polling.
    out << id << '\n' << std::flush;
    if (!wait) return 0;
    // Reads the site's jobs again every 250 ms until this one has ended. There is no time limit
    // here: a job that no agent takes up keeps the command waiting.
    for (;;) {
        for (const QueuedJob& each : store->QueuedJobs(job.site, 1000, &problem)) {
            if (each.id != id || !Ended(each.state)) continue;
            err << "Job " << id << " " << each.state << ": " << DisplayCell(each.message) << '\n';
            return each.state == "done" ? 0 : 1;
        }
        // Looked at after the list, so an ended job that was found decides the exit code first.
        // The 1 here says that the queue couldn't be read, not how the job went.
        if (!problem.empty()) {
            err << "queue: " << DisplayCell(problem) << '\n';
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

int RunConsoleJobs(const std::string& site, OutputFormat format, std::ostream& out,
                   std::ostream& err) {
    // An empty `site` means every site the caller may see, so it skips the name check instead of
    // failing it.
    if (!site.empty()) {
        if (const std::string why = SiteNameProblem(site); !why.empty()) {
            err << "jobs: --site: " << why << '\n';
            return 2;
        }
    }
    auto store = OpenShared("jobs", err);
    if (!store) return 1;
    std::string problem;
    const std::vector<QueuedJob> jobs = store->QueuedJobs(site, 1000, &problem);
    if (!problem.empty()) {
        err << "jobs: " << DisplayCell(problem) << '\n';
        return 1;
    }
    // Job times are plain numbers in which 0 means "not yet", unlike the optional times of
    // RunConsoleSites. Without this test a waiting job would show a start in 1970.
    const auto jsonTime = [](std::int64_t ms) {
        return ms != 0 ? nlohmann::json(IsoLocalTime(ms)) : nlohmann::json(nullptr);
    };
    if (format == OutputFormat::Json) {
        nlohmann::json lines = nlohmann::json::array();
        for (const QueuedJob& job : jobs) {
            nlohmann::json line = {{"id", job.id},
                                   {"site", job.site},
                                   {"command", job.command},
                                   {"mac", job.mac},
                                   {"ip", job.address},
                                   {"state", job.state},
                                   {"queued", jsonTime(job.queuedMs)},
                                   {"queued_by", job.queuedBy},
                                   {"started", jsonTime(job.startedMs)},
                                   {"ended", jsonTime(job.endedMs)},
                                   {"agent_host", job.agentHost},
                                   {"message", job.message}};
            AddJobParameters(job, &line);
            if (job.command == "campaign") {
                line["campaign"] = nlohmann::json::parse(job.parameters, nullptr, false);
            }
            lines.push_back(std::move(line));
        }
        out << EscapeJsonControls(
                   lines.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))
            << '\n';
        return 0;
    }
    const auto time = [format](std::int64_t ms) {
        return ms != 0 ? RecordTime(ms, format)
                       : std::string(format == OutputFormat::Csv ? "" : "-");
    };
    std::vector<std::vector<std::string>> cells = {
        {"Id", "Site", "Command", "Target", "State", "Queued", "Started", "Ended", "Message"}};
    // One Target cell stands for what the JSON gives as separate "mac" and "ip" fields, so a
    // change to how jobs name their device touches both branches.
    for (const QueuedJob& job : jobs) {
        cells.push_back({std::to_string(job.id), job.site, job.command, JobTarget(job), job.state,
                         time(job.queuedMs), time(job.startedMs), time(job.endedMs), job.message});
    }
    PrintRecordCells(std::move(cells), format, out);
    return 0;
}

}  // namespace vantrel
