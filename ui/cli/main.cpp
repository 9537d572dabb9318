// vantrel-cli: the console front end.
#include <arpa/inet.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
#include <vector>

#include "commands/mac_text.h"
#include "net/address_text.h"
#include "ui/cli/address_plan.h"
#include "ui/cli/console_commands.h"
#ifndef _WIN32
#include "ui/cli/console_doctor.h"
#endif
#include "ui/cli/console_scan.h"
#include "ui/cli/console_upload.h"
#include "ui/cli/help_formatter.h"
#include "ui/common/device_rows.h"
#include "ui/common/scan_targets.h"

namespace {

constexpr int EXIT_USAGE = 2;

/// A usage error with its message, raised after parsing.
struct UsageError {
    std::string message;
};

std::uint32_t ParseAddress(const std::string& option, const std::string& text) {
    std::uint32_t addressNet = 0;
    if (!vantrel::ParseDottedAddress(text, &addressNet)) {
        throw UsageError{option + ": not an IPv4 address: " + text};
    }
    return addressNet;
}

/// A device's address for a command: one no device can have is refused before anything is sent.
std::uint32_t ParseDeviceAddress(const std::string& option, const std::string& text) {
    const std::uint32_t addressNet = ParseAddress(option, text);
    const std::string why = vantrel::ImpossibleTargetReason(addressNet);
    if (!why.empty()) throw UsageError{option + ": " + why + "; nothing was sent"};
    return addressNet;
}

vantrel::CommandTarget ParseTarget(const std::string& mac, const std::string& ip) {
    vantrel::CommandTarget target;
    if (mac.empty() && ip.empty()) throw UsageError{"name the device with --mac or --ip"};
    if (!mac.empty()) {
        const vantrel::MacTextResult result = vantrel::ParseMacText(mac, target.mac);
        if (result != vantrel::MacTextResult::Ok) {
            throw UsageError{std::string("--mac: ") + vantrel::MacTextError(result)};
        }
        target.byMac = true;
    } else {
        target.byMac = false;
        target.addressNet = ParseDeviceAddress("--ip", ip);
    }
    return target;
}

/// The addresses of --target texts; a refused target is a usage error.
std::vector<std::uint32_t> ParseScanTargets(const std::vector<std::string>& texts) {
    std::vector<std::uint32_t> addresses;
    std::string error;
    if (!vantrel::ParseScanTargets(texts, vantrel::ReadLocalNetworks(), &addresses, &error)) {
        throw UsageError{"--target " + error};
    }
    return addresses;
}

constexpr const char* TARGET_HELP =
    "Also ask these devices by unicast, across routers: an address (10.1.2.7), a block "
    "(10.1.2.0/24, at most /16) or a range (10.1.2.10-10.1.2.60); repeatable";

/// --mac or --ip, exactly one.
void AddTargetOptions(CLI::App* command, std::string& mac, std::string& ip) {
    auto* byMac = command->add_option(
        "--mac", mac,
        "The device's MAC address (AA:BB:CC:DD:EE:FF): a broadcast on every interface");
    auto* byIp = command->add_option("--ip", ip,
                                     "The device's IPv4 address: sent to it, across routers too");
    byMac->excludes(byIp);
    byIp->excludes(byMac);
}

}  // namespace

