// A request table written as a client writes it, with cells that exercise every
// escape: text cells holding ",", "@", "&", "=", "%", line breaks and bytes 0x80 to
// 0xFF, and byte cells holding every byte value. Used by the server's unit and
// end-to-end tests of the program "tables" to check a round trip cell by cell.
#pragma once

#include <string>
#include <vector>

#include "server/RequestTables.h"

namespace terv::test {

struct StressTable {
    // The request body: _CA, _ENDIAN, the table STRESS (columns text,bytes,plain), its
    // byte values, end pair and trailer.
    std::string body;
    // The cells the body carries, row by row.
    std::vector<std::vector<server::TableCell>> rows;
};

StressTable MakeStressTable(int rowCount);

// Where a table read back from an answer differs from the one sent: its name, column
// names, first row, row count, or the first cell that differs; empty when equal.
std::string FirstDifference(const server::RequestTable& back, const StressTable& sent);

// Keys of the pairs of a parameter list, in order, still escaped.
std::vector<std::string> PairKeys(const std::string& parameterList);

}  // namespace terv::test
