// vantrel-cli: the console front end.
#include <arpa/inet.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <vector>

#include "commands/mac_text.h"
#include "net/address_text.h"
#include "platform/console_terminal.h"
#include "ui/cli/address_plan.h"
#include "ui/cli/console_campaign.h"
#include "ui/cli/console_commands.h"
#ifndef _WIN32
#include "ui/cli/console_doctor.h"
#endif
#include "ui/cli/console_scan.h"
#include "ui/cli/console_sites.h"
#include "ui/cli/console_store.h"
#include "ui/cli/console_upload.h"
#include "ui/cli/help_formatter.h"
#include "ui/common/device_rows.h"
#include "ui/common/list_comparison.h"
#include "ui/common/scan_targets.h"
#include "ui/common/text_file.h"

namespace {

// Kept apart from 1, which reboot returns when a command failed. Both a line the parser refuses
// and a UsageError thrown later end in 2, so a script can tell a mistyped command from a device
// that didn't take it.
constexpr int EXIT_USAGE = 2;

/// A usage error with its message, raised after parsing.
struct UsageError {
    // Holds neither the program's name nor a line end: main prints "vantrel-cli: " before it and
    // the pointer to --help after it. It starts with the option or command at fault, so that the
    // user finds what to correct.
    std::string message;
};

// `option` serves the error text alone: "--mask" with "abc" gives "--mask: not an IPv4 address:
// abc". Whether the address makes sense as a device, mask or gateway is left to the callers, which
// is why masks and gateways go through here and not through ParseDeviceAddress.
std::uint32_t ParseAddress(const std::string& option, const std::string& text) {
    std::uint32_t addressNet = 0;
    if (!vantrel::ParseDottedAddress(text, &addressNet)) {
        throw UsageError{option + ": not an IPv4 address: " + text};
    }
    return addressNet;
}

/// A device's address for a command: one no device can have is refused before anything is sent.
std::uint32_t ParseDeviceAddress(const std::string& option, const std::string& text) {
    // Syntax first, then meaning: ImpossibleTargetReason needs the parsed number and answers with
    // an empty text when the address is possible. The message promises that nothing was sent, so a
    // caller has to parse all its devices before it sends to the first one.
    const std::uint32_t addressNet = ParseAddress(option, text);
    const std::string why = vantrel::ImpossibleTargetReason(addressNet);
    if (!why.empty()) throw UsageError{option + ": " + why + "; nothing was sent"};
    return addressNet;
}

// Turns the two option texts into one target, an empty text meaning the option wasn't given. A MAC
// is looked at first, and `ip` is then ignored; the commands that offer both options make them
// exclude each other in the parser, so no address the user typed is lost that way.
vantrel::CommandTarget ParseTarget(const std::string& mac, const std::string& ip) {
    vantrel::CommandTarget target;
    // The parser lets a command line without either option pass, so this is where a missing device
    // is refused. AddReboot passes two empty texts on purpose to get this same message.
    if (mac.empty() && ip.empty()) throw UsageError{"name the device with --mac or --ip"};
    if (!mac.empty()) {
        // The bytes go straight into target.mac, and the result says whether they count. On
        // anything but Ok the half-built target is dropped with the exception, so no caller sees
        // it.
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

/// The same device named twice in one command (in any notation) would be sent it twice.
void RefuseRepeatedTargets(const std::string& command,
                           const std::vector<vantrel::CommandTarget>& targets) {
    // Each target is compared with those before it, the range from begin() up to but not including
    // `each`, so it can't match itself and the first one has nothing to match. With A, B, A the
    // third finds the first and is the one named. Targets are equal only when both are named the
    // same way: by MAC the bytes are compared, by address the number.
    for (auto each = targets.begin(); each != targets.end(); ++each) {
        const auto same = [&](const vantrel::CommandTarget& other) {
            return other.byMac == each->byMac &&
                   (each->byMac ? std::memcmp(other.mac, each->mac, sizeof(other.mac)) == 0
                                : other.addressNet == each->addressNet);
        };
        if (std::any_of(targets.begin(), each, same)) {
            throw UsageError{command + ": " + vantrel::TargetText(*each) +
                             " is named twice; nothing was sent"};
        }
    }
}

/// The addresses of the texts of `option` (--target); a refused one is a usage error that names
/// the option.
std::vector<std::uint32_t> ParseScanTargets(const std::vector<std::string>& texts,
                                            const std::string& option = "--target") {
    // The local networks are read afresh on each call and handed to the parser of the texts along
    // with them. `error` is filled for a refusal and gets the option's name in front, which is why
    // AddWait can pass its --ip through here and have the message speak of --ip.
    std::vector<std::uint32_t> addresses;
    std::string error;
    if (!vantrel::ParseScanTargets(texts, vantrel::ReadLocalNetworks(), &addresses, &error)) {
        throw UsageError{option + " " + error};
    }
    return addresses;
}

// One text for scan, wait and set-ip, which all hand their --target values to ParseScanTargets. A
// form added there or taken away has to be changed here too.
constexpr const char* TARGET_HELP =
    "Also ask these devices by unicast, across routers: an address (10.1.2.7), a block "
    "(10.1.2.0/24, at most /16) or a range (10.1.2.10-10.1.2.60); repeatable";

/// --mac (several with a sequence) or --ip.
void AddTargetOptions(CLI::App* command, std::vector<std::string>& macs, std::string& ip) {
    // CLI11 keeps references to `macs` and `ip` and writes to them while parsing, so both must
    // live until then; the callers pass fields of their shared Inputs. How many MACs are allowed
    // is each caller's own check: set-ip takes several as a sequence, queue refuses more than one.
    auto* byMac = command->add_option(
        "--mac", macs,
        "The device's MAC address (AA:BB:CC:DD:EE:FF): a broadcast on every interface; several "
        "devices with --first-ip or --dhcp");
    auto* byIp = command->add_option("--ip", ip,
                                     "The device's IPv4 address: sent to it, across routers too");
    // With the two excluding each other, ParseTarget gets at most one kind of name. Neither option
    // is required here, as set-ip may name its devices in a --plan sheet instead.
    byMac->excludes(byIp);
    byIp->excludes(byMac);
}

/// A subcommand's work once the command line is parsed; `progressBar` says whether stderr can
/// take the bar. Returns the exit code; a UsageError for what parsing alone can't refuse.
using Action = std::function<int(bool progressBar)>;

// Ties a command registered with the parser to the work main starts once that command was parsed.
// `command` is owned by the CLI::App; `run` owns the command's inputs through the shared pointer
// it captures, so a Subcommand has to outlive the parsing that fills them.
struct Subcommand {
    CLI::App* command;
    Action run;
};

/// A flag that picks the command's output format.
CLI::Option* AddFormatFlag(CLI::App* command, const std::string& name, vantrel::OutputFormat format,
                           vantrel::ConsoleOutput& output, const std::string& help) {
    // Given twice, the last counts, as with the other flags.
    return command
        ->add_flag_callback(
            name, [&output, format] { output.format = format; }, help)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

/// scan --compare: the list refused whole, before the scan, when it is no device list.
std::vector<vantrel::EarlierDevice> ReadEarlierListFile(const std::string& path) {
    // Two steps can refuse the file, reading it (missing, too large) and understanding it, and
    // each becomes a UsageError with the path in it. The reader reports by its return value, empty
    // for success, while ReadEarlierList returns false and fills `error`.
    std::string text;
    // A regular file, read at once: the tool's own export of a full scan fits.
    const std::string unreadable =
        vantrel::ReadCheckedTextFile(path, vantrel::MAX_EARLIER_LIST_BYTES, &text);
    if (!unreadable.empty())
        throw UsageError{"scan: --compare: can't read " + path + ": " + unreadable};
    std::vector<vantrel::EarlierDevice> earlier;
    std::string error;
    if (!vantrel::ReadEarlierList(text, &earlier, &error)) {
        throw UsageError{"scan: --compare: " + path + ": " + error};
    }
    return earlier;
}

// The pattern of the Add functions: options are registered now and bound to fields of a shared
// Inputs, and the returned function uses those fields after parsing. What the parser can't judge,
// such as targets and the list to compare with, is checked in that function before the scan
// starts.
Subcommand AddScan(CLI::App& app) {
    struct Inputs {
        vantrel::ConsoleScanOptions options;
        std::vector<std::string> targets;
        std::string comparePath;
        std::vector<vantrel::EarlierDevice> earlier;
    };
    // On the heap because the parser's references must outlive this function. The action captures
    // the pointer, so the fields CLI11 writes and the fields the action reads are the same ones,
    // however often the std::function is copied.
    auto in = std::make_shared<Inputs>();
    CLI::App* scan = app.add_subcommand(
        "scan", "Search every local IPv4 network for devices (broadcasts on UDP 17784).");
    // capture_default_str takes the field's present value for the help, so the default lives in
    // the options struct alone. The range includes both ends: 0 is accepted, 3601 is a parse
    // error.
    scan->add_option("--seconds", in->options.seconds, "Scan time in seconds")
        ->check(CLI::Range(0, 3600))
        ->capture_default_str();
    // A reference into the shared Inputs, not to a local: the format flags' callbacks keep it and
    // write through it during parsing, after this function has returned.
    vantrel::ConsoleOutput& output = in->options.output;
    auto* json = AddFormatFlag(scan, "--json", vantrel::OutputFormat::Json, output,
                               "Print the devices as one JSON array");
    auto* csv = AddFormatFlag(scan, "--csv", vantrel::OutputFormat::Csv, output,
                              "Print the devices as CSV (RFC 4180, UTF-8, headings first)");
    auto* stream = AddFormatFlag(
        scan, "--stream", vantrel::OutputFormat::JsonLines, output,
        "Print each new device as one JSON line the moment it first answers (keys as --json)");
    // Three flags make three pairs, and each pair is excluded: json with csv, json with stream,
    // csv with stream. A further format needs a pair with each of these; otherwise two formats
    // could be given together and the later callback would decide silently.
    json->excludes(csv)->excludes(stream);
    csv->excludes(stream);
    scan->add_option("--target", in->targets, TARGET_HELP);
    scan->add_option(
        "--compare", in->comparePath,
        "A list written earlier by --csv, --json or --stream, or exported from the "
        "window: a first column Change (\"change\" in JSON) says new, changed or "
        "missing (empty in the table, \"same\" elsewhere when nothing changed; the "
        "Note says what changed); the devices that did not answer follow at the end "
        "with their old values; at most 128 MiB. \"last\": the last remembered scan that "
        "searched these networks and heard a device; \"scan:ID\": the remembered scan of that "
        "number (journal shows it)");
    // Whatever can throw a UsageError comes before RunConsoleScan, so a wrong target or list ends
    // the command before a broadcast leaves.
    return {scan, [in](bool progressBar) {
                // --stream prints its lines while the scan is still running, so the bar is left
                // out there even when stderr could take it.
                in->options.output.progressBar =
                    progressBar && in->options.output.format != vantrel::OutputFormat::JsonLines;
                // Comes before the comparison, because LastScanDevices takes these targets to find
                // an earlier scan of the same networks.
                in->options.targetsNet = ParseScanTargets(in->targets);
                // These two forms are taken before the text is treated as a path. A file that
                // happens to be called "last" can still be read as "./last", which matches neither
                // form.
                if (in->comparePath == "last" || in->comparePath.starts_with("scan:")) {
                    // 0 stands for "last" in the call to LastScanDevices. That is why a typed
                    // scan:0 has to be refused below: it would otherwise quietly mean the last
                    // scan.
                    std::int64_t scanId = 0;
                    if (in->comparePath != "last") {
                        // 5 is the length of "scan:", so "scan:42" leaves "42". The string is
                        // named because from_chars works on pointers into it, and `end` is
                        // compared with them afterwards.
                        const std::string digits = in->comparePath.substr(5);
                        const auto [end, error] =
                            std::from_chars(digits.data(), digits.data() + digits.size(), scanId);
                        // Each part catches a different mistake: "scan:" and "scan:x" or a number
                        // too large for 64 bits set `error`; "scan:12x" parses 12 but stops before
                        // the end; "scan:-3" parses whole and is refused as not positive.
                        if (error != std::errc() || end != digits.data() + digits.size() ||
                            scanId <= 0) {
                            throw UsageError{
                                "scan: --compare " + in->comparePath +
                                ": scan:ID takes a scan's number, as journal shows it"};
                        }
                    }
                    in->earlier =
                        vantrel::LastScanDevices(in->options.targetsNet, scanId, std::cerr);
                    // Points into Inputs, which the action keeps alive for the whole scan. It is
                    // set even when the list is empty, so "compare with nothing found" stays
                    // different from "no comparison asked for", where the pointer isn't touched.
                    in->options.compareWith = &in->earlier;
                } else if (!in->comparePath.empty()) {
                    in->earlier = ReadEarlierListFile(in->comparePath);
                    in->options.compareWith = &in->earlier;
                }
                // Read before the scan runs, as the record is written by onScanned when the scan
                // has its devices; taken there, the time would be the scan's end and not its
                // start.
                const std::int64_t startedMs = vantrel::NowMs();
                // Copies, not `in`: the inputs hold this function, and would then hold themselves.
                in->options.onScanned = [seconds = in->options.seconds,
                                         targetsNet = in->options.targetsNet,
                                         startedMs](const vantrel::DeviceTable& devices) {
                    vantrel::RecordConsoleScan(startedMs, seconds, targetsNet, devices, std::cerr);
                };
                // Rows go to stdout and messages to stderr, here as in the other commands, so that
                // a redirected JSON or CSV list holds nothing but data.
                return vantrel::RunConsoleScan(in->options, std::cout, std::cerr);
            }};
}

// Takes one device by MAC or address, checks it with the same ParseTarget as the commands that
// send, and hands the scan loop the parts it needs. Its --json prints one object and not an array,
// as there is one device at most.
Subcommand AddWait(CLI::App& app) {
    struct Inputs {
        std::string mac, ip;
        vantrel::ConsoleWaitOptions options;
        std::vector<std::string> targets;
    };
    auto in = std::make_shared<Inputs>();
    CLI::App* wait = app.add_subcommand(
        "wait",
        "Scan again and again until the device answers (after a reboot or an upload), then print "
        "its row; exit 1 when it hasn't answered in time.");
    // The inner call registers --ip and returns it, so that both options and their exclusion fit
    // in one chain. Excluding is mutual in CLI11; saying it once is enough.
    wait->add_option("--mac", in->mac, "The device's MAC address (AA:BB:CC:DD:EE:FF)")
        ->excludes(wait->add_option("--ip", in->ip, "The device's IPv4 address"));
    wait->add_option("--timeout", in->options.timeoutSeconds, "Give up after this many seconds")
        ->check(CLI::Range(1, 86400))
        ->capture_default_str();
    wait->add_option("--target", in->targets, TARGET_HELP);
    AddFormatFlag(wait, "--json", vantrel::OutputFormat::Json, in->options.output,
                  "Print the device as one JSON object");
    return {wait, [in](bool) {
                const vantrel::CommandTarget target = ParseTarget(in->mac, in->ip);
                in->options.byMac = target.byMac;
                std::memcpy(in->options.mac, target.mac, sizeof(in->options.mac));
                in->options.addressNet = target.addressNet;
                in->options.targetsNet = ParseScanTargets(in->targets);
                // A device named by address is asked by unicast too, so that one behind a
                // router is found without a --target of its own.
                if (!target.byMac) {
                    // The address takes the same way as a --target value, so a refusal for
                    // scanning applies to it too and names --ip. One address goes in, and a
                    // refusal throws, so front() is the address itself.
                    const std::uint32_t ip = ParseScanTargets({in->ip}, "--ip").front();
                    std::vector<std::uint32_t>& asked = in->options.targetsNet;
                    if (std::find(asked.begin(), asked.end(), ip) == asked.end()) {
                        asked.push_back(ip);
                    }
                }
                return vantrel::RunConsoleWait(in->options, std::cout, std::cerr);
            }};
}

// Accepts MACs and addresses mixed in one command, unlike set-ip, and sends one after another.
// Parsing the whole list and sending are two separate loops, so that a typing error in the last
// device stops the first from being rebooted as well.
Subcommand AddReboot(CLI::App& app) {
    struct Inputs {
        std::vector<std::string> macs, ips;
    };
    auto in = std::make_shared<Inputs>();
    CLI::App* reboot =
        app.add_subcommand("reboot", "Send one device, or several in turn, the reboot command.");
    reboot->add_option("--mac", in->macs,
                       "A device's MAC address (AA:BB:CC:DD:EE:FF): a broadcast on every "
                       "interface; may be given several times");
    reboot->add_option("--ip", in->ips,
                       "A device's IPv4 address: sent to it, across routers too; may be given "
                       "several times");
    return {reboot, [in](bool) {
                // All checked before the first command leaves.
                std::vector<vantrel::CommandTarget> targets;
                // The MACs go first and the addresses after them, each in the order typed. "--ip X
                // --mac Y" therefore reboots Y before X.
                for (const std::string& each : in->macs) targets.push_back(ParseTarget(each, ""));
                for (const std::string& each : in->ips) targets.push_back(ParseTarget("", each));
                // With no device at all this call throws ParseTarget's own "name the device"
                // error, so nothing is pushed. Without it the loop below would do nothing and the
                // command would exit 0.
                if (targets.empty()) targets.push_back(ParseTarget("", ""));
                RefuseRepeatedTargets("reboot", targets);
                // A failure doesn't stop the rest: with three devices of which the second fails,
                // the third is still sent its command and the exit code is 1. The code says that
                // at least one failed, not which one or how many.
                int exitCode = 0;
                for (const vantrel::CommandTarget& target : targets) {
                    if (vantrel::RecordedReboot(target, std::cerr).exitCode != 0) exitCode = 1;
                }
                return exitCode;
            }};
}

/// How set-ip checks and confirms, as its options say.
struct SetIpChecks {
    // Handed on to the runs as it is: scan time, extra targets, whether to verify, and the output.
    // The action fills the parts that aren't bound to an option directly.
    vantrel::AddressRunOptions run;
    bool check = true;  // plans and sequences: a scan first (off: --no-check)
    bool allowLinkLocal = false;
};

/// The plan against the network as a scan finds it, unless the author said --no-check;
/// `where(index)` names a refused row.
void CheckOnNetwork(std::vector<vantrel::PlanRow>* rows, const SetIpChecks& checks,
                    const std::function<std::string(std::size_t)>& where) {
    // Said aloud, so that a log shows the check was skipped. It goes to stderr and leaves a JSON
    // or CSV result on stdout intact.
    if (!checks.check) {
        std::cerr << "Not checked against the network (--no-check).\n";
        return;
    }
    // Rows are counted from 1 here, and 0 means that the problem belongs to no row, such as one
    // with the check as a whole. `where` may be called only for a nonzero row, since the callers
    // index with row - 1.
    std::size_t errorRow = 0;
    const std::string problem =
        vantrel::CheckPlanOnNetwork(rows, checks.run, checks.allowLinkLocal, std::cerr, &errorRow);
    if (problem.empty()) return;
    throw UsageError{"set-ip: " + (errorRow == 0 ? std::string() : where(errorRow)) + problem +
                     "; nothing was sent"};
}

/// set-ip with several devices: the sequence checked whole before the first command leaves, then
/// run as a plan.
int RunSequence(const std::vector<std::string>& macs, const std::string& firstIp,
                std::uint32_t step, vantrel::NewConfiguration configuration,
                const SetIpChecks& checks) {
    std::vector<vantrel::CommandTarget> devices;
    for (const std::string& mac : macs) devices.push_back(ParseTarget(mac, ""));
    // `configuration` is a copy and arrives with mask and gateway already set; the first address
    // is added here, from which the plan derives the rest. With --dhcp there is no --first-ip, as
    // the parser excludes the pair, and parsing its empty text would throw.
    if (!configuration.dhcp) configuration.addressNet = ParseAddress("--first-ip", firstIp);
    vantrel::AddressPlan plan = vantrel::SequenceAddressPlan(devices, configuration, step);
    // A nonzero errorLine marks a refused plan. Its number isn't shown, as the user typed no sheet
    // whose lines could be counted; RunPlan does show it.
    if (plan.errorLine != 0) throw UsageError{"set-ip: " + plan.error + "; nothing was sent"};
    // Called during CheckOnNetwork alone, so capturing `plan` by reference is sound. Row 2 of a
    // sequence reads "row 2 (its MAC): ", taken from rows[1].
    CheckOnNetwork(&plan.rows, checks, [&](std::size_t row) {
        return "row " + std::to_string(row) + " (" +
               vantrel::TargetText(plan.rows[row - 1].target) + "): ";
    });
    return vantrel::RecordedAddressPlan(plan.rows, checks.run, std::cout, std::cerr);
}

/// set-ip --plan: every row checked before the first command leaves.
int RunPlan(const std::string& planPath, const SetIpChecks& checks) {
    // Three gates before anything is sent: the file can be read, its rows make sense by
    // themselves, and they fit the network as scanned. Each ends in a UsageError, and the run
    // itself starts at the last line.
    std::string text;
    const std::string unreadable = vantrel::ReadPlanFile(planPath, &text);
    if (!unreadable.empty()) {
        throw UsageError{"set-ip: --plan: can't read " + planPath + ": " + unreadable};
    }
    vantrel::AddressPlan plan = vantrel::ParseAddressPlan(text);
    // The path and line are written as "sheet.csv:3: ", the form editors and terminals know from
    // compilers, so the user can go straight to the row.
    if (plan.errorLine != 0) {
        throw UsageError{"set-ip: " + planPath + ":" + std::to_string(plan.errorLine) + ": " +
                         plan.error + "; nothing was sent"};
    }
    // `row` is a place in plan.rows, counted from 1, but the user needs the place in the sheet,
    // which the headings shift. The row's own `line` is therefore printed, and not `row`.
    CheckOnNetwork(&plan.rows, checks, [&](std::size_t row) {
        return planPath + ":" + std::to_string(plan.rows[row - 1].line) + ": ";
    });
    return vantrel::RecordedAddressPlan(plan.rows, checks.run, std::cout, std::cerr);
}

// One command with three forms: a single device (--new-ip or --dhcp), a sequence (several --mac,
// or --first-ip) and a sheet (--plan). The parser excludes the options that can't go together;
// what depends on how many MACs were given is decided in the action, which then picks the form.
Subcommand AddSetIp(CLI::App& app) {
    struct Inputs {
        std::vector<std::string> macs;
        std::string ip, newIp, firstIp, mask, gateway, planPath;
        std::uint32_t step = 1;
        bool dhcp = false, noVerify = false, noCheck = false;
        std::vector<std::string> targets;
        SetIpChecks checks;
    };
    auto in = std::make_shared<Inputs>();
    CLI::App* setIp = app.add_subcommand(
        "set-ip",
        "Give a device (or several, in sequence) a new address, mask and gateway, or DHCP, wait "
        "for its answer, then scan until it answers at its new address (\"confirmed\"; \"not "
        "confirmed\" fails).");
    AddTargetOptions(setIp, in->macs, in->ip);
    auto* newIp = setIp->add_option("--new-ip", in->newIp, "The device's new address");
    auto* mask = setIp->add_option("--mask", in->mask, "The device's new subnet mask");
    auto* gateway = setIp->add_option("--gateway", in->gateway, "The device's new gateway");
    auto* dhcp = setIp->add_flag("--dhcp", in->dhcp, "The device takes its address by DHCP");
    auto* firstIp = setIp->add_option(
        "--first-ip", in->firstIp,
        "With several --mac: the first device's new address; each next device takes the address "
        "--step after the one before, with the same --mask and --gateway. The whole sequence is "
        "checked before anything is sent (an address twice, the subnet's network or broadcast "
        "address, a gateway outside it, a sequence running past it), then against a scan (see "
        "--no-check), then run as --plan runs");
    setIp->add_option("--step", in->step, "With --first-ip: from one device's address to the next")
        ->check(CLI::Range(1, 65536))
        ->capture_default_str()
        ->needs(firstIp);
    // With DHCP the device is told no address, mask or gateway, so giving one beside it is refused
    // as a contradiction. --mac and --step aren't listed: several devices may be set to DHCP
    // together, and --step needs --first-ip, which is excluded here.
    dhcp->excludes(newIp)->excludes(mask)->excludes(gateway)->excludes(firstIp);
    firstIp->excludes(newIp)->needs(mask);
    newIp->needs(mask);
    auto* plan = setIp->add_option(
        "--plan", in->planPath,
        "A CSV sheet of changes, one device per row: headings mac or ip, then new_ip, mask and "
        "gateway, or dhcp (yes); every row is checked before anything is sent, then the rows run "
        "one after another; at most 1 MiB");
    setIp->add_flag("--no-verify", in->noVerify,
                    "Skip the closing scan: an acknowledged change reads \"acknowledged\"");
    setIp->add_flag("--no-check", in->noCheck,
                    "With --plan or a sequence: skip the scan before sending that refuses an "
                    "address another device answers with or this computer's own");
    setIp->add_flag("--allow-link-local", in->checks.allowLinkLocal,
                    "Allow a new address in 169.254.0.0/16");
    setIp
        ->add_option("--seconds", in->checks.run.scanSeconds,
                     "The longest the scans before and after the commands take")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    setIp->add_option("--target", in->targets, TARGET_HELP);
    vantrel::ConsoleOutput& output = in->checks.run.output;
    auto* json = AddFormatFlag(setIp, "--json", vantrel::OutputFormat::Json, output,
                               "With --plan or several devices: print the results as one JSON "
                               "array (result: confirmed, not confirmed, acknowledged, no "
                               "answer or send error)");
    auto* csv = AddFormatFlag(setIp, "--csv", vantrel::OutputFormat::Csv, output,
                              "With --plan or several devices: print the results as CSV");
    json->excludes(csv);
    // The sheet holds these values row by row. --mac and --ip aren't in the list; the action
    // refuses them with a message that says why.
    for (auto* single : {newIp, mask, gateway, dhcp, firstIp}) plan->excludes(single);
    // The order of the tests matters: the sheet is dealt with first and returns, then the form is
    // settled, and only then are texts turned into addresses. Each test may rely on those above
    // it.
    return {setIp, [in](bool progressBar) {
                SetIpChecks& checks = in->checks;
                checks.run.output.progressBar = progressBar;
                // The options are worded as what to skip, the checks as what to do, hence the two
                // negations. Neither option given means both the scan before and the one after
                // take place.
                checks.run.verify = !in->noVerify;
                checks.check = !in->noCheck;
                checks.run.targetsNet = ParseScanTargets(in->targets);
                if (!in->planPath.empty()) {
                    if (!in->macs.empty() || !in->ip.empty()) {
                        throw UsageError{"set-ip: --plan names the devices"};
                    }
                    return RunPlan(in->planPath, checks);
                }
                // A single --mac with --first-ip counts as a sequence of one; two --mac with
                // --dhcp are a sequence without a first address. One --mac with --new-ip is the
                // single form.
                const bool sequence = !in->firstIp.empty() || in->macs.size() > 1;
                // Reached when the line names a device but no change for it. The hint depends on
                // the form, since --new-ip would be wrong advice for several devices.
                if (!in->dhcp && in->newIp.empty() && in->firstIp.empty()) {
                    throw UsageError{sequence ? "set-ip: give --first-ip and --mask, or --dhcp"
                                              : "set-ip: give --new-ip and --mask, or --dhcp"};
                }
                // "--mac A --mac B --new-ip X" would give two devices one address. The parser
                // can't see this, as --new-ip is fine with one MAC. --ip is refused too, because a
                // sequence finds its devices by MAC alone.
                if (sequence && (!in->newIp.empty() || !in->ip.empty())) {
                    throw UsageError{
                        "set-ip: a sequence names its devices by --mac and starts "
                        "at --first-ip"};
                }
                // The single form prints no table of results, so a format asked for would have no
                // effect; it is refused rather than ignored. Table is what remains when no format
                // flag was given.
                if (!sequence && checks.run.output.format != vantrel::OutputFormat::Table) {
                    throw UsageError{"set-ip: --json and --csv go with --plan or several devices"};
                }
                vantrel::NewConfiguration configuration;
                configuration.dhcp = in->dhcp;
                if (!in->dhcp) {
                    // Not DHCP means that --new-ip or --first-ip was given, and both need --mask,
                    // so the text isn't empty. The gateway is optional and keeps the
                    // configuration's initial value when left out.
                    configuration.maskNet = ParseAddress("--mask", in->mask);
                    if (!in->gateway.empty()) {
                        configuration.gatewayNet = ParseAddress("--gateway", in->gateway);
                    }
                }
                if (sequence) {
                    return RunSequence(in->macs, in->firstIp, in->step, configuration, checks);
                }
                // Sequences have returned above, so `macs` holds one entry at most and front() is
                // the only device. A missing device is refused by ParseTarget.
                const vantrel::CommandTarget target =
                    ParseTarget(in->macs.empty() ? "" : in->macs.front(), in->ip);
                if (!in->dhcp) {
                    configuration.addressNet = ParseAddress("--new-ip", in->newIp);
                    // Looks at address, mask and gateway among themselves, without the network. It
                    // comes before the check against this computer's addresses, so a configuration
                    // wrong in itself is reported as such.
                    const std::string problem = vantrel::CheckNewConfiguration(configuration);
                    if (!problem.empty()) throw UsageError{"set-ip: " + problem};
                    // The single command is not scanned first, but what the computer itself
                    // knows still refuses the new address.
                    std::vector<vantrel::PlanRow> rows(1);
                    // The sheet's check is reused by wrapping the one change as a plan of one row.
                    // The empty braces stand for the devices a scan would have found, so what
                    // remains to clash with are this computer's own addresses and the link-local
                    // rule. With one row, errorRow adds nothing to the message and isn't printed.
                    rows[0].target = target;
                    rows[0].configuration = configuration;
                    std::vector<std::uint32_t> own;
                    for (const vantrel::LocalNetwork& network : vantrel::ReadLocalNetworks()) {
                        own.push_back(network.addressNet);
                    }
                    std::size_t errorRow = 0;
                    const std::string refused = vantrel::CheckPlanAgainstNetwork(
                        &rows, {}, own, checks.allowLinkLocal, &errorRow);
                    if (!refused.empty()) {
                        throw UsageError{"set-ip: " + refused + "; nothing was sent"};
                    }
                }
                return vantrel::RecordedSetAddress(target, configuration, checks.run, std::cerr)
                    .exitCode;
            }};
}

// Takes one address or several with the same file. Addresses and file are all checked before the
// upload begins; then one device goes to the single run and several to the parallel one, which
// prints the table.
Subcommand AddUpload(CLI::App& app) {
    struct Inputs {
        std::vector<std::string> ips;
        std::string firmware;
        bool plainTftp = false;
        vantrel::ConsoleUploadOptions options;
    };
    auto in = std::make_shared<Inputs>();
    CLI::App* upload = app.add_subcommand(
        "upload",
        "Write a firmware file to a device's TFTP server. The request asks for larger blocks and "
        "windows (blksize, windowsize, tsize); a server that ignores them gets plain 512-byte "
        "lock-step, one that refuses them a second, plain request.");
    upload
        ->add_option("--ip", in->ips,
                     "The device's IPv4 address; given several times, the same file goes to "
                     "every device at once and a table of their results is printed")
        ->required();
    AddFormatFlag(upload, "--json", vantrel::OutputFormat::Json, in->options.output,
                  "Print each device's result as one JSON array (ip, result)");
    upload->add_option("--port", in->options.portHost, "The device's TFTP port")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    upload->add_flag("--reboot-first", in->options.rebootFirst,
                     "Send the device the reboot command first, then pause 300 ms");
    upload
        ->add_option("--retries", in->options.retries,
                     "Send a packet again when its answer is late (after a timeout that follows "
                     "the measured round trip, 20 ms to 2 s), up to N times in a row; 0 sends "
                     "each packet once and waits 10 s")
        ->check(CLI::Range(0, 1000))
        ->capture_default_str();
    upload->add_flag("--plain", in->plainTftp,
                     "Send the plain request without options: 512-byte blocks in lock-step");
    upload->add_option("--blksize", in->options.tftp.blockSize, "The block size asked for")
        ->check(CLI::Range(vantrel::TFTP_MIN_BLKSIZE, vantrel::TFTP_MAX_BLKSIZE))
        ->capture_default_str();
    upload
        ->add_option("--windowsize", in->options.tftp.windowSize,
                     "The blocks asked to go before an acknowledgement")
        ->check(CLI::Range(vantrel::TFTP_MIN_WINDOWSIZE, vantrel::TFTP_CLIENT_MAX_WINDOWSIZE))
        ->capture_default_str();
    upload->add_option("FILE", in->firmware, "The firmware file")->required();
    return {upload, [in](bool progressBar) {
                vantrel::ConsoleUploadOptions& options = in->options;
                std::vector<std::uint32_t> addresses;
                // Each address is pushed first and then counted, so it finds itself once and a
                // second hit means a repeat. The comparison is on parsed numbers, not on the text.
                // Two uploads to one device at the same time would write the same file against
                // each other.
                for (const std::string& each : in->ips) {
                    addresses.push_back(ParseDeviceAddress("--ip", each));
                    if (std::count(addresses.begin(), addresses.end(), addresses.back()) > 1) {
                        throw UsageError{"upload: --ip " + each + " given twice"};
                    }
                }
                // The single run reads its device from here. The list is never empty, because --ip
                // is required; the parallel run gets the full list as an argument of its own.
                options.addressNet = addresses.front();
                // --plain turns asking off altogether, so --blksize and --windowsize may stand
                // beside it without being requested.
                options.tftp.ask = !in->plainTftp;
                // An empty path means the file was refused. It is tested here, before a run
                // starts, so that --reboot-first can't reboot a device for which there is no file
                // to send.
                options.filePath = vantrel::CheckedFirmwarePath(in->firmware);
                if (options.filePath.empty()) {
                    throw UsageError{"upload: Please enter correct file name."};
                }
                options.output.progressBar = progressBar;
                // One device with --json takes the parallel run as well, since that is the one
                // that prints the array: a script gets an array of one entry and needs no special
                // case.
                if (addresses.size() == 1 && options.output.format != vantrel::OutputFormat::Json) {
                    return vantrel::RecordedUpload(options, std::cerr).exitCode;
                }
                return vantrel::RecordedMultiUpload(options, addresses, std::cout, std::cerr);
            }};
}

/// The readers' --site of a shared store.
void AddSiteOption(CLI::App* command, std::string& site) {
    // Shared by journal, inventory and history. jobs has an option of the same name with its own
    // text, as it passes the site on as an argument.
    command->add_option("--site", site,
                        "Only this site's records (a shared store, which shows a Site column)");
}

// Sets the site for the readers instead of passing it to them: RunConsoleJournal and its like take
// no site, so this has to run before them. It is called without --site too, with an empty text,
// and an empty answer means the choice was accepted.
void ChooseSite(const std::string& command, const std::string& site) {
    if (const std::string why = vantrel::ChooseConsoleSite(site); !why.empty()) {
        throw UsageError{command + ": " + why};
    }
}

// Three commands under one name share a single action, which asks the parser which of them was
// given. Only `store` itself is in main's list.
Subcommand AddStoreAdministration(CLI::App& app) {
    auto site = std::make_shared<std::string>();
    CLI::App* store = app.add_subcommand(
        "store",
        "Administer the store: prune it, or a shared store on a PostgreSQL server "
        "(--store postgresql://...).");
    // Exactly one of the nested commands must follow. The action leans on this: when neither prune
    // nor init was parsed, it must be add-site, and its required name is then filled.
    store->require_subcommand(1);
    CLI::App* init = store->add_subcommand(
        "init",
        "Create the shared store's schema and roles (vantrel_operator, vantrel_agent), or bring "
        "them up to date: safe to run twice, or from two hosts at once.");
    CLI::App* addSite = store->add_subcommand(
        "add-site",
        "Add a site and its agent's login role vantrel_agent_NAME (no password: give it one "
        "in the server, or a certificate).");
    addSite->add_option("name", *site, "The site's name: a-z, 0-9 and _, a letter first")
        ->required();
    auto before = std::make_shared<std::string>();
    CLI::App* prune = store->add_subcommand(
        "prune",
        "Forget the scans before a date, the sightings that ended before it and the jobs (a file "
        "store, or a shared one by its owner); campaigns' steps stay.");
    prune->add_option("--before", *before, "YYYY-MM-DD, or with THH:MM[:SS], local time")
        ->required();
    return {store, [init, prune, site, before](bool) {
                // Read when the action runs, not while registering: main chooses the store from
                // --store and --no-store after parsing, and before that the path wouldn't reflect
                // them.
                const std::string where = vantrel::ConsoleStorePath();
                if (prune->parsed()) {
                    std::int64_t beforeMs = 0;
                    // beforeMs counts only when the parse succeeded. Going on with the initial 0
                    // after a bad date would run a prune the user hadn't asked for, so the text is
                    // refused and quoted.
                    if (!vantrel::ParseSinceDate(*before, &beforeMs)) {
                        throw UsageError{"store prune: --before: not a date: " + *before};
                    }
                    return vantrel::RunConsoleStorePrune(beforeMs, std::cerr);
                }
                return init->parsed() ? vantrel::RunConsoleStoreInit(where, std::cerr)
                                      : vantrel::RunConsoleAddSite(where, *site, std::cerr);
            }};
}

// Writes a job to the shared store for an agent instead of sending it from here. The input is
// checked as for a direct command, so that a wrong address is reported to the person typing and
// not found later as a failed job.
Subcommand AddQueue(CLI::App& app) {
    struct Inputs {
        vantrel::QueuedJob job;
        std::vector<std::string> macs;
        std::string ip, newIp, mask, gateway, firmware;
        bool wait = false;
    };
    auto in = std::make_shared<Inputs>();
    CLI::App* queue = app.add_subcommand(
        "queue",
        "Queue a job for a site's agent on the shared store and print its id; the agent runs it "
        "as the direct command would.");
    queue->require_subcommand(1);
    CLI::App* reboot = queue->add_subcommand("reboot", "Queue a reboot of one device.");
    CLI::App* setIp = queue->add_subcommand("set-ip", "Queue a new address for one device.");
    CLI::App* upload = queue->add_subcommand(
        "upload", "Queue a firmware upload to one device (the file, at most 64 MiB, goes along).");
    // The three commands write to the same fields, which works because one of them at most is
    // parsed per run. --site is required here, unlike in the readers, where leaving it out means
    // all sites.
    for (CLI::App* command : {reboot, setIp, upload}) {
        command->add_option("--site", in->job.site, "The site whose agent runs the job")
            ->required();
        command->add_flag("--wait", in->wait,
                          "Wait for the job's end; exit 0 when done, 1 when failed or "
                          "interrupted");
    }
    AddTargetOptions(reboot, in->macs, in->ip);
    AddTargetOptions(setIp, in->macs, in->ip);
    setIp->add_option("--new-ip", in->newIp, "The device's new address");
    setIp->add_option("--mask", in->mask, "The device's new subnet mask");
    setIp->add_option("--gateway", in->gateway, "The device's new gateway");
    setIp->add_flag("--dhcp", in->job.dhcp, "The device takes its address by DHCP");
    // An upload is addressed by IP alone, so it doesn't use AddTargetOptions; `macs` stays empty
    // and ParseTarget takes the address.
    upload->add_option("--ip", in->ip, "The device's IPv4 address")->required();
    upload->add_option("FILE", in->firmware, "The firmware file")->required();
    return {queue, [in, setIp, upload](bool) {
                vantrel::QueuedJob& job = in->job;
                // Anything that is neither set-ip nor upload counts as a reboot here. A further
                // command under `queue` must therefore be handled before this action is reached,
                // as main does with the queued campaign.
                job.command = setIp->parsed() ? "set-ip" : upload->parsed() ? "upload" : "reboot";
                if (in->macs.size() > 1) throw UsageError{"queue: one device per job"};
                // The target checked as the direct commands check it; sent as they send it.
                const vantrel::CommandTarget target =
                    ParseTarget(in->macs.empty() ? "" : in->macs.front(), in->ip);
                // The text stored is written anew from the parsed target, so a job carries one
                // notation whatever the user typed. Just one of the two fields is filled, and
                // which one tells how the device was named.
                if (target.byMac) {
                    job.mac = vantrel::MacText(target.mac);
                } else {
                    job.address = vantrel::DottedAddress(target.addressNet);
                }
                if (job.command == "set-ip") {
                    // These options were registered without `needs` or `excludes`, so the parser
                    // accepts "queue set-ip --new-ip X" without a mask. The pair is required here,
                    // before their texts are parsed.
                    if (!job.dhcp && (in->newIp.empty() || in->mask.empty())) {
                        throw UsageError{"queue set-ip: give --new-ip and --mask, or --dhcp"};
                    }
                    if (!job.dhcp) {
                        // As with the target, the job keeps texts in one notation, while
                        // CheckNewConfiguration wants numbers; that is why each value is parsed
                        // for the job and again for `configuration` below. The gateway stays empty
                        // when it wasn't given.
                        job.newAddress =
                            vantrel::DottedAddress(ParseAddress("--new-ip", in->newIp));
                        job.mask = vantrel::DottedAddress(ParseAddress("--mask", in->mask));
                        if (!in->gateway.empty()) {
                            job.gateway =
                                vantrel::DottedAddress(ParseAddress("--gateway", in->gateway));
                        }
                        vantrel::NewConfiguration configuration;
                        configuration.addressNet = ParseAddress("--new-ip", in->newIp);
                        configuration.maskNet = ParseAddress("--mask", in->mask);
                        if (!in->gateway.empty()) {
                            configuration.gatewayNet = ParseAddress("--gateway", in->gateway);
                        }
                        // Refused here as at the laptop, and again by the agent before it sends.
                        const std::string problem = vantrel::CheckNewConfiguration(configuration);
                        if (!problem.empty()) throw UsageError{"queue set-ip: " + problem};
                    }
                }
                // For a reboot or set-ip the firmware path is empty, as only upload has a FILE.
                // With --wait the exit code follows the job's end.
                return vantrel::RunConsoleQueue(job, in->firmware, in->wait, std::cout, std::cerr);
            }};
}

// Lists the queue. The site goes directly to RunConsoleJobs rather than through ChooseSite, so it
// limits this listing alone.
Subcommand AddJobs(CLI::App& app) {
    struct Inputs {
        std::string site;
        vantrel::ConsoleOutput output;
    };
    auto in = std::make_shared<Inputs>();
    CLI::App* jobs = app.add_subcommand(
        "jobs",
        "The shared store's queued jobs, newest first: id, site, command, target, state "
        "(queued, running, done, failed, interrupted), times and result message.");
    jobs->add_option("--site", in->site, "Only this site's jobs");
    AddFormatFlag(jobs, "--json", vantrel::OutputFormat::Json, in->output, "Print one JSON array")
        ->excludes(AddFormatFlag(jobs, "--csv", vantrel::OutputFormat::Csv, in->output,
                                 "Print CSV (RFC 4180, UTF-8, headings first)"));
    return {jobs, [in](bool) {
                return vantrel::RunConsoleJobs(in->site, in->output.format, std::cout, std::cerr);
            }};
}

// Has no input but the format, so a shared ConsoleOutput takes the place of an Inputs struct; it
// needs the heap for the same reason, the flags' callbacks writing to it during parsing.
Subcommand AddSites(CLI::App& app) {
    auto output = std::make_shared<vantrel::ConsoleOutput>();
    CLI::App* sites = app.add_subcommand(
        "sites", "Every site of the shared store: its agent's role, last heartbeat and last scan.");
    AddFormatFlag(sites, "--json", vantrel::OutputFormat::Json, *output, "Print one JSON array")
        ->excludes(AddFormatFlag(sites, "--csv", vantrel::OutputFormat::Csv, *output,
                                 "Print CSV (RFC 4180, UTF-8, headings first)"));
    return {sites, [output](bool) {
                return vantrel::RunConsoleSites(vantrel::ConsoleStorePath(), output->format,
                                                std::cout, std::cerr);
            }};
}

// Reads the store and sends nothing. Date and site are settled before the reader starts, so a
// typing error gives a usage error and no partial output.
Subcommand AddJournal(CLI::App& app) {
    struct Inputs {
        std::string since, site;
        vantrel::ConsoleOutput output;
    };
    auto in = std::make_shared<Inputs>();
    CLI::App* journal = app.add_subcommand(
        "journal",
        "Every remembered scan and job, oldest first: time, program, user, command, "
        "target, result.");
    journal->add_option(
        "--since", in->since,
        "From this date on: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], local time unless an "
        "offset follows (Z, +HH:MM), as the journal's own times carry one");
    AddSiteOption(journal, in->site);
    AddFormatFlag(journal, "--json", vantrel::OutputFormat::Json, in->output,
                  "Print one JSON array (time, program, user, host, command, mac, ip, result, "
                  "message; a scan adds devices)")
        ->excludes(AddFormatFlag(journal, "--csv", vantrel::OutputFormat::Csv, in->output,
                                 "Print CSV (RFC 4180, UTF-8, headings first)"));
    return {journal, [in](bool) {
                // 0 is what the reader gets without --since. An unreadable date is refused instead
                // of falling back to it, which would print the whole journal as though that had
                // been asked for.
                std::int64_t sinceMs = 0;
                if (!in->since.empty() && !vantrel::ParseSinceDate(in->since, &sinceMs)) {
                    throw UsageError{"journal: --since: not a date: " + in->since};
                }
                ChooseSite("journal", in->site);
                return vantrel::RunConsoleJournal(sinceMs, in->output.format, std::cout, std::cerr);
            }};
}

Subcommand AddInventory(CLI::App& app) {
    struct Inputs {
        std::string site;
        vantrel::ConsoleOutput output;
    };
    auto in = std::make_shared<Inputs>();
    CLI::App* inventory = app.add_subcommand(
        "inventory",
        "Every device ever seen: its last name, type, address and interface, when "
        "first and last seen, its last job and that job's result.");
    AddSiteOption(inventory, in->site);
    AddFormatFlag(inventory, "--json", vantrel::OutputFormat::Json, in->output,
                  "Print one JSON array")
        ->excludes(AddFormatFlag(inventory, "--csv", vantrel::OutputFormat::Csv, in->output,
                                 "Print CSV (RFC 4180, UTF-8, headings first)"));
    return {inventory, [in](bool) {
                ChooseSite("inventory", in->site);
                return vantrel::RunConsoleInventory(in->output.format, std::cout, std::cerr);
            }};
}

// The device is named as for a command and checked by ParseTarget, so an address no device can
// have is refused here as well, although nothing would be sent.
Subcommand AddHistory(CLI::App& app) {
    struct Inputs {
        std::string mac, ip, site;
        vantrel::ConsoleOutput output;
    };
    auto in = std::make_shared<Inputs>();
    CLI::App* history = app.add_subcommand(
        "history",
        "One device's timeline: when first and last seen, each change of address, "
        "name, type or interface, and every job on it.");
    history->add_option("--mac", in->mac, "The device's MAC address")
        ->excludes(history->add_option("--ip", in->ip, "An address the device had"));
    AddSiteOption(history, in->site);
    AddFormatFlag(history, "--json", vantrel::OutputFormat::Json, in->output,
                  "Print the timeline as one JSON array");
    return {history, [in](bool) {
                const vantrel::CommandTarget target = ParseTarget(in->mac, in->ip);
                ChooseSite("history", in->site);
                // The key is rebuilt from the parsed value, so a MAC typed in another notation
                // gives the same text. target.byMac goes along to tell the reader which kind of
                // key it is.
                const std::string key = target.byMac ? vantrel::MacText(target.mac)
                                                     : vantrel::DottedAddress(target.addressNet);
                return vantrel::RunConsoleHistory(key, target.byMac, in->output.format, std::cout,
                                                  std::cerr);
            }};
}

#ifndef _WIN32
// Compiled, like its header and its entry in main's list, only outside Windows; the three
// conditions have to change together. The shared bool is bound to the flag and outlives this
// function through the action.
Subcommand AddDoctor(CLI::App& app) {
    auto json = std::make_shared<bool>(false);
    CLI::App* doctor = app.add_subcommand(
        "doctor",
        "Check this computer for what hides devices or breaks commands; one line per check: OK, "
        "WARN or FAIL, what was found, and the command that fixes it.");
    doctor->add_flag("--json", *json,
                     "Print the checks as one JSON array (check, status, found, fix)");
    return {doctor, [json](bool) { return vantrel::RunConsoleDoctor(*json, std::cout); }};
}
#endif

}  // namespace

// Runs in a fixed order: set up the parser, register the commands, parse, choose the store, then
// run the one command that was parsed. The exit code is that command's own, or 2 for a usage
// error.
int main(int argc, char** argv) {
    // Named here, not after argv[0]: the manual page is made from the help text.
    CLI::App app{"Vantrel: finds and manages the maker's network devices on the local networks.",
                 "vantrel-cli"};
    app.set_version_flag("--version", std::string("vantrel-cli ") + VANTREL_VERSION);
    // These settings stand before the Add calls for a reason: CLI11 copies help-all, formatter and
    // fallthrough from the parent when a subcommand is created, so a change made after registering
    // wouldn't reach the commands already there.
    app.set_help_all_flag("--help-all", "Print the help of every command and exit");
    app.formatter(std::make_shared<vantrel::ManualHelpFormatter>());
    app.require_subcommand(1);
    // Options of the whole program, taken after the command's name too.
    app.fallthrough();
    // Bound by reference and filled by the parser; an empty text means --store wasn't given.
    // Neither variable is read before ChooseConsoleStore, after parsing.
    std::string storePath;
    bool noStore = false;
#ifdef _WIN32
    // Text for the help and nothing more: no path is worked out from it here. A change to how the
    // default store is found has to be repeated in this text.
    constexpr const char* DEFAULT_STORE =
        "%VANTREL_STORE%, else %LOCALAPPDATA%\\Vantrel\\inventory.db";
#else
    constexpr const char* DEFAULT_STORE =
        "$VANTREL_STORE, else $XDG_DATA_HOME/vantrel/inventory.db";
#endif
    app.add_option("--store", storePath,
                   std::string("Remember scans and jobs in this file, and read them from it "
                               "(default ") +
                       DEFAULT_STORE +
                       "); or in a shared store on a PostgreSQL server: a libpq URI "
                       "postgresql://..., its password in ~/.pgpass or a service file, never in "
                       "the URI")
        ->type_name("FILE|URI");
    app.add_flag("--no-store", noStore, "Remember nothing and read nothing");

    // Built before parsing, since the Add calls are what tell the parser its commands, and kept
    // until the end, since the actions own the fields it writes to. The list is evaluated in
    // order, which also registers the commands in that order. AddQueue must have run before the
    // queued campaign is added below, as that looks up "queue" by name.
    const std::vector<Subcommand> subcommands = {
        AddScan(app),      AddWait(app),    AddReboot(app),
        AddSetIp(app),     AddUpload(app),  AddJournal(app),
        AddInventory(app), AddHistory(app), AddStoreAdministration(app),
        AddSites(app),     AddQueue(app),   AddJobs(app),
#ifndef _WIN32
        AddDoctor(app),
#endif
    };
    // Commands that bring their own parsing and usage errors.
    std::vector<std::pair<CLI::App*, std::function<int(bool)>>> ownCommands = {
        vantrel::AddCampaignCommand(app),
        vantrel::AddQueuedCampaignCommand(*app.get_subcommand("queue")),
    };

    try {
        // Fills the inputs of the command given and marks it as parsed; no command's work happens
        // yet.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help, --help-all and --version as exceptions as well. exit() prints the
        // help or the error and returns 0 for those requests; its various codes for real errors
        // are folded into the one usage code.
        const int code = app.exit(e);
        return code == 0 ? 0 : EXIT_USAGE;
    }

    // After parsing, which fills both arguments, and before any command runs, because the commands
    // ask for the chosen store themselves and aren't handed it.
    vantrel::ChooseConsoleStore(storePath, noStore);
    // These must be asked before the list below. "queue campaign" marks `queue` as parsed too, and
    // the action of AddQueue would take it for a reboot.
    for (const auto& [command, run] : ownCommands) {
        if (command->parsed()) return run(vantrel::StderrTakesProgressBar());
    }
    // Catches what the actions refuse after parsing. UsageError is local to this source file, so
    // the commands above, which report their own errors, don't depend on this block.
    try {
        for (const Subcommand& subcommand : subcommands) {
            // One command is required at the top level, so the first match is the only one, and
            // its code is returned at once. Whether stderr can take a bar is asked here, when the
            // answer is needed.
            if (subcommand.command->parsed())
                return subcommand.run(vantrel::StderrTakesProgressBar());
        }
    } catch (const UsageError& e) {
        // The message may quote a plan's field or a target as typed: shown, never run.
        std::cerr << "vantrel-cli: " << vantrel::DisplayCell(e.message) << '\n'
                  << "Run with --help for more information.\n";
        return EXIT_USAGE;
    }
    // The parser refuses a line without a command, so a successful parse has returned above.
    // Should a command be registered but left out of both lists, it ends here as a usage error and
    // not as a success.
    return EXIT_USAGE;
}
