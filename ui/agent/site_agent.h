// The site agent: a headless front end that scans its site's networks on a schedule, records
// what it finds in the shared store, and runs the jobs queued for its site with the console's
// own job code.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace vantrel {

struct SiteAgentOptions {
    std::string site, store;  // the site's name; the shared store's libpq URI
    int everySeconds = 300;   // from one scan's start to the next
    int scanSeconds = 10;     // each scan's length
    int leaseSeconds = 60;    // a running job's lease, renewed every third of it
};

/// Why the options can't run an agent, or empty.
std::string SiteAgentOptionsProblem(const SiteAgentOptions& options);

/// Runs until `stop` is set (SIGTERM, SIGINT); a scan starts as soon as it can whenever
/// `scanNow` is set (SIGUSR1), which it clears. `log` takes one line per event. Returns the
/// exit code: 0 after a clean stop, 1 when the store can't be used at all.
int RunSiteAgent(const SiteAgentOptions& options, const std::atomic<bool>& stop,
                 std::atomic<bool>& scanNow, const std::function<void(const std::string&)>& log);

}  // namespace vantrel
