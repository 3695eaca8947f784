/*
 * Builds a request body with one table of awkward cells, together with the cells a reader should
 * get back from it. MakeStressTable returns both, and FirstDifference compares a table read from
 * the body with them. PairKeys stands apart and lists the keys of a parameter list in their order.
 */
#include "tests/server/StressTable.h"

#include "body/TextRoutines.h"
#include "util/Base64.h"

namespace terv::test {

StressTable MakeStressTable(int rowCount) {
    StressTable table;
    table.body = "_CA=2.3&_ENDIAN=0&_RS_1=STRESS;3;text,bytes,plain;1";
    std::string high;
    for (int byte = 0x80; byte <= 0xFF; ++byte) high += static_cast<char>(byte);
    for (int row = 1; row <= rowCount; ++row) {
        const std::string number = std::to_string(row);
        // row % 112 is at most 111, so the 16 bytes always lie within the 128 of high. The literal
        // @2C must come back as these three characters, not as a comma.
        server::TableCell text{",@&=%\r\n" + high.substr(static_cast<std::size_t>(row % 112), 16) + "@2C" + number,
                               false};
        server::TableCell bytes{std::string(256, '\0'), true};
        for (int b = 0; b < 256; ++b) bytes.value[static_cast<std::size_t>(b)] = static_cast<char>((b + row) % 256);
        server::TableCell plain{"r" + number, false};
        // A client writes the byte value's pairs when the cell is set, before the row.
        const std::string blob = "_BLOB_" + number + "_2";
        // 256 bytes leave one over after groups of three, so the Base64 text ends in ==, which
        // must be escaped within a pair.
        table.body +=
            "&" + blob + "=_BASE64_" + blob + "&_BASE64_" + blob + "=" + EscapePair(Base64EncodeString(bytes.value));
        std::string rowText;
        // The second cell travels as the blob's name; its bytes are in the pairs above.
        for (const std::string& cell : {text.value, blob, plain.value}) {
            // Room for three characters per byte, cut to the length EscapeCell returns.
            std::string escaped(cell.size() * 3, '\0');
            escaped.resize(EscapeCell(cell.data(), cell.size(), escaped.data()));
            // Works as a separator test because the first cell is never empty.
            if (!rowText.empty()) rowText += ',';
            rowText += escaped;
        }
        table.body += "&_" + number + "=" + EscapePair(rowText);
        table.rows.push_back({std::move(text), std::move(bytes), std::move(plain)});
    }
    const std::string last = std::to_string(rowCount);
    table.body += "&_EORS_1=" + last + "&_RC=" + last + "&_CC=3&_TL=3:" + last + ";";
    return table;
}

std::string FirstDifference(const server::RequestTable& back, const StressTable& sent) {
    if (back.name != "STRESS" || back.columnNames != "text,bytes,plain" || back.firstRow != 1)
        return "header " + back.name + ";" + back.columnNames + ";" + std::to_string(back.firstRow);
    if (back.rows.size() != sent.rows.size()) return std::to_string(back.rows.size()) + " rows";
    for (std::size_t r = 0; r < sent.rows.size(); ++r) {
        for (std::size_t c = 0; c < sent.rows[r].size(); ++c) {
            const server::TableCell& cell = back.rows[r][c];
            if (cell.value != sent.rows[r][c].value || cell.isBytes != sent.rows[r][c].isBytes)
                return "row " + std::to_string(r + 1) + " column " + std::to_string(c + 1);
        }
    }
    return {};
}

std::vector<std::string> PairKeys(const std::string& parameterList) {
    std::vector<std::string> keys;
    std::size_t at = 0;
    while (at < parameterList.size()) {
        std::size_t end = parameterList.find('&', at);
        if (end == std::string::npos) end = parameterList.size();
        const std::size_t equals = parameterList.find('=', at);
        // Skips a piece without =, where equals lies in a later piece or is npos: "a&b=1" gives
        // only b.
        if (equals < end) keys.push_back(parameterList.substr(at, equals - at));
        at = end + 1;
    }
    return keys;
}

}  // namespace terv::test
