// vantrel-devsim: simulated devices answering Vantrel's discovery and commands, to try it without
// hardware.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/devsim/device_simulator.h"

namespace {

// Turns the command line into a device list and SimulatorOptions, then runs one DeviceSimulator
// until a signal stops it. Parsing fills local variables first; the devices are then read from a
// JSON file, generated from a count and a first address, or both, and checked as one list. After
// that the signal handlers go in, the simulator is opened and reported on stderr, and Run serves
// until g_stop is set. The exit code tells a command line or configuration that can't be used (2)
// from a failure to open or serve (1).
constexpr const char* PROGRAM = "vantrel-devsim";
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Written by the signal handler and read by Run through a pointer. volatile sig_atomic_t is the
// type the language lets a handler store to while the main flow reads it.
volatile std::sig_atomic_t g_stop = 0;

void RequestStop(int) { g_stop = 1; }

// The zeroed sa_flags leave out SA_RESTART, so a system call that was waiting when the signal came
// returns with EINTR instead of resuming. SIGHUP is taken as well, so that closing the terminal
// ends in the same cleanup as Ctrl-C.
void HandleStopSignals() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// Throws ConfigError, so it has to be called inside main's try block. Binary mode hands the bytes
// to the JSON parser unchanged.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw vantrel::devsim::ConfigError{path + ": can't be read"};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The separator depends on the text gathered so far: {"eth0", "eth1"} gives "eth0, eth1", and an
// empty list gives an empty string.
std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vantrel::devsim;

    CLI::App app{
        "Serves simulated devices that answer discovery requests on UDP port 17784 and obey\n"
        "reboot and set-address commands sent to their MAC or IP address. A reboot silences\n"
        "the device for --reboot-seconds; a set-address moves it to the new address in this\n"
        "namespace and acknowledges it as its ack mode says. Each command obeyed is logged.\n"
        "Each device's address must be a local address of the network namespace it runs in\n"
        "(or be added with --assign-addresses). With --tftp-dir each device also takes TFTP\n"
        "writes (RFC 1350, octet mode) on its address and stores them under\n"
        "DIR/<device address>/<file name>; names with '/', \"..\" or a leading '.' are refused.\n"
        "The --tftp-* misbehaviours count blocks from 1 (0 is the write request) and apply to\n"
        "devices without their own tftp_* keys. Run it only inside a network namespace made\n"
        "for the purpose, e.g. with tools/lab.sh.",
        PROGRAM};
    app.set_version_flag("--version", std::string(PROGRAM) + " " + VANTREL_VERSION);

