// The console front end's scan: the main window's scan handlers over the console message loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <vector>

#include "ui/common/device_rows.h"

namespace vantrel {

/// When the last worker ended and the last row was out, for the benchmark.
struct ConsoleScanTimings {
    std::chrono::steady_clock::time_point lastScanDone;
    std::chrono::steady_clock::time_point lastRowPrinted;
    std::size_t rows = 0;
};

struct ConsoleScanOptions {
    int seconds = 10;
    bool json = false;
    bool progressBar = false;  // on a terminal only
    ConsoleScanTimings* timings = nullptr;
};

/// Runs one scan and prints the status texts on `err` and the rows on `out`. Returns the exit
/// code: 0 after "Scan finished.", 1 after any error.
int RunConsoleScan(const ConsoleScanOptions& options, std::ostream& out, std::ostream& err);

/// The rows as a table under the list's headings, or as one JSON array.
void PrintDeviceRows(const std::vector<DeviceRowTexts>& rows, bool json, std::ostream& out);

}  // namespace vantrel
