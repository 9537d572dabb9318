// Reading a plan of address changes: CSV records, then rows checked as the single command is.
#include "ui/cli/address_plan.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "commands/mac_text.h"
#include "net/address_text.h"
#include "ui/common/address_sequence.h"
#include "ui/common/scan_targets.h"
#include "ui/common/text_file.h"

namespace vantrel {
namespace {

// Turns CSV text, or a device list with a first address and a step, into an AddressPlan, one row
// per device, and checks such rows against devices heard on the network. For CSV, the headings fix
// which column holds what, each row is read through that map, and repeated targets or new
// addresses are then refused. Functions here report trouble as text, an empty string meaning
// success. A refused plan carries its reason and a line number instead of rows. The network check
// comes last, since it needs finished rows, and it also writes into them.
std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The values index both COLUMN_NAMES and the where array, so a new column needs its name at the
// same position, before COLUMN_COUNT.
enum Column { TARGET_MAC, TARGET_IP, NEW_IP, MASK, GATEWAY, DHCP, COLUMN_COUNT };
constexpr const char* COLUMN_NAMES[COLUMN_COUNT] = {"mac",  "ip",      "new_ip",
                                                    "mask", "gateway", "dhcp"};

/// The column of each heading, or why the headings make no plan.
std::string ReadHeadings(const std::vector<std::string>& headings, int where[COLUMN_COUNT]) {
    // -1 marks a column the plan lacks. The caller's array arrives uninitialised, and the
    // duplicate test below reads it.
    std::fill(where, where + COLUMN_COUNT, -1);
    for (std::size_t i = 0; i < headings.size(); ++i) {
        const std::string name = Lower(headings[i]);
        const auto* found = std::find_if(COLUMN_NAMES, COLUMN_NAMES + COLUMN_COUNT,
                                         [&](const char* known) { return name == known; });
        if (found == COLUMN_NAMES + COLUMN_COUNT) {
            return "unknown heading \"" + headings[i] +
                   "\" (mac or ip, then new_ip, mask, gateway, or dhcp)";
        }
        const auto column = static_cast<std::size_t>(found - COLUMN_NAMES);
        if (where[column] >= 0) return "heading \"" + name + "\" given twice";
        where[column] = static_cast<int>(i);
    }
    // Equal truth values mean both headings or neither, so one plan names its devices in a single
    // way. TargetKey relies on this.
    if ((where[TARGET_MAC] >= 0) == (where[TARGET_IP] >= 0)) {
        return "name the devices by one heading, mac or ip";
    }
    if ((where[NEW_IP] >= 0) != (where[MASK] >= 0)) return "new_ip and mask go together";
    if (where[NEW_IP] < 0 && where[DHCP] < 0) return "give new_ip and mask, or dhcp";
    // Testing new_ip alone is enough, as the earlier check has already tied mask to it.
    if (where[GATEWAY] >= 0 && where[NEW_IP] < 0) return "gateway needs new_ip and mask";
    return "";
}

/// The row's device and configuration, or why the single command would refuse them.
std::string ReadRow(const std::vector<std::string>& fields, const int where[COLUMN_COUNT],
                    PlanRow* row) {
    // A missing column reads as an empty cell, so the checks below treat both alike. The index
    // stays in range because ParseAddressPlan compares the field count with the headings first.
    const auto field = [&](Column column) {
        return where[column] < 0 ? std::string() : fields[static_cast<std::size_t>(where[column])];
    };
    if (where[TARGET_MAC] >= 0) {
        const MacTextResult result = ParseMacText(field(TARGET_MAC), row->target.mac);
        if (result != MacTextResult::Ok) return std::string("mac: ") + MacTextError(result);
        row->target.byMac = true;
    } else {
        if (!ParseDottedAddress(field(TARGET_IP), &row->target.addressNet)) {
            return "ip: not an IPv4 address: \"" + field(TARGET_IP) + "\"";
        }
        if (const auto why = ImpossibleTargetReason(row->target.addressNet); !why.empty())
            return "ip: " + why;
        row->target.byMac = false;
    }
    const std::string dhcp = Lower(field(DHCP));
    if (dhcp != "" && dhcp != "yes" && dhcp != "no") return "dhcp: yes, no or empty";
    NewConfiguration& configuration = row->configuration;
    // An empty cell counts as no, so such a row must give a static address.
    configuration.dhcp = dhcp == "yes";
    const std::string newIp = field(NEW_IP), mask = field(MASK), gateway = field(GATEWAY);
    if (configuration.dhcp) {
        // Contradictory rows are refused rather than having their addresses ignored.
        if (!newIp.empty() || !mask.empty() || !gateway.empty()) {
            return "a row with dhcp yes takes no new_ip, mask or gateway";
        }
        return "";
    }
    // Also catches a plan with only a dhcp heading when a row says no or leaves the cell empty.
    if (newIp.empty() || mask.empty()) return "give new_ip and mask, or dhcp yes";
    if (!ParseDottedAddress(newIp, &configuration.addressNet)) {
        return "new_ip: not an IPv4 address: \"" + newIp + "\"";
    }
    if (!ParseDottedAddress(mask, &configuration.maskNet)) {
        return "mask: not an IPv4 address: \"" + mask + "\"";
    }
    // The gateway is optional: an empty cell skips parsing and leaves gatewayNet as the new row
    // had it.
    if (!gateway.empty() && !ParseDottedAddress(gateway, &configuration.gatewayNet)) {
        return "gateway: not an IPv4 address: \"" + gateway + "\"";
    }
    return CheckNewConfiguration(configuration);
}

// Keys a MAC by its six parsed bytes, so two spellings of one address collide. The two key forms
// could coincide, as bytes 31:32:33:34:35:36 equal the text "123456", but a plan holds just one
// form.
std::string TargetKey(const CommandTarget& target) {
    return target.byMac ? std::string(reinterpret_cast<const char*>(target.mac), 6)
                        : std::to_string(target.addressNet);
}

}  // namespace

std::string ReadPlanFile(const std::string& path, std::string* text) {
    return ReadCheckedTextFile(path, MAX_PLAN_FILE_BYTES, text);
}

// All or nothing: the result has either every row and no error, or an error with its line and no
// rows.
AddressPlan ParseAddressPlan(const std::string& text) {
    AddressPlan plan;
    std::vector<CsvRecord> records;
    if (!ParseCsv(text, &records, &plan.errorLine, &plan.error)) return plan;
    const auto refuse = [&plan](int line, const std::string& why) {
        // Drops the rows already accepted, so a fault in the fifth row doesn't leave four that
        // could be applied.
        plan.rows.clear();
        plan.errorLine = line;
        plan.error = why;
        return plan;
    };
    if (records.empty()) return refuse(1, "the plan is empty");
    int where[COLUMN_COUNT];
    const std::string headingProblem = ReadHeadings(records[0].fields, where);
    if (!headingProblem.empty()) return refuse(records[0].line, headingProblem);
    if (records.size() == 1) return refuse(records[0].line, "the plan has no rows");

    // Both maps lead from a key to the line that first used it, for the duplicate messages.
    std::map<std::string, int> targetLines, addressLines;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& record = records[r];
        if (record.fields.size() != records[0].fields.size()) {
            return refuse(record.line, std::to_string(record.fields.size()) + " fields, " +
                                           std::to_string(records[0].fields.size()) + " headings");
        }
        PlanRow row;
        row.line = record.line;
        const std::string problem = ReadRow(record.fields, where, &row);
        if (!problem.empty()) return refuse(record.line, problem);
        const auto [target, newTarget] = targetLines.emplace(TargetKey(row.target), record.line);
        if (!newTarget) {
            return refuse(record.line, TargetText(row.target) + " is already in line " +
                                           std::to_string(target->second));
        }
        // Rows with dhcp carry no new address, so they must not collide with one another here.
        if (!row.configuration.dhcp) {
            const auto [address, newAddress] =
                addressLines.emplace(std::to_string(row.configuration.addressNet), record.line);
            if (!newAddress) {
                return refuse(record.line,
                              "new_ip is already given in line " + std::to_string(address->second));
            }
        }
        plan.rows.push_back(row);
    }
    return plan;
}

