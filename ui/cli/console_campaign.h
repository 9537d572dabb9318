// vantrel-cli campaign: one firmware file to a fleet in waves, through the campaign engine.
#pragma once

#include <functional>
#include <utility>

namespace CLI {
class App;
}

namespace vantrel {

/// Adds the `campaign` subcommand to `app`; returns it and what runs it once the command line
/// is parsed (its argument: whether stderr takes a progress bar; its result: the exit code, 2
/// after a usage error it printed).
std::pair<CLI::App*, std::function<int(bool)>> AddCampaignCommand(CLI::App& app);

}  // namespace vantrel