    std::string configPath;
    int count = 0;
    std::string firstIp;
    unsigned prefix = 24;
    std::string replyText = "unicast";
    bool assign = false;
    std::string interfaceName;
    bool verbose = false;
    int rebootSeconds = DEFAULT_REBOOT_SECONDS;
    std::string ackText = "broadcast";
    app.add_option("--config", configPath, "JSON file of devices (see tools/devsim/example.json)")
        ->check(CLI::ExistingFile);
    auto* countOption =
        app.add_option("--count", count, "Generate N devices")->check(CLI::Range(1, 1000000));
    auto* firstOption =
        app.add_option("--first-ip", firstIp, "Address of the first generated device (A.B.C.D)");
    // The two options need each other, so --count without --first-ip, or the reverse, already
    // fails in parsing. The address text itself is checked later, when the devices are generated.
    countOption->needs(firstOption);
    firstOption->needs(countOption);
    app.add_option("--prefix", prefix, "Prefix length of the generated devices' subnet")
        ->check(CLI::Range(1, 32))
        ->needs(countOption)
        ->capture_default_str();
    app.add_option("--reply", replyText,
                   "Reply mode of the generated devices: unicast, broadcast, none")
        ->check(CLI::IsMember({"unicast", "broadcast", "none"}))
        ->needs(countOption)
        ->capture_default_str();
    auto* assignOption = app.add_flag(
        "--assign-addresses", assign,
        "Add the device addresses missing in this namespace to --interface; removed at exit");
    auto* interfaceOption =
        app.add_option("--interface", interfaceName, "Interface that gets the missing addresses");
    // Needed both ways: adding addresses takes an interface to put them on, and an interface name
    // has no use without the adding.
    assignOption->needs(interfaceOption);
    interfaceOption->needs(assignOption);
    app.add_option("--reboot-seconds", rebootSeconds,
                   "How long a rebooted device stays silent, for devices without reboot_seconds")
        ->check(CLI::Range(0, MAX_REBOOT_SECONDS))
        ->capture_default_str();
    bool rebootAfterUpload = false;
    app.add_flag("--reboot-after-upload", rebootAfterUpload,
                 "A device reboots (silent for its reboot_seconds) once an upload to it was "
                 "stored, as one does into its new firmware");
    app.add_option("--ack", ackText,
                   "How devices without an ack key acknowledge a set-address: broadcast (from the "
                   "new address), unicast (to the sender), late (broadcast after 12 s), never, "
                   "malformed (28 bytes, to be refused)")
        ->check(CLI::IsMember({"broadcast", "unicast", "late", "never", "malformed"}))
        ->capture_default_str();
    std::string tftpDir;
    // The --tftp-* options below write straight into this object, so it has to outlive app.parse;
    // it is copied into the simulator's options afterwards.
    TftpBehaviour tftp;
    app.add_option("--tftp-dir", tftpDir,
                   "Folder for uploads; without it the devices run no TFTP server. A device "
                   "folder in it that is a link is refused")
        ->check(CLI::ExistingDirectory);
    app.add_option("--tftp-port", tftp.port, "UDP port of the devices' TFTP servers")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    // Block numbers start at 0 here, so the -1 that switches a misbehaviour off can't be typed; it
    // applies by leaving the option out.
    const auto blockRange = CLI::Range(0ll, 0xFFFFFFFFll);
    app.add_option("--tftp-drop-ack", tftp.dropAck,
                   "Don't send the acknowledgement of block N (once per transfer)")
        ->check(blockRange);
    app.add_option("--tftp-repeat-acks", tftp.repeatAcks, "Send every acknowledgement K more times")
        ->check(CLI::Range(0, MAX_TFTP_REPEAT_ACKS));
    app.add_option("--tftp-error", tftp.errorAt,
                   "Answer block N with an ERROR packet (disk full) and give up")
        ->check(blockRange);
    app.add_option("--tftp-stop-after", tftp.stopAfter,
                   "Answer nothing after acknowledging block N")
        ->check(blockRange);
    app.add_flag("--tftp-same-port", tftp.samePort,
                 "Answer from the listening port instead of a new transfer port");
    // The text has to become an enum, hence a callback instead of a bound variable. Its result can
    // be dropped because IsMember lets through just the four words ParseTftpOptionSupport knows; a
    // word added to one list must be added to the other.
    app.add_option_function<std::string>(
           "--tftp-options",
           [&tftp](const std::string& text) { ParseTftpOptionSupport(text, &tftp.options); },
           "The TFTP options taken from a write request: none (ignored), blksize (and tsize), "
           "windowsize (blksize, windowsize and tsize) or error (ERROR 8 to any option)")
        ->check(CLI::IsMember({"none", "blksize", "windowsize", "error"}));
    app.add_flag("-v,--verbose", verbose,
                 "Log every request, reply and ack, and the commands no device here obeys");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as a ParseError too, with exit code 0. app.exit
        // prints the help, version or error text; its other codes are folded into EXIT_USAGE.
        return app.exit(e) == 0 ? 0 : EXIT_USAGE;
    }

    std::vector<DeviceConfig> devices;
    try {
        // File devices come first and generated ones are appended, so both sources can be used in
        // one run.
        if (!configPath.empty()) devices = ParseDeviceConfig(ReadFile(configPath), configPath);
        // count stays 0 unless --count was given, since its range starts at 1.
        if (count > 0) {
            std::uint32_t firstNet = 0;
            if (!vantrel::ParseDottedAddress(firstIp, &firstNet)) {
                throw ConfigError{"--first-ip: bad address \"" + firstIp + "\" (want A.B.C.D)"};
            }
            ReplyMode reply = ReplyMode::Unicast;
            // The result is not looked at: IsMember has already limited replyText to the known
            // words.
            ParseReplyMode(replyText, &reply);
            auto generated = GenerateDevices(count, firstNet, prefix, reply);
            devices.insert(devices.end(), std::make_move_iterator(generated.begin()),
                           std::make_move_iterator(generated.end()));
        }
        if (devices.empty()) {
            throw ConfigError{"no devices: give --config FILE and/or --count N --first-ip A.B.C.D"};
        }
        // Checked after the merge, so that the rules apply to file devices and generated ones
        // together.
        CheckDevices(devices);
    } catch (const ConfigError& e) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, e.message.c_str());
        return EXIT_USAGE;
    }

    // Handlers go in before any address is added, so that a stop always removes them.
    HandleStopSignals();
    SimulatorOptions options;
    options.assignAddresses = assign;
    options.assignInterface = interfaceName;
    options.verbose = verbose;
    options.rebootSeconds = rebootSeconds;
    options.rebootAfterUpload = rebootAfterUpload;
    ParseAckMode(ackText, &options.ack);
    options.tftpDir = tftpDir;
    options.tftp = tftp;
    // devices is moved from here on; use simulator.DeviceCount() instead of the vector.
    DeviceSimulator simulator(std::move(devices), options);
    std::string error;
    // On failure the early return runs the simulator's destructor, which removes addresses that
    // were added before the error.
    if (!simulator.Open(&error)) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, error.c_str());
        return EXIT_FAILED;
    }
    for (const std::string& line : simulator.Summary()) {
        std::fprintf(stderr, "%s: serving %s\n", PROGRAM, line.c_str());
    }
    std::fprintf(stderr, "%s: ready, %zu devices on %s\n", PROGRAM, simulator.DeviceCount(),
                 Joined(simulator.InterfaceNames()).c_str());
    // A stop by signal makes Run return true and the program exit with 0; false means receiving
    // failed. Close runs in both cases before the exit code is chosen.
    const bool ran = simulator.Run(&g_stop);
    simulator.Close();
    return ran ? 0 : EXIT_FAILED;
}
