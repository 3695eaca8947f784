/*
 * Splits CSV text into records in one pass over its characters, then turns them into a named
 * table. ParseCsv gives every record the field count of the first one. CsvToTable passes that
 * guarantee on, and main's AddTables needs it when it indexes each row by column number.
 */
#include "tools/tervcall/Csv.h"

namespace terv::tervcall {

std::optional<std::vector<std::vector<std::string>>> ParseCsv(const std::string& text, std::string* error) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    bool fieldStarted = false;  // the record has a field, even an empty one
    int line = 1;
    const auto endRecord = [&]() {
        record.push_back(field);
        field.clear();
        if (!records.empty() && record.size() != records.front().size()) {
            *error = "line " + std::to_string(line) + " has " + std::to_string(record.size()) + " fields, not " +
                     std::to_string(records.front().size());
            return false;
        }
        records.push_back(std::move(record));
        record.clear();
        fieldStarted = false;
        return true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                if (c == '\n') ++line;
                field += c;
            }
            continue;
        }
        // A quote opens a quoted field only at its start; in 5" it is an ordinary character.
        if (c == '"' && field.empty()) {
            quoted = true;
            fieldStarted = true;
        } else if (c == ',') {
            record.push_back(field);
            field.clear();
            fieldStarted = true;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        } else if (c == '\n') {
            // Empty lines are skipped, so an empty value in a one-column table has to be written
            // as "".
            if (!fieldStarted && field.empty() && record.empty()) {
                ++line;
                continue;  // an empty line
            }
            if (!endRecord()) return std::nullopt;
            ++line;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (quoted) {
        *error = "a quoted field is not closed";
        return std::nullopt;
    }
    // Ends a last record that has no line break; after a final line break nothing is pending and
    // no extra record appears.
    if ((fieldStarted || !field.empty() || !record.empty()) && !endRecord()) return std::nullopt;
    return records;
}

std::optional<CsvTable> CsvToTable(const std::string& name, const std::string& text, std::string* error) {
    std::optional<std::vector<std::vector<std::string>>> records = ParseCsv(text, error);
    if (!records) return std::nullopt;
    if (records->empty()) {
        *error = "no column names";
        return std::nullopt;
    }
    CsvTable table;
    table.name = name;
    table.columns = std::move(records->front());
    // The first record has already been moved into columns, so the rows start at the second; a
    // text with only a header gives a table without rows.
    table.rows.assign(std::make_move_iterator(records->begin() + 1), std::make_move_iterator(records->end()));
    return table;
}

}  // namespace terv::tervcall
