// Console reboot and set-address: the same senders and waiter as the main window.
#include "ui/cli/console_commands.h"

#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <thread>

#include "commands/address_changer.h"
#include "commands/reboot_sender.h"
#include "net/address_text.h"
#include "platform/console_window.h"
#include "platform/socket_library.h"
#include "ui/cli/console_job_window.h"
#include "ui/cli/console_status.h"
#include "ui/common/front_end.h"

namespace vantrel {
namespace {

// The pause the main window takes before it scans again: the device needs it to take its new
// address, and a script that runs on may be about to use it.
constexpr auto SETTLE_TIME = std::chrono::seconds(2);

}  // namespace

std::string TargetText(const CommandTarget& target) {
    return target.byMac ? MacText(target.mac) : DottedAddress(target.addressNet);
}

int RunConsoleReboot(const CommandTarget& target, std::ostream& err) {
    if (StartSocketLibrary() != 0) {
        err << SOCKET_LIBRARY_ERROR << '\n';
        return 1;
    }
    RebootSender sender;
    const int sent =
        target.byMac ? sender.RebootByMac(target.mac) : sender.RebootByIp(0, target.addressNet);
    err << RebootStatusText(sent == 0, TargetText(target)) << '\n';
    CleanupSocketLibrary();
    return sent == 0 ? 0 : 1;
}

int RunConsoleSetAddress(const CommandTarget& target, const NewConfiguration& configuration,
                         bool progressBar, std::ostream& err) {
    if (StartSocketLibrary() != 0) {
        err << SOCKET_LIBRARY_ERROR << '\n';
        return 1;
    }
    auto loop = std::make_shared<ConsoleMessageLoop>();
    ConsoleStatus status(err, progressBar);
    int exitCode = 1;
    {
        // The changer goes after the window: its end waits for the waiter, which must find the
        // window gone.
        AddressChanger changer;
        const ConsoleJob job{WM_SETADDR_STARTED,     WM_SETADDR_PROGRESS,
                             WM_SETADDR_DONE,        static_cast<std::uint32_t>(SETADDR_OK),
                             STATUS_SETADDR_WAITING, STATUS_SETADDR_OK,
                             STATUS_SETADDR_ERROR};
        ConsoleJobWindow procedure(
            *loop, status, job, [&changer] { changer.FinishSetAddress(); },
            [] { std::this_thread::sleep_for(SETTLE_TIME); });
        ConsoleWindow window(&procedure, loop);
        const int started =
            target.byMac
                ? changer.SetAddressByMac(window.Handle(), target.mac, configuration.addressNet,
                                          configuration.maskNet, configuration.gatewayNet,
                                          configuration.dhcp ? 1 : 0)
                : changer.SetAddressByIp(window.Handle(), 0, target.addressNet,
                                         configuration.addressNet, configuration.maskNet,
                                         configuration.gatewayNet, configuration.dhcp ? 1 : 0);
        if (started != 0) {
            status.SetStatus(SetAddressSendErrorText(TargetText(target)));
        } else {
            exitCode = loop->Run();
        }
    }
    CleanupSocketLibrary();
    return exitCode;
}

}  // namespace vantrel
