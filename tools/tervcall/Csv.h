// Request tables read from CSV files for tervcall's --table flag: the first record is
// the column names, every further record a row. Fields are separated by commas; a
// field in double quotes may hold commas, line breaks and doubled quotes. Parsing
// only: the rows go into the request in main.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace terv::tervcall {

struct CsvTable {
    std::string name;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

// The records of a CSV text; nullopt with the reason in *error when a quote is not
// closed or a record has a field count other than the first record's.
std::optional<std::vector<std::vector<std::string>>> ParseCsv(const std::string& text, std::string* error);

// A table from a CSV text; nullopt when it does not parse or has no column names.
std::optional<CsvTable> CsvToTable(const std::string& name, const std::string& text, std::string* error);

}  // namespace terv::tervcall
