// libFuzzer target for the console's plans of address changes, read from a CSV sheet.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "ui/cli/address_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<vantrel::CsvRecord> records;
    int errorLine = 0;
    std::string error;
    if (vantrel::ParseCsv(text, &records, &errorLine, &error)) {
        int previous = 0;
        for (const vantrel::CsvRecord& record : records) {
            // Records come in the order of their lines, and none is empty.
            if (record.line <= previous || record.fields.empty()) std::abort();
            previous = record.line;
        }
    } else if (errorLine < 1 || error.empty()) {
        std::abort();
    }

    const vantrel::AddressPlan plan = vantrel::ParseAddressPlan(text);
    if (plan.errorLine != 0) {
        // A refused plan runs nothing.
        if (!plan.rows.empty() || plan.error.empty()) std::abort();
        return 0;
    }
    if (plan.rows.empty()) std::abort();
    std::set<std::string> targets;
    std::set<std::uint32_t> addresses;
    for (const vantrel::PlanRow& row : plan.rows) {
        if (!targets.insert(vantrel::TargetText(row.target)).second) std::abort();
        if (row.configuration.dhcp) continue;
        if (!vantrel::CheckNewConfiguration(row.configuration).empty()) std::abort();
        if (!addresses.insert(row.configuration.addressNet).second) std::abort();
    }
    return 0;
}
