// vantrel-cli: the console front end.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "ui/cli/console_scan.h"

int main(int argc, char** argv) {
    CLI::App app{"Vantrel: finds and manages the maker's network devices on the local networks."};
    app.set_version_flag("--version", std::string("vantrel-cli ") + VANTREL_VERSION);
    app.require_subcommand(1);

    vantrel::ConsoleScanOptions scanOptions;
    CLI::App* scan = app.add_subcommand(
        "scan", "Search every local IPv4 network for devices (broadcasts on UDP 17784).");
    scan->add_option("--seconds", scanOptions.seconds, "Scan time in seconds")
        ->check(CLI::Range(0, 3600))
        ->capture_default_str();
    scan->add_flag("--json", scanOptions.json, "Print the devices as one JSON array");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    if (scan->parsed()) {
        scanOptions.progressBar = isatty(STDERR_FILENO) == 1;
        return vantrel::RunConsoleScan(scanOptions, std::cout, std::cerr);
    }
    return 2;
}
