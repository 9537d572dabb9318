// vantrel-cli campaign: one firmware file to a fleet in waves, through the campaign engine.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace vantrel {

/// Adds the `campaign` subcommand to `app`; returns it and what runs it once the command line
/// is parsed (its argument: whether stderr takes a progress bar; its result: the exit code, 2
/// after a usage error it printed).
std::pair<CLI::App*, std::function<int(bool)>> AddCampaignCommand(CLI::App& app);

/// Adds `campaign` under `queue`: the devices by --mac and the options of `campaign`, checked
/// as it checks them, queued as one job for a site's agent with the file (as AddCampaignCommand).
std::pair<CLI::App*, std::function<int(bool)>> AddQueuedCampaignCommand(CLI::App& queue);

/// Runs a queued campaign (`parameters` as `queue campaign` stored them, the file fetched to
/// `firmwarePath`) as `campaign` runs: the report on `out`, the events on `err`, last the
/// summary line. Named `defaultName` unless it was queued with a name. 0 when every device is
/// done, 1 otherwise, 2 when the parameters are refused (the reason, one line, on `err`).
int RunQueuedCampaign(const std::string& parameters, const std::string& firmwarePath,
                      const std::string& defaultName, std::ostream& out, std::ostream& err);

/// The MACs of a queued campaign's parameters.
std::vector<std::string> QueuedCampaignMacs(const std::string& parameters);

}  // namespace vantrel
