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
#include "ui/cli/console_status.h"
#include "ui/common/front_end.h"

namespace vantrel {
namespace {

// The pause the main window takes before it scans again: the device needs it to take its new
// address, and a script that runs on may be about to use it.
constexpr auto SETTLE_TIME = std::chrono::seconds(2);
constexpr const char* PLAN_ROW_ACKNOWLEDGED = "Set IP address command sent OK.";
constexpr const char* PLAN_SETTLING = "Waiting 2 seconds ...";

}  // namespace

int RunConsoleReboot(const CommandTarget& target, std::ostream& err) {
    if (StartSocketLibrary() != 0) {
        err << SOCKET_LIBRARY_ERROR << '\n';
        return 1;
    }
    RebootSender sender;
    const int sent = SendReboot(sender, target);
    err << RebootStatusText(sent == 0, TargetText(target)) << '\n';
    CleanupSocketLibrary();
    return sent == 0 ? 0 : 1;
}

namespace {

enum class SetAddressOutcome { Acknowledged, NoAnswer, SendError };

/// One set-address command as the window gives it, its wait on `status`; `onOk` after an
/// acknowledgement (the settle time).
SetAddressOutcome SetAddressOnce(const CommandTarget& target, const NewConfiguration& configuration,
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
        return SetAddressOutcome::SendError;
    }
    return loop->Run() == 0 ? SetAddressOutcome::Acknowledged : SetAddressOutcome::NoAnswer;
}

const char* OutcomeText(SetAddressOutcome outcome) {
    switch (outcome) {
        case SetAddressOutcome::Acknowledged:
            return "acknowledged";
        case SetAddressOutcome::NoAnswer:
            return "no answer";
        default:
            return "send error";
    }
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

}  // namespace

int RunConsoleSetAddress(const CommandTarget& target, const NewConfiguration& configuration,
                         bool progressBar, std::ostream& err) {
    if (StartSocketLibrary() != 0) {
        err << SOCKET_LIBRARY_ERROR << '\n';
        return 1;
    }
    int exitCode = 1;
    {
        ConsoleStatus status(err, progressBar);
        const ConsoleJob job{WM_SETADDR_STARTED,     WM_SETADDR_PROGRESS,
                             WM_SETADDR_DONE,        static_cast<std::uint32_t>(SETADDR_OK),
                             STATUS_SETADDR_WAITING, STATUS_SETADDR_OK,
                             STATUS_SETADDR_ERROR};
        const SetAddressOutcome outcome = SetAddressOnce(
            target, configuration, status, job, [] { std::this_thread::sleep_for(SETTLE_TIME); });
        exitCode = outcome == SetAddressOutcome::Acknowledged ? 0 : 1;
    }
    CleanupSocketLibrary();
    return exitCode;
}

int RunConsoleAddressPlan(const std::vector<PlanRow>& rows, const ConsoleOutput& output,
                          std::ostream& out, std::ostream& err,
                          std::vector<std::string>* rowResults) {
    if (StartSocketLibrary() != 0) {
        err << SOCKET_LIBRARY_ERROR << '\n';
        return 1;
    }
    std::vector<SetAddressOutcome> outcomes;
    {
        ConsoleStatus status(err, output.progressBar);
        // The device's texts, but no pause after each: the settle comes once, after the last.
        const ConsoleJob job{WM_SETADDR_STARTED,     WM_SETADDR_PROGRESS,
                             WM_SETADDR_DONE,        static_cast<std::uint32_t>(SETADDR_OK),
                             STATUS_SETADDR_WAITING, PLAN_ROW_ACKNOWLEDGED,
                             STATUS_SETADDR_ERROR};
        // One at a time: an acknowledgement need not name its device, so two outstanding
        // commands could not be told apart.
        std::vector<KnownDevice> earlier;
        for (const PlanRow& row : rows) {
            status.SetStatus(TargetText(row.target) + ": " + ConfigurationText(row.configuration));
            outcomes.push_back(
                SetAddressOnce(row.target, row.configuration, status, job, {}, earlier));
            RememberCommandedDevice(
                row.target.byMac ? row.target.mac : nullptr, row.target.addressNet,
                row.configuration.dhcp ? 0 : row.configuration.addressNet, &earlier);
        }
        if (std::count(outcomes.begin(), outcomes.end(), SetAddressOutcome::Acknowledged) > 0) {
            status.SetStatus(PLAN_SETTLING);
            std::this_thread::sleep_for(SETTLE_TIME);
        }
    }
    CleanupSocketLibrary();
    if (rowResults != nullptr) {
        for (const SetAddressOutcome outcome : outcomes) {
            rowResults->push_back(outcome == SetAddressOutcome::Acknowledged ? "ok"
                                  : outcome == SetAddressOutcome::NoAnswer   ? "no answer"
                                                                             : "error");
        }
    }

    if (output.format == OutputFormat::Json) {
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
            out << R"(, "result": ")" << OutcomeText(outcomes[i]) << "\"}";
        }
        out << "\n]\n";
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
                 OutcomeText(outcomes[i]));
        }
    }
    return std::count(outcomes.begin(), outcomes.end(), SetAddressOutcome::Acknowledged) ==
                   static_cast<std::ptrdiff_t>(rows.size())
               ? 0
               : 1;
}

}  // namespace vantrel
