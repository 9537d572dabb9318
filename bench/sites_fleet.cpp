// The shared store at fleet size, on a PostgreSQL server of its own (Debian's programs, a Unix
// socket): 100 sites of 200 devices each recorded by their agents' roles, the inventory of all
// 20,000 as an operator, and a queued reboot's way to its agent through LISTEN/NOTIFY.
// Usage: sites_fleet   (root runs the server as Debian's postgres account)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/sites_setup.h"

namespace {

using Clock = std::chrono::steady_clock;

// Steady time does not jump when the wall clock is set, and the double keeps the fraction of a
// millisecond.
double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Takes its own copy, so sorting leaves the caller's samples in the order they were measured. It
// needs at least one sample, since front() and back() have no meaning on an empty vector. With an
// even count the median is the upper of the two middle values: of 20 samples, index 10, the 11th
// smallest.
void Print(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s min %8.2f  median %8.2f  max %8.2f ms (%zu)\n", what, ms.front(),
                ms[ms.size() / 2], ms.back(), ms.size());
}

}  // namespace

int main() {
    constexpr int SITES = 100, DEVICES = 200, ROUNDS = 5, QUEUED = 20;
    vantrel::test::PgServer server;
    std::string why;
    // An agent holds one connection: a hundred sites need more than the default hundred. Commits
    // wait for the disk, as on a real server.
    if (!server.Start(&why, "-c max_connections=200", vantrel::test::PgServer::Sync::On)) {
        std::fprintf(stderr, "sites_fleet: %s\n", why.c_str());
        return 1;
    }
    const std::string database = vantrel::bench::MakeSites(server, SITES, &why);
    // An empty name is how MakeSites reports failure. Code 1 then skips the agents' connections
    // and the operator's, so the check below them handles all three failures with one message.
    int code = database.empty() ? 1 : 0;
    std::vector<std::unique_ptr<vantrel::Store>> agents;
    for (int s = 0; code == 0 && s < SITES; ++s) {
        agents.push_back(vantrel::OpenStore(
            server.Uri(database, "vantrel_agent_site" + std::to_string(s)), &why));
        if (!agents.back()) code = 1;
    }
    auto office = code == 0 ? vantrel::OpenStore(server.Uri(database, "alice"), &why) : nullptr;
    if (code != 0 || !office) {
        std::fprintf(stderr, "sites_fleet: %s\n", why.c_str());
        server.Stop();
        return 1;
    }
    std::vector<double> firstMs, againMs;
    for (int round = 0; round < ROUNDS && code == 0; ++round) {
        for (int s = 0; s < SITES; ++s) {
            // Built before the clock starts, so only RecordScan is timed. The list depends on the
            // site and the count alone, which is why every round after the first records an
            // unchanged LAN.
            const std::vector<vantrel::SeenDevice> devices =
                vantrel::bench::SiteDevices(s, DEVICES);
            vantrel::ScanRecord scan;
            scan.site = "site" + std::to_string(s);
            scan.startedMs = vantrel::NowMs();
            scan.program = "sites_fleet";
            scan.interfaces = {"192.168.1.1/24"};
            const auto start = Clock::now();
            // Round 0 gives 100 first-scan samples and the other four rounds 400 unchanged ones.
            if (!agents[static_cast<std::size_t>(s)]->RecordScan(scan, devices, &why)) code = 1;
            (round == 0 ? firstMs : againMs).push_back(Ms(start));
        }
    }
    std::vector<double> inventoryMs;
    std::size_t listed = 0;
    for (int i = 0; i < 5 && code == 0; ++i) {
        const auto start = Clock::now();
        listed = office->Inventory(&why).size();
        inventoryMs.push_back(Ms(start));
    }
    std::vector<double> queuedMs;
    vantrel::QueuedJob job;
    job.site = "site7";
    job.command = "reboot";
    // Device 1 of site 7 as SiteDevices numbers it: the site is the third byte in hexadecimal, the
    // device's number the last two.
    job.mac = "02:56:07:00:00:01";
    job.queuedBy = "bench";
    agents[7]->WaitForJob("site7", 0, &why);  // LISTEN before the first job
    for (int i = 0; i < QUEUED && code == 0; ++i) {
        // The time covers queueing, waking and taking the job; FinishJob comes after the sample is
        // stored and is not counted.
        const auto start = Clock::now();
        if (office->QueueJob(job, {}, &why) == 0) code = 1;
        // The wait's result is not looked at: TakeJob decides whether the job arrived. A wake-up
        // that never came would show as a sample of about 5,000 ms.
        agents[7]->WaitForJob("site7", 5000, &why);
        const auto taken = agents[7]->TakeJob("site7", "bench", 60, &why);
        queuedMs.push_back(Ms(start));
        // Finishing each job before the next is queued keeps one job of this loop under way at a
        // time.
        if (!taken || !agents[7]->FinishJob(taken->id, "done", "bench", &why)) code = 1;
    }
    if (code == 0) {
        std::printf("%d sites x %d devices, %zu in the inventory\n", SITES, DEVICES, listed);
        Print("record a site's first scan (agent role)", firstMs);
        Print("record an unchanged scan (agent role)", againMs);
        Print("inventory of every site (operator)", inventoryMs);
        Print("queued reboot to its agent's hands", queuedMs);
        if (const char* cli = std::getenv("VANTREL_CLI")) {
            std::vector<double> processMs;
            // The command goes through a shell, so the URI is quoted to stay one argument whatever
            // separators it holds.
            const std::string command = std::string(cli) + " inventory --store '" +
                                        server.Uri(database, "alice") + "' >/dev/null";
            for (int i = 0; i < 5; ++i) {
                const auto start = Clock::now();
                // A failed command changes the exit code only; the results above are already
                // printed.
                if (std::system(command.c_str()) != 0) code = 1;
                processMs.push_back(Ms(start));
            }
            Print("vantrel-cli inventory, the whole process", processMs);
        }
    } else {
        std::fprintf(stderr, "sites_fleet: %s\n", why.c_str());
    }
    // The connections are closed before the server they lead to is stopped.
    agents.clear();
    office.reset();
    server.Stop();
    return code;
}
