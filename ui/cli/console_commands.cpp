// Console reboot and set-address: the same senders and waiter as the main window.
#include "ui/cli/console_commands.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iomanip>
#include <memory>
#include <ostream>
#include <thread>

#include "commands/address_changer.h"
#include "commands/reboot_sender.h"
#include "net/address_text.h"
#include "platform/console_window.h"
#include "platform/socket_library.h"
#include "ui/cli/address_plan.h"
#include "ui/cli/console_job_window.h"
#include "ui/cli/console_scan.h"
#include "ui/cli/console_status.h"
#include "ui/common/address_confirmation.h"
#include "ui/common/front_end.h"
#include "ui/common/scan_targets.h"

namespace vantrel {
namespace {

// The pause the main window takes before it scans again: the device needs it to take its new
// address, and a script that runs on may be about to use it.
constexpr auto SETTLE_TIME = std::chrono::seconds(2);
constexpr const char* PLAN_ROW_ACKNOWLEDGED = "Set IP address command sent OK.";
constexpr const char* PLAN_SETTLING = "Waiting 2 seconds ...";

}  // namespace

JobOutcome RunConsoleReboot(const CommandTarget& target, std::ostream& err) {
    if (StartSocketLibrary() != 0) {
        err << SOCKET_LIBRARY_ERROR << '\n';
        return {1, SOCKET_LIBRARY_ERROR};
    }
    RebootSender sender;
    const int sent = SendReboot(sender, target);
    JobOutcome outcome{sent == 0 ? 0 : 1, RebootStatusText(sent == 0, TargetText(target))};
    err << outcome.message << '\n';
    CleanupSocketLibrary();
    return outcome;
}

namespace {

/// One set-address command as the window gives it, its wait on `status`; `onOk` after an
/// acknowledgement (the settle time). Acknowledged, NoAnswer or SendError.
AddressResult SetAddressOnce(const CommandTarget& target, const NewConfiguration& configuration,
                             ConsoleStatus& status, const ConsoleJob& job,
                             std::function<void()> onOk,
                             const std::vector<KnownDevice>& known = {}) {
    auto loop = std::make_shared<ConsoleMessageLoop>();
    // The changer goes after the window: its end waits for the waiter, which must find the
    // window gone.
    AddressChanger changer;
    ConsoleJobWindow procedure(
        *loop, status, job, [&changer] { changer.FinishSetAddress(); }, std::move(onOk));
    ConsoleWindow window(&procedure, loop);
    if (StartSetAddress(changer, window.Handle(), target, configuration, known) != 0) {
        status.SetStatus(SetAddressSendErrorText(TargetText(target)));
        return AddressResult::SendError;
    }
    return loop->Run() == 0 ? AddressResult::Acknowledged : AddressResult::NoAnswer;
}

std::string ConfigurationText(const NewConfiguration& configuration) {
    if (configuration.dhcp) return "dhcp";
    std::string text =
        DottedAddress(configuration.addressNet) + " mask " + DottedAddress(configuration.maskNet);
    if (configuration.gatewayNet != 0) {
        text += " gateway " + DottedAddress(configuration.gatewayNet);
    }
    return text;
}

/// The closing scan: each acknowledged row becomes Confirmed when heard at its new address,
/// NotConfirmed when not (or when no scan could run). A device named by address may be beyond
/// a router: its new address is asked by unicast too.
void ConfirmByScan(const std::vector<PlanRow>& rows, const AddressRunOptions& options,
                   ConsoleStatus& status, std::ostream& err, std::vector<AddressResult>* results) {
    std::vector<KnownDevice> wanted;
    std::vector<std::size_t> rowOf;
    std::vector<std::uint32_t> targets = options.targetsNet;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PlanRow& row = rows[i];
        if ((*results)[i] != AddressResult::Acknowledged) continue;
        const KnownDevice device =
            ConfirmationWanted(row.target, row.scannedMac, row.configuration);
        if (!Confirmable(device)) continue;
        wanted.push_back(device);
        rowOf.push_back(i);
        if (!row.target.byMac && !row.configuration.dhcp) {
            targets.push_back(row.configuration.addressNet);
        }
    }
    if (wanted.empty()) return;
    std::vector<bool> heard;
    const bool scanned = ScanForDevices(wanted, options.scanSeconds, targets, status, err, &heard);
    for (std::size_t w = 0; w < wanted.size(); ++w) {
        (*results)[rowOf[w]] =
            scanned && heard[w] ? AddressResult::Confirmed : AddressResult::NotConfirmed;
    }
}

/// Each row's result on stderr, as a technician reads it at the end.
void TellResults(const std::vector<PlanRow>& rows, const std::vector<AddressResult>& results,
                 std::ostream& err) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (results[i] != AddressResult::Confirmed && results[i] != AddressResult::NotConfirmed) {
            continue;
        }
        err << TargetText(rows[i].target) << ": "
            << AddressResultDetail(results[i], rows[i].configuration) << '\n';
    }
}

