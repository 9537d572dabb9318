// The shared store's console commands: the administrator's init and add-site, everyone's sites.
#include "ui/cli/console_sites.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "store/store.h"
#include "ui/cli/console_store.h"
#include "ui/common/device_rows.h"
#include "ui/common/row_export.h"

namespace vantrel {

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
    if (!problem.empty()) {
        err << "sites: " << DisplayCell(problem) << '\n';
        return 1;
    }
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
    PrintRecordCells(std::move(cells), format, out);
    return 0;
}

}  // namespace vantrel
