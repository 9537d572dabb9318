// CSV records: fields, quotes and line breaks as spreadsheets write them.
#include "ui/common/csv_records.h"

namespace vantrel {
namespace {

// Splits a CSV text into records in one pass, one character at a time. ParseCsv keeps the state of
// the current field and record in locals, and its two lambdas close them: endRecord calls endField
// first, then stores the record and starts the next. A quote left open, or text after a closing
// quote, ends the pass with a line number and a message; records read before that stay in the
// output.
constexpr const char* BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool ParseCsv(const std::string& text, std::vector<CsvRecord>* records, int* errorLine,
              std::string* error) {
    records->clear();
    std::size_t i = text.rfind(BYTE_ORDER_MARK, 0) == 0 ? 3 : 0;
    int line = 1;
    CsvRecord record{line, {}};
    std::string field;
    bool quoted = false;    // the current field was quoted
    bool inQuotes = false;  // inside its quotes
    bool anyText = false;   // the record holds more than one empty field
    const auto endField = [&] {
        record.fields.push_back(quoted ? field : Trimmed(field));
        // A blank line ends as one empty unquoted field and is dropped; a lone comma makes two
        // fields and "" a quoted one, so both are records.
        anyText = anyText || quoted || !record.fields.back().empty() || record.fields.size() > 1;
        field.clear();
        quoted = false;
    };
    const auto endRecord = [&] {
        endField();
        if (anyText) records->push_back(record);
        record = CsvRecord{line, {}};
        anyText = false;
    };
    while (i < text.size()) {
        const char c = text[i++];
        if (inQuotes) {
            if (c == '"' && i < text.size() && text[i] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                // CRLF inside quotes counts as one line, at its LF.
                if (c == '\n' || (c == '\r' && (i >= text.size() || text[i] != '\n'))) ++line;
                field += c;
            }
        } else if (c == '"' && Trimmed(field).empty() && !quoted) {
            // Spaces ahead of the opening quote are dropped; a quote after other text, as in 5"x,
            // is an ordinary character.
            inQuotes = quoted = true;
            field.clear();
        } else if (c == ',') {
            endField();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i < text.size() && text[i] == '\n') ++i;
            // Counted before endRecord, which stamps the next record with this line.
            ++line;
            endRecord();
        } else if (quoted && c != ' ' && c != '\t') {
            *errorLine = line;
            *error = "text after a closing quote";
            return false;
        } else if (!quoted) {
            field += c;
        }
    }
    if (inQuotes) {
        *errorLine = record.line;
        *error = "a quote is left open";
        return false;
    }
    endRecord();
    return true;
}

}  // namespace vantrel