/// Sends the rows one after another, settles once, and confirms unless told not to.
std::vector<AddressResult> RunRows(const std::vector<PlanRow>& rows,
                                   const AddressRunOptions& options, const char* okText,
                                   std::ostream& err) {
    std::vector<AddressResult> results;
    ConsoleStatus status(err, options.output.progressBar);
    // The device's texts, but no pause after each: the settle comes once, after the last.
    const ConsoleJob job{WM_SETADDR_STARTED,      WM_SETADDR_PROGRESS,
                         WM_SETADDR_DONE,         static_cast<std::uint32_t>(SETADDR_OK),
                         STATUS_SETADDR_WAITING,  okText,
                         STATUS_SETADDR_NO_ANSWER};
    // One at a time: an acknowledgement need not name its device, so two outstanding
    // commands could not be told apart.
    std::vector<KnownDevice> earlier;
    for (const PlanRow& row : rows) {
        if (rows.size() > 1) {
            status.SetStatus(TargetText(row.target) + ": " + ConfigurationText(row.configuration));
        }
        results.push_back(SetAddressOnce(row.target, row.configuration, status, job, {}, earlier));
        RememberCommandedDevice(row.target.byMac ? row.target.mac : nullptr, row.target.addressNet,
                                row.configuration.dhcp ? 0 : row.configuration.addressNet,
                                &earlier);
    }
    if (std::count(results.begin(), results.end(), AddressResult::Acknowledged) > 0) {
        if (rows.size() > 1) status.SetStatus(PLAN_SETTLING);
        // The device needs the pause to take its new address before a scan can find it.
        std::this_thread::sleep_for(SETTLE_TIME);
        if (options.verify) {
            ConfirmByScan(rows, options, status, err, &results);
            TellResults(rows, results, err);
        }
    }
    return results;
}

int ExitCode(const std::vector<AddressResult>& results) {
    return std::all_of(results.begin(), results.end(), AddressResultSucceeded) ? 0 : 1;
}

}  // namespace

int RunConsoleSetAddress(const CommandTarget& target, const NewConfiguration& configuration,
                         const AddressRunOptions& options, std::ostream& err,
                         AddressResult* result) {
    if (StartSocketLibrary() != 0) {
        err << SOCKET_LIBRARY_ERROR << '\n';
        if (result != nullptr) *result = AddressResult::SendError;
        return 1;
    }
    PlanRow row;
    row.line = 1;
    row.target = target;
    row.configuration = configuration;
    const std::vector<AddressResult> results = RunRows({row}, options, STATUS_SETADDR_OK, err);
    CleanupSocketLibrary();
    if (result != nullptr) *result = results.front();
    return ExitCode(results);
}