int main(int argc, char** argv) {
    // Named here, not after argv[0]: the manual page is made from the help text.
    CLI::App app{"Vantrel: finds and manages the maker's network devices on the local networks.",
                 "vantrel-cli"};
    app.set_version_flag("--version", std::string("vantrel-cli ") + VANTREL_VERSION);
    app.set_help_all_flag("--help-all", "Print the help of every command and exit");
    app.formatter(std::make_shared<vantrel::ManualHelpFormatter>());
    app.require_subcommand(1);

    vantrel::ConsoleScanOptions scanOptions;
    CLI::App* scan = app.add_subcommand(
        "scan", "Search every local IPv4 network for devices (broadcasts on UDP 17784).");
    scan->add_option("--seconds", scanOptions.seconds, "Scan time in seconds")
        ->check(CLI::Range(0, 3600))
        ->capture_default_str();
    std::vector<std::string> scanTargets;
    auto* scanJson =
        scan->add_flag("--json", scanOptions.json, "Print the devices as one JSON array");
    auto* scanCsv = scan->add_flag("--csv", scanOptions.csv,
                                   "Print the devices as CSV (RFC 4180, UTF-8, headings first)");
    auto* scanStream = scan->add_flag(
        "--stream", scanOptions.stream,
        "Print each new device as one JSON line the moment it first answers (keys as --json)");
    scanJson->excludes(scanCsv)->excludes(scanStream);
    scanCsv->excludes(scanStream);
    scan->add_option("--target", scanTargets, TARGET_HELP);

    std::string waitMac, waitIp;
    vantrel::ConsoleWaitOptions waitOptions;
    std::vector<std::string> waitTargets;
    CLI::App* wait = app.add_subcommand(
        "wait",
        "Scan again and again until the device answers (after a reboot or an upload), then print "
        "its row; exit 1 when it hasn't answered in time.");
    wait->add_option("--mac", waitMac, "The device's MAC address (AA:BB:CC:DD:EE:FF)")
        ->excludes(wait->add_option("--ip", waitIp, "The device's IPv4 address"));
    wait->add_option("--timeout", waitOptions.timeoutSeconds, "Give up after this many seconds")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str();
    wait->add_option("--target", waitTargets, TARGET_HELP);
    wait->add_flag("--json", waitOptions.json, "Print the device as one JSON object");

    std::string mac, ip;
    std::vector<std::string> rebootMacs, rebootIps;
    CLI::App* reboot =
        app.add_subcommand("reboot", "Send one device, or several in turn, the reboot command.");
    reboot->add_option("--mac", rebootMacs,
                       "A device's MAC address (AA:BB:CC:DD:EE:FF): a broadcast on every "
                       "interface; may be given several times");
    reboot->add_option("--ip", rebootIps,
                       "A device's IPv4 address: sent to it, across routers too; may be given "
                       "several times");

    std::string newIp, mask, gateway;
    bool dhcp = false;
    CLI::App* setIp = app.add_subcommand(
        "set-ip",
        "Give a device a new address, mask and gateway, or DHCP, and wait for its answer.");
    AddTargetOptions(setIp, mac, ip);
    auto* newIpOption = setIp->add_option("--new-ip", newIp, "The device's new address");
    auto* maskOption = setIp->add_option("--mask", mask, "The device's new subnet mask");
    auto* gatewayOption = setIp->add_option("--gateway", gateway, "The device's new gateway");
    auto* dhcpOption = setIp->add_flag("--dhcp", dhcp, "The device takes its address by DHCP");
    dhcpOption->excludes(newIpOption)->excludes(maskOption)->excludes(gatewayOption);
    newIpOption->needs(maskOption);
    maskOption->needs(newIpOption);
    gatewayOption->needs(newIpOption);
    std::string planPath;
    bool planJson = false;
    auto* planOption = setIp->add_option(
        "--plan", planPath,
        "A CSV sheet of changes, one device per row: headings mac or ip, then new_ip, mask and "
        "gateway, or dhcp (yes); every row is checked before anything is sent, then the rows run "
        "one after another; at most 1 MiB");
    auto* planJsonOption =
        setIp->add_flag("--json", planJson, "With --plan: print the outcomes as one JSON array");
    planJsonOption->needs(planOption);
    for (auto* single : {newIpOption, maskOption, gatewayOption, dhcpOption}) {
        planOption->excludes(single);
    }

    std::vector<std::string> uploadIps;
    std::string firmware;
    bool uploadJson = false;
    vantrel::ConsoleUploadOptions uploadOptions;
    CLI::App* upload = app.add_subcommand(
        "upload", "Write a firmware file to a device's TFTP server, lock-step in 512-byte blocks.");
    upload
        ->add_option("--ip", uploadIps,
                     "The device's IPv4 address; given several times, the same file goes to "
                     "every device at once and a table of their results is printed")
        ->required();
    upload->add_flag("--json", uploadJson,
                     "Print each device's result as one JSON array (ip, result)");
    upload->add_option("--port", uploadOptions.portHost, "The device's TFTP port")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    upload->add_flag("--reboot-first", uploadOptions.rebootFirst,
                     "Send the device the reboot command first, then pause 300 ms");
    upload
        ->add_option("--retries", uploadOptions.retries,
                     "Send a packet again when its answer is late (after a timeout that follows "
                     "the measured round trip, 20 ms to 2 s), up to N times in a row; 0 sends "
                     "each packet once and waits 10 s")
        ->check(CLI::Range(0, 1000))
        ->capture_default_str();
    upload->add_option("FILE", firmware, "The firmware file")->required();

#ifndef _WIN32
    bool doctorJson = false;
    CLI::App* doctor = app.add_subcommand(
        "doctor",
        "Check this computer for what hides devices or breaks commands; one line per check: OK, "
        "WARN or FAIL, what was found, and the command that fixes it.");
    doctor->add_flag("--json", doctorJson,
                     "Print the checks as one JSON array (check, status, found, fix)");
#endif

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : EXIT_USAGE;
    }

    bool progressBar = isatty(STDERR_FILENO) == 1;
