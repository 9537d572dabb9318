// The shared store's server under 100 site agents at their own rate, on a PostgreSQL server of
// its own that commits to the disk. Each agent is a thread making the store calls the agent
// makes (ui/agent/site_agent.cpp), over a connection of its own: a job poll (TakeJob) and a
// LISTEN wait of half a second in turn, a heartbeat every 15 s, and every 60 s a scan of 200
// devices: 10 s without a store call (the agent waits for its child's scan), then the child's
// part: a connection of its own opened, the scan recorded, the connection closed. The agents'
// phases are spread over the minute, as agents started at different times are. The server's
// CPU is its processes' user + system time from /proc, before and after the window.
// Usage: sites_agents [SECONDS]   (the window, 60 to 600, 300 by default; root runs the server
// as Debian's postgres account)
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/sites_setup.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int SITES = 100, DEVICES = 200;
constexpr auto EVERY = 60s, SCAN = 10s, HEARTBEAT = 15s;
constexpr int POLL_MS = 500, LEASE_SECONDS = 60;

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

/// CPU seconds, user + system, of the server: the postmaster and every child of it alive, plus
/// what its children that ended have used (the kernel adds a reaped child's time to its
/// parent's cutime and cstime), so that the scans' short-lived backends are counted too.
double ServerCpuSeconds(int postmaster) {
    long long ticks = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return -1;
    while (const dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat(std::istreambuf_iterator<char>(in), {});
        // The name in parentheses may hold spaces; the fields after it are fixed.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::vector<long long> fields;  // from field 3, the state, on
        std::size_t at = close + 2;
        while (at < stat.size() && fields.size() < 15) {
            const std::size_t end = std::min(stat.find(' ', at), stat.size());
            fields.push_back(std::atoll(stat.c_str() + at));
            at = end + 1;
        }
        if (fields.size() < 15) continue;
        const long long parent = fields[1];
        if (pid != postmaster && parent != postmaster) continue;
        ticks += fields[11] + fields[12] + fields[13] + fields[14];  // utime stime cutime cstime
    }
    closedir(proc);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Agent {
    int site = 0;
    std::string name, uri;
    std::unique_ptr<vantrel::Store> store;
    std::vector<double> recordMs, childMs;  // RecordScan; the child's open, record and close
    long polls = 0, beats = 0;
    std::string why;  // the first failure
};

vantrel::ScanRecord Scan(const Agent& agent, std::int64_t startedMs) {
    vantrel::ScanRecord scan;
    scan.site = agent.name;
    scan.startedMs = startedMs;
    scan.endedMs = vantrel::NowMs();
    scan.program = "vantrel-agent";
    scan.user = "vantrel-agent";
    scan.host = "agent-" + agent.name;
    scan.interfaces = {"192.168.1.1/24"};
    scan.seconds = static_cast<int>(SCAN / 1s);
    return scan;
}

/// The agent's loop from `start` to `end`; its first scan at `start` + `phase`.
void Run(Agent& agent, Clock::time_point start, Clock::time_point end, Clock::duration phase) {
    std::vector<vantrel::SeenDevice> devices = vantrel::bench::SiteDevices(agent.site, DEVICES);
    auto nextScan = start + phase, nextBeat = start + phase % HEARTBEAT;
    std::string problem;
    std::this_thread::sleep_until(start);
    for (int scans = 0; Clock::now() < end && agent.why.empty();) {
        if (Clock::now() >= nextScan) {
            nextScan += EVERY;
            const std::int64_t startedMs = vantrel::NowMs();
            std::this_thread::sleep_until(std::min(Clock::now() + SCAN, end));
            if (Clock::now() >= end) break;
            // A device of the 200 renamed in each scan, the rest as they were: an interval ends
            // and a row starts each time, as a LAN drifts.
            ++scans;
            devices[static_cast<std::size_t>(scans % DEVICES)].name =
                "Device " + std::to_string(scans % DEVICES) + " (" + std::to_string(scans) + ")";
            const auto child = Clock::now();
            auto own = vantrel::OpenStore(agent.uri, &problem);
            if (!own) {
                agent.why = problem;
                break;
            }
            const auto record = Clock::now();
            if (!own->RecordScan(Scan(agent, startedMs), devices, &problem)) agent.why = problem;
            agent.recordMs.push_back(Ms(record));
            own.reset();
            agent.childMs.push_back(Ms(child));
            continue;
        }
        if (Clock::now() >= nextBeat) {
            nextBeat += HEARTBEAT;
            ++agent.beats;
            if (!agent.store->Heartbeat(agent.name, "agent-" + agent.name, &problem)) {
                agent.why = problem;
            }
        }
        ++agent.polls;
        if (agent.store->TakeJob(agent.name, "agent-" + agent.name, LEASE_SECONDS, &problem)) {
            agent.why = "a job was queued: none is in this benchmark";
        } else if (!problem.empty()) {
            agent.why = problem;
        }
        agent.store->WaitForJob(agent.name, POLL_MS, &problem);
    }
}

void Print(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    };
    std::printf("%-46s p50 %7.2f  p99 %7.2f  max %7.2f ms (%zu)\n", what, at(0.5), at(0.99),
                ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
    if (seconds < 60 || seconds > 600) {
        std::fprintf(stderr, "usage: sites_agents [SECONDS: 60 to 600]\n");
        return 2;
    }
    vantrel::test::PgServer server;
    std::string why;
    // A hundred agents' connections and their children's: more than the default hundred.
    if (!server.Start(&why, "-c max_connections=200", vantrel::test::PgServer::Sync::On)) {
        std::fprintf(stderr, "sites_agents: %s\n", why.c_str());
        return 1;
    }
    const std::string database = vantrel::bench::MakeSites(server, SITES, &why);
    std::vector<Agent> agents(SITES);
    for (int s = 0; !database.empty() && why.empty() && s < SITES; ++s) {
        Agent& agent = agents[static_cast<std::size_t>(s)];
        agent.site = s;
        agent.name = "site" + std::to_string(s);
        agent.uri = server.Uri(database, "vantrel_agent_" + agent.name);
        agent.store = vantrel::OpenStore(agent.uri, &why);
        // Each site's first scan before the window: the window is the steady state of a fleet
        // already known, each agent already listening.
        if (agent.store) {
            const auto devices = vantrel::bench::SiteDevices(s, DEVICES);
            vantrel::ScanRecord first = Scan(agent, vantrel::NowMs());
            if (agent.store->RecordScan(first, devices, &why)) {
                agent.store->WaitForJob(agent.name, 0, &why);
            }
        }
    }
    const int postmaster = server.ServerPid();
    if (database.empty() || !why.empty() || postmaster <= 0) {
        std::fprintf(stderr, "sites_agents: %s\n", why.empty() ? "no server pid" : why.c_str());
        agents.clear();
        server.Stop();
        return 1;
    }
    const auto start = Clock::now() + 1s;
    const auto end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int s = 0; s < SITES; ++s) {
        threads.emplace_back(Run, std::ref(agents[static_cast<std::size_t>(s)]), start, end,
                             EVERY * s / SITES);
    }
    std::this_thread::sleep_until(start);
    const double serverBefore = ServerCpuSeconds(postmaster), ownBefore = OwnCpuSeconds();
    const auto began = Clock::now();
    for (std::thread& thread : threads) thread.join();
    const double serverCpu = ServerCpuSeconds(postmaster) - serverBefore;
    const double ownCpu = OwnCpuSeconds() - ownBefore;
    const double wall = Ms(began) / 1000;
    int code = 0;
    std::vector<double> recordMs, childMs;
    long polls = 0, beats = 0;
    for (const Agent& agent : agents) {
        if (!agent.why.empty()) {
            std::fprintf(stderr, "sites_agents: %s: %s\n", agent.name.c_str(), agent.why.c_str());
            code = 1;
        }
        recordMs.insert(recordMs.end(), agent.recordMs.begin(), agent.recordMs.end());
        childMs.insert(childMs.end(), agent.childMs.begin(), agent.childMs.end());
        polls += agent.polls;
        beats += agent.beats;
    }
    if (code == 0 && !recordMs.empty()) {
        std::printf(
            "%d agents of %d devices for %.1f s: %zu scans recorded, %ld job polls, "
            "%ld heartbeats\n",
            SITES, DEVICES, wall, recordMs.size(), polls, beats);
        std::printf("server CPU %.2f s: %.3f of one core\n", serverCpu, serverCpu / wall);
        std::printf("the agents' threads (this process) CPU %.2f s: %.3f of one core\n", ownCpu,
                    ownCpu / wall);
        Print("record a scan (RecordScan)", recordMs);
        Print("the child's store work (open, record, close)", childMs);
        // By the scan's place in its agent's window: whether the cost grows with the history.
        for (std::size_t k = 0;; ++k) {
            std::vector<double> kth;
            for (const Agent& agent : agents) {
                if (k < agent.recordMs.size()) kth.push_back(agent.recordMs[k]);
            }
            if (kth.empty()) break;
            Print(("record a scan, each agent's scan " + std::to_string(k + 2)).c_str(), kth);
        }
    }
    agents.clear();
    server.Stop();
    return code;
}