std::string CheckPlanOnNetwork(std::vector<PlanRow>* rows, const AddressRunOptions& options,
                               bool allowLinkLocal, std::ostream& err, std::size_t* errorRow) {
    if (StartSocketLibrary() != 0) {
        err << SOCKET_LIBRARY_ERROR << '\n';
        *errorRow = 0;
        return "no scan can check the plan";
    }
    std::vector<DeviceRecord> heard;
    bool scanned = false;
    {
        ConsoleStatus status(err, options.output.progressBar);
        std::vector<bool> unused;
        scanned = ScanForDevices({}, options.scanSeconds, options.targetsNet, status, err, &unused,
                                 &heard);
    }
    CleanupSocketLibrary();
    *errorRow = 0;
    if (!scanned) return "the scan that checks the plan failed (--no-check runs it unchecked)";
    std::vector<std::uint32_t> own;
    for (const LocalNetwork& network : ReadLocalNetworks()) own.push_back(network.addressNet);
    return CheckPlanAgainstNetwork(rows, heard, own, allowLinkLocal, errorRow);
}

int RunConsoleAddressPlan(const std::vector<PlanRow>& rows, const AddressRunOptions& options,
                          std::ostream& out, std::ostream& err,
                          std::vector<AddressResult>* rowResults) {
    if (StartSocketLibrary() != 0) {
        err << SOCKET_LIBRARY_ERROR << '\n';
        return 1;
    }
    const std::vector<AddressResult> results = RunRows(rows, options, PLAN_ROW_ACKNOWLEDGED, err);
    CleanupSocketLibrary();
    if (rowResults != nullptr) *rowResults = results;

    const OutputFormat format = options.output.format;
    if (format == OutputFormat::Json) {
        out << '[';
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const NewConfiguration& c = rows[i].configuration;
            out << (i == 0 ? "\n" : ",\n") << R"(  {"line": )" << rows[i].line << R"(, "target": ")"
                << TargetText(rows[i].target) << R"(", "dhcp": )" << (c.dhcp ? "true" : "false");
            if (!c.dhcp) {
                out << R"(, "new_ip": ")" << DottedAddress(c.addressNet) << R"(", "mask": ")"
                    << DottedAddress(c.maskNet) << R"(", "gateway": ")"
                    << (c.gatewayNet == 0 ? "" : DottedAddress(c.gatewayNet)) << '"';
            }
            out << R"(, "result": ")" << AddressResultText(results[i]) << "\"}";
        }
        out << "\n]\n";
    } else if (format == OutputFormat::Csv) {
        // Only addresses, MAC texts and fixed words: no field needs quoting.
        out << "line,target,dhcp,new_ip,mask,gateway,result\r\n";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const NewConfiguration& c = rows[i].configuration;
            out << rows[i].line << ',' << TargetText(rows[i].target) << ','
                << (c.dhcp ? "yes" : "no") << ',';
            if (!c.dhcp) {
                out << DottedAddress(c.addressNet) << ',' << DottedAddress(c.maskNet) << ','
                    << (c.gatewayNet == 0 ? "" : DottedAddress(c.gatewayNet));
            } else {
                out << ",,";
            }
            out << ',' << AddressResultText(results[i]) << "\r\n";
        }
    } else {
        std::size_t targetWidth = 6, configurationWidth = 17;
        for (const PlanRow& row : rows) {
            targetWidth = std::max(targetWidth, TargetText(row.target).size());
            configurationWidth =
                std::max(configurationWidth, ConfigurationText(row.configuration).size());
        }
        const auto line = [&](const std::string& a, const std::string& b, const std::string& c) {
            out << std::left << std::setw(static_cast<int>(targetWidth)) << a << "  "
                << std::setw(static_cast<int>(configurationWidth)) << b << "  " << c << '\n';
        };
        line("TARGET", "NEW CONFIGURATION", "RESULT");
        for (std::size_t i = 0; i < rows.size(); ++i) {
            line(TargetText(rows[i].target), ConfigurationText(rows[i].configuration),
                 AddressResultDetail(results[i], rows[i].configuration));
        }
    }
    return ExitCode(results);
}

}  // namespace vantrel