// Row i belongs to devices[i], so the planned rows must keep the order of the request. With no
// file behind the plan, line numbers are one-based positions in the device list.
AddressPlan SequenceAddressPlan(const std::vector<CommandTarget>& devices,
                                const NewConfiguration& first, std::uint32_t step) {
    AddressSequenceRequest request;
    for (const CommandTarget& target : devices) {
        DeviceRecord device{};
        std::memcpy(device.mac, target.mac, sizeof(device.mac));
        device.deviceAddress = target.byMac ? 0 : target.addressNet;
        request.devices.push_back(device);
    }
    request.firstHost = ntohl(first.addressNet);
    request.step = step;
    request.maskHost = ntohl(first.maskNet);
    request.gatewayHost = ntohl(first.gatewayNet);
    request.useDhcp = first.dhcp;
    // Without a scan the console knows no other device: the sequence is checked against itself.
    const AddressSequencePlan sequence = PlanAddressSequence(request, request.devices);
    AddressPlan plan;
    if (!sequence.error.empty()) {
        plan.errorLine = std::max(1, static_cast<int>(sequence.errorRow));
        plan.error = sequence.error;
        return plan;
    }
    for (std::size_t i = 0; i < sequence.rows.size(); ++i) {
        PlanRow row;
        row.line = static_cast<int>(i) + 1;
        row.target = devices[i];
        // Mask, gateway and the dhcp choice are shared by the whole sequence; just the address
        // differs per row.
        row.configuration = first;
        if (!first.dhcp) row.configuration.addressNet = htonl(sequence.rows[i].newAddressHost);
        plan.rows.push_back(row);
    }
    return plan;
}

}  // namespace vantrel