#ifdef _WIN32
    // A Windows console takes the bar's escape sequences only when asked to.
    DWORD mode = 0;
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    progressBar = progressBar && GetConsoleMode(console, &mode) &&
                  SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#endif
    try {
        if (scan->parsed()) {
            scanOptions.progressBar = progressBar && !scanOptions.stream;
            scanOptions.targetsNet = ParseScanTargets(scanTargets);
            return vantrel::RunConsoleScan(scanOptions, std::cout, std::cerr);
        }
        if (wait->parsed()) {
            const vantrel::CommandTarget target = ParseTarget(waitMac, waitIp);
            waitOptions.byMac = target.byMac;
            std::memcpy(waitOptions.mac, target.mac, sizeof(waitOptions.mac));
            waitOptions.addressNet = target.addressNet;
            // A device named by address is asked by unicast too, so that one behind a router
            // is found without a --target of its own.
            if (!target.byMac) waitTargets.push_back(waitIp);
            waitOptions.targetsNet = ParseScanTargets(waitTargets);
            return vantrel::RunConsoleWait(waitOptions, std::cout, std::cerr);
        }
        if (reboot->parsed()) {
            // All checked before the first command leaves.
            std::vector<vantrel::CommandTarget> targets;
            for (const std::string& each : rebootMacs) targets.push_back(ParseTarget(each, ""));
            for (const std::string& each : rebootIps) targets.push_back(ParseTarget("", each));
            if (targets.empty()) targets.push_back(ParseTarget("", ""));
            int exitCode = 0;
            for (const vantrel::CommandTarget& target : targets) {
                if (vantrel::RunConsoleReboot(target, std::cerr) != 0) exitCode = 1;
            }
            return exitCode;
        }
        if (setIp->parsed() && !planPath.empty()) {
            if (!mac.empty() || !ip.empty()) throw UsageError{"set-ip: --plan names the devices"};
            std::string text;
            const std::string unreadable = vantrel::ReadPlanFile(planPath, &text);
            if (!unreadable.empty()) {
                throw UsageError{"set-ip: --plan: can't read " + planPath + ": " + unreadable};
            }
            const vantrel::AddressPlan plan = vantrel::ParseAddressPlan(text);
            if (plan.errorLine != 0) {
                throw UsageError{"set-ip: " + planPath + ":" + std::to_string(plan.errorLine) +
                                 ": " + plan.error + "; nothing was sent"};
            }
            return vantrel::RunConsoleAddressPlan(plan.rows, planJson, progressBar, std::cout,
                                                  std::cerr);
        }
        if (setIp->parsed()) {
            if (!dhcp && newIp.empty())
                throw UsageError{"set-ip: give --new-ip and --mask, or --dhcp"};
            const vantrel::CommandTarget target = ParseTarget(mac, ip);
            vantrel::NewConfiguration configuration;
            configuration.dhcp = dhcp;
            if (!dhcp) {
                configuration.addressNet = ParseAddress("--new-ip", newIp);
                configuration.maskNet = ParseAddress("--mask", mask);
                if (!gateway.empty()) configuration.gatewayNet = ParseAddress("--gateway", gateway);
                const std::string problem = vantrel::CheckNewConfiguration(configuration);
                if (!problem.empty()) throw UsageError{"set-ip: " + problem};
            }
            return vantrel::RunConsoleSetAddress(target, configuration, progressBar, std::cerr);
        }
#ifndef _WIN32
        if (doctor->parsed()) return vantrel::RunConsoleDoctor(doctorJson, std::cout);
#endif
        if (upload->parsed()) {
            std::vector<std::uint32_t> addresses;
            for (const std::string& each : uploadIps) {
                addresses.push_back(ParseDeviceAddress("--ip", each));
                if (std::count(addresses.begin(), addresses.end(), addresses.back()) > 1) {
                    throw UsageError{"upload: --ip " + each + " given twice"};
                }
            }
            uploadOptions.addressNet = addresses.front();
            uploadOptions.filePath = vantrel::CheckedFirmwarePath(firmware);
            if (uploadOptions.filePath.empty()) {
                throw UsageError{"upload: Please enter correct file name."};
            }
            if (addresses.size() == 1 && !uploadJson) {
                return vantrel::RunConsoleUpload(uploadOptions, progressBar, std::cerr);
            }
            return vantrel::RunConsoleMultiUpload(uploadOptions, addresses, uploadJson, progressBar,
                                                  std::cout, std::cerr);
        }
    } catch (const UsageError& e) {
        // The message may quote a plan's field or a target as typed: shown, never run.
        std::cerr << "vantrel-cli: " << vantrel::DisplayCell(e.message) << '\n'
                  << "Run with --help for more information.\n";
        return EXIT_USAGE;
    }
    return EXIT_USAGE;
}
