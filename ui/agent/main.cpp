// vantrel-agent: the site agent's program. One line per event on stderr (journald's under
// systemd); SIGTERM or SIGINT stop it within a second; SIGUSR1 asks for a scan now.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <ctime>
#include <iostream>

#include "ui/agent/site_agent.h"
#include "ui/common/device_rows.h"

namespace {

// Turns the command line into checked options, installs the signal handlers and hands over to
// RunSiteAgent, whose result is the exit status. The handlers and the agent's loop share just
// these two flags. g_stop stays set once raised; the loop clears g_scanNow as it takes the
// request, so several SIGUSR1 during one scan lead to one more scan.
std::atomic<bool> g_stop{false}, g_scanNow{false};

// A handler can interrupt the program anywhere, even inside an allocation, so it only stores a
// flag; logging here could deadlock.
extern "C" void OnStop(int) { g_stop = true; }
extern "C" void OnScanNow(int) { g_scanNow = true; }

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Vantrel's site agent: scans this site's networks on a schedule, records what it finds in "
        "the shared store and runs the jobs queued for the site.",
        "vantrel-agent"};
    app.set_version_flag("--version", std::string("vantrel-agent ") + VANTREL_VERSION);
    vantrel::SiteAgentOptions options;
    app.add_option("--site", options.site, "The site this agent works for")->required();
    app.add_option("--store", options.store,
                   "The shared store: a libpq URI postgresql://..., its password in ~/.pgpass, "
                   "PGPASSFILE or a service file, never in the URI")
        ->required()
        ->envname("VANTREL_STORE");
    app.add_option("--every", options.everySeconds, "Seconds from one scan's start to the next")
        ->capture_default_str();
    app.add_option("--seconds", options.scanSeconds, "Each scan's length in seconds")
        ->capture_default_str();
    app.add_option("--lease", options.leaseSeconds,
                   "Seconds a running job is held without a sign of life; renewed every third")
        ->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version also arrive as a ParseError: exit() prints their text and returns
        // 0. Other codes become 2, which keeps 1 for an agent that could not use its store.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    // RunSiteAgent does not repeat these checks: --lease 2, below the minimum of 3, ends here
    // before the store is opened.
    if (const std::string why = vantrel::SiteAgentOptionsProblem(options); !why.empty()) {
        std::cerr << "vantrel-agent: " << why << "\nRun with --help for more information.\n";
        return 2;
    }
    // The braces zero sa_flags, so SA_RESTART is off and a signal cuts short the poll() that
    // watches a child, letting the stop flag be seen at once.
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    struct sigaction scanNow {};
    scanNow.sa_handler = OnScanNow;
    sigemptyset(&scanNow.sa_mask);
    sigaction(SIGUSR1, &scanNow, nullptr);
    // Writing to a closed pipe or socket then fails with EPIPE instead of ending the process;
    // forked children inherit this.
    signal(SIGPIPE, SIG_IGN);
    const std::string prefix = "vantrel-agent[" + options.site + "]: ";
    return vantrel::RunSiteAgent(options, g_stop, g_scanNow, [&prefix](const std::string& line) {
        std::cerr << prefix << vantrel::DisplayCell(line) << std::endl;
    });
}
