// The console's commands of a shared store: its administration (init, add-site) and the sites
// with their agents' last signs of life.
#pragma once

#include <iosfwd>
#include <string>

#include "store/store.h"
#include "ui/cli/console_status.h"

namespace vantrel {

/// store init: schema and roles made or brought up to date. 0, or 1 with the reason on `err`.
int RunConsoleStoreInit(const std::string& where, std::ostream& err);
/// store add-site NAME: the site and its agent's login role. 2 for a name that is no site name.
int RunConsoleAddSite(const std::string& where, const std::string& name, std::ostream& err);
/// sites: each site the caller may see, its agent's role, last heartbeat and last scan.
int RunConsoleSites(const std::string& where, OutputFormat format, std::ostream& out,
                    std::ostream& err);

/// queue: `job` (site, command, target and parameters filled in) queued on the shared store,
/// with the bytes of `firmwarePath` for an upload or a campaign; its id on `out`. With `wait`, then
/// waits for its end: 0 done, 1 failed or interrupted (its message on `err`).
int RunConsoleQueue(QueuedJob job, const std::string& firmwarePath, bool wait, std::ostream& out,
                    std::ostream& err);
/// jobs: the queued jobs, newest first, of `site` or of every site the caller may see.
int RunConsoleJobs(const std::string& site, OutputFormat format, std::ostream& out,
                   std::ostream& err);

}  // namespace vantrel
