// The records of a CSV text, as spreadsheets and this program's own exports write it.
#pragma once

#include <string>
#include <vector>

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

}  // namespace vantrel
