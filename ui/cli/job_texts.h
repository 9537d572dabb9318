// A job's parameters as the console's readers show them, for a recorded job (history) and a
// queued one (jobs) alike.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vantrel {

/// " dhcp", " A mask M [gateway G]" for a set-ip, " FILE" for an upload or campaign, else "".
template <typename Job>
std::string JobParameterText(const Job& job) {
    if (job.command == "set-ip") {
        return job.dhcp ? " dhcp"
                        : " " + job.newAddress + " mask " + job.mask +
                              (job.gateway.empty() ? "" : " gateway " + job.gateway);
    }
    if ((job.command == "upload" || job.command == "campaign") && !job.firmwareName.empty()) {
        return " " + job.firmwareName;
    }
    return {};
}

/// The same as JSON members of `line`.
template <typename Job>
void AddJobParameters(const Job& job, nlohmann::json* line) {
    if (job.command == "set-ip") {
        line->update({{"dhcp", job.dhcp},
                      {"new_ip", job.newAddress},
                      {"mask", job.mask},
                      {"gateway", job.gateway}});
    }
    if (job.command == "upload" || job.command == "campaign") {
        line->update({{"firmware", job.firmwareName},
                      {"firmware_size", job.firmwareSize},
                      {"firmware_sha256", job.firmwareSha256}});
    }
}

}  // namespace vantrel
