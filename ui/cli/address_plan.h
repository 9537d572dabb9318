// A plan of address changes read from a CSV sheet: one device per row, every row checked first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ui/cli/console_commands.h"
#include "ui/common/new_configuration.h"

namespace vantrel {

/// One record of a CSV text with the line it starts on (1 = the first line).
struct CsvRecord {
    int line = 0;
    std::vector<std::string> fields;
};

/// The records of a CSV text as spreadsheets write it: fields split at commas, a field in double
/// quotes may hold commas, line breaks and doubled quotes; LF, CRLF or CR end a record; a
/// leading UTF-8 byte-order mark is skipped; blank lines are no records. Unquoted fields are
/// trimmed of spaces and tabs. False with `*errorLine` and `*error` on a quote left open or text
/// after a closing quote.
bool ParseCsv(const std::string& text, std::vector<CsvRecord>* records, int* errorLine,
              std::string* error);

struct PlanRow {
    int line = 0;
    CommandTarget target;
    NewConfiguration configuration;
};

struct AddressPlan {
    std::vector<PlanRow> rows;
    int errorLine = 0;  // 0 when the plan can run
    std::string error;
};

/// The largest plan file read; a sheet of this size holds thousands of rows.
constexpr std::size_t MAX_PLAN_FILE_BYTES = 1024 * 1024;

/// Reads a plan file into `*text`: it is opened without blocking and must be a regular file (a
/// folder or a FIFO is refused before anything is read) of at most MAX_PLAN_FILE_BYTES. Empty
/// when read, else why not.
std::string ReadPlanFile(const std::string& path, std::string* text);

/// Reads a plan: a heading row with `mac` or `ip` (the device) and `new_ip`, `mask` and
/// optionally `gateway`, and/or `dhcp` (`yes` or `no`; empty is no), in any order and any case.
/// A row is refused as the single command refuses its options, and so is a device or a new
/// address that an earlier row already names; the first refusal refuses the whole plan.
AddressPlan ParseAddressPlan(const std::string& text);

}  // namespace vantrel