namespace vantrel {

// Stops at the first conflict and returns its reason, with errorRow as the one-based position in
// rows, not the file line. It stays 0 on success. Rows after the conflict don't get their
// scannedMac.
std::string CheckPlanAgainstNetwork(std::vector<PlanRow>* rows, std::span<const DeviceRecord> heard,
                                    const std::vector<std::uint32_t>& ownNet, bool allowLinkLocal,
                                    std::size_t* errorRow) {
    *errorRow = 0;
    const auto isRowDevice = [](const PlanRow& row, const DeviceRecord& device) {
        const std::uint32_t deviceAddress = device.deviceAddress;  // the record is packed
        return row.target.byMac ? std::memcmp(device.mac, row.target.mac, 6) == 0
                                : deviceAddress == row.target.addressNet;
    };
    for (std::size_t i = 0; i < rows->size(); ++i) {
        PlanRow& row = (*rows)[i];
        for (const DeviceRecord& device : heard) {
            // Done before the dhcp test, so dhcp rows named by address get their MAC too. The
            // first match wins, and an unheard device leaves scannedMac untouched.
            if (!row.target.byMac && isRowDevice(row, device)) {
                std::memcpy(row.scannedMac, device.mac, sizeof(row.scannedMac));
                break;
            }
        }
        if (row.configuration.dhcp) continue;
        const std::uint32_t address = row.configuration.addressNet;
        std::string why =
            LocalAddressConflict(address, ownNet, allowLinkLocal, "; --allow-link-local gives it");
        if (why.empty()) {
            for (const DeviceRecord& device : heard) {
                const std::uint32_t deviceAddress = device.deviceAddress;
                // A device may keep its own address. One held by another device is refused even if
                // a different row moves that device away, so a plan swapping .5 and .6 fails when
                // both are heard.
                if (deviceAddress == address && !isRowDevice(row, device)) {
                    why = DottedAddress(address) + " is used by " +
                          (std::any_of(device.mac, device.mac + 6, [](std::uint8_t b) { return b; })
                               ? MacText(device.mac)
                               : DottedAddress(deviceAddress));
                    break;
                }
            }
        }
        if (!why.empty()) {
            *errorRow = i + 1;
            return why;
        }
    }
    return "";
}

}  // namespace vantrel
