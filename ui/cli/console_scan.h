// The console front end's scan: the main window's scan handlers over the console message loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "commands/ack_identity.h"
#include "net/management_packets.h"
#include "ui/cli/console_status.h"
#include "ui/common/device_rows.h"
#include "ui/common/list_comparison.h"

namespace vantrel {

/// When the last worker ended and the last row was out, for the benchmark.
struct ConsoleScanTimings {
    std::chrono::steady_clock::time_point lastScanDone;
    std::chrono::steady_clock::time_point lastRowPrinted;
    std::size_t rows = 0;
};

struct ConsoleScanOptions {
    int seconds = 10;
    /// JsonLines prints each new device the moment it first answers, instead of the list at
    /// the end.
    ConsoleOutput output;
    /// Asked by unicast besides the broadcast, network order.
    std::vector<std::uint32_t> targetsNet;
    /// A list exported earlier: each row says how the device changed since, and the devices it
    /// holds that did not answer follow at the end.
    const std::vector<EarlierDevice>* compareWith = nullptr;
    ConsoleScanTimings* timings = nullptr;
    /// After a scan that finished and printed its rows: its devices, to remember.
    std::function<void(const DeviceTable&)> onScanned;
};

/// Runs one scan and prints the status texts on `err` and the rows on `out`. Returns the exit
/// code: 0 after "Scan finished.", 1 after any error.
int RunConsoleScan(const ConsoleScanOptions& options, std::ostream& out, std::ostream& err);

/// The rows as a table under the list's headings, or as one JSON array; with `changes` (one per
/// row, see DeviceChangeText) a comparison's column first, empty where a device is the same.
void PrintDeviceRows(const std::vector<DeviceRowTexts>& rows, bool json, std::ostream& out,
                     std::span<const std::string> changes = {});

/// Cells already fit for a terminal, the headings first, as a table: each column as wide as its
/// widest cell, two spaces apart, no padding at a line's end.
void PrintTable(const std::vector<std::vector<std::string>>& cells, std::ostream& out);

/// One scan of at most `seconds` that ends early once each of `wanted` (see HeardAsWanted) was
/// heard; `heard` says which were. With `devices`, the devices the scan found. False when the
/// scan could not start or failed (its status text said so).
bool ScanForDevices(const std::vector<KnownDevice>& wanted, int seconds,
                    const std::vector<std::uint32_t>& targetsNet, ConsoleStatus& status,
                    std::ostream& err, std::vector<bool>* heard,
                    std::vector<DeviceRecord>* devices = nullptr);

struct ConsoleWaitOptions {
    bool byMac = false;
    std::uint8_t mac[6] = {};
    std::uint32_t addressNet = 0;  // network order, when not by MAC
    int timeoutSeconds = 120;
    std::vector<std::uint32_t> targetsNet;
    /// Json prints the row as one JSON object.
    ConsoleOutput output;
};

/// Scans again and again until the device answers, then prints its row (a table line under the
/// headings, or one JSON object): 0. 1 when it hasn't answered after the time-out, or when no
/// scan can start.
int RunConsoleWait(const ConsoleWaitOptions& options, std::ostream& out, std::ostream& err);

}  // namespace vantrel
