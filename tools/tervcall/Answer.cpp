/*
 * Turns what a client handle holds after a call into an Answer, and an Answer into text or JSON.
 * ReadAnswer takes the keys from the raw body and then asks the handle for the value of each key,
 * while ReadResultSets walks the result sets row by row through the same handle. Both append to
 * the caller's Answer, so they need one without values or sets from an earlier call. The decision
 * between text and bytes is made once, while reading, and kept in a binary flag that both printers
 * follow.
 */
#include "tools/tervcall/Answer.h"

#include <algorithm>
#include <cctype>

#include "tools/tervcall/Base64Text.h"
#include "tools/tervcall/Json.h"

namespace terv::tervcall {

namespace {

// A byte value reads back as this prefix plus its own key, and a byte cell as text that starts
// with the blob prefix. These markers tell the readers to fetch the real bytes with a second call.
constexpr const char* kBytePrefix = "_BASE64_";
constexpr const char* kBlobPrefix = "_BLOB_";
// Column names of a result set hold at most 8192 characters.
constexpr int kColumnNamesCapacity = 8193;
// GetErr and GetErrorMsg write up to 32000 characters and a terminator.
constexpr int kMessageCapacity = 32001;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Expects a key whose escapes are already undone. "_ERRNO" matches exactly, "_RS_1" by its prefix
// and "_12" as a row number, while "_1a" is an application key.
bool IsReservedKey(const std::string& key) {
    static const char* const kExact[] = {"_CA", "_ENDIAN", "_ERRNO", "_ERRMSG", "_RC", "_CC", "_TL"};
    static const char* const kPrefixes[] = {"_BASE64_", "_BLOB_", "_RS_", "_EORS_"};
    for (const char* exact : kExact)
        if (key == exact) return true;
    for (const char* prefix : kPrefixes)
        if (StartsWith(key, prefix)) return true;
    // A row of a table or result set: "_" and its number.
    return key.size() > 1 && key[0] == '_' &&
           std::all_of(key.begin() + 1, key.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Undoes the four escapes "@25" "@26" "@3D" "@40"; every other "@" stays.
std::string UnescapeKey(const std::string& text) {
    // One pass from left to right, so text that an escape produces is not decoded again: "@4026"
    // becomes "@26", not "&".
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the "@"; a shorter tail such as "@2" is copied as it stands.
        if (text[i] == '@' && i + 2 < text.size()) {
            const std::string code = text.substr(i + 1, 2);
            const char* replacement = code == "25"   ? "%"
                                      : code == "26" ? "&"
                                      : code == "3D" ? "="
                                      : code == "40" ? "@"
                                                     : nullptr;
            if (replacement != nullptr) {
                out += replacement;
                // Together with the loop's own step this skips the three characters of the escape.
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Object keys must be strings: a key that is not UTF-8 is named by its Base64 text.
std::string JsonKey(const std::string& key) {
    return IsUtf8(key) ? JsonString(key) : JsonString("base64:" + Base64Text(key));
}

// Widths count bytes, not characters. Text that is already wide enough is returned whole, never
// cut.
std::string Pad(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Used both to measure a column and to print it, so the widths also fit the longer Base64 form of
// byte cells.
std::string CellText(const ResultCell& cell) {
    return cell.binary ? "(" + std::to_string(cell.value.size()) + " bytes, Base64) " + Base64Text(cell.value)
                       : cell.value;
}

// A blank line, the name and row count, then the columns aligned on their widest cell.
std::string ResultSetText(const ResultSet& set) {
    // There is one width per column, so a row must not have more cells than the set has columns;
    // ReadResultSets sizes its rows that way. A column "ID" with the cells "7" and "1234" gets
    // width 4.
    std::vector<std::size_t> widths;
    for (const std::string& column : set.columns) widths.push_back(column.size());
    for (const auto& row : set.rows)
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], CellText(row[c]).size());
    // The last cell of a line is not padded, which avoids trailing blanks.
    const auto line = [&widths](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t c = 0; c < cells.size(); ++c)
            text += c + 1 < cells.size() ? Pad(cells[c], widths[c]) + "  " : cells[c];
        return text + "\n";
    };
    std::string out = "\n" + set.name + " (" + std::to_string(set.rows.size()) + " rows)\n" + line(set.columns);
    for (const auto& row : set.rows) {
        std::vector<std::string> cells;
        for (const ResultCell& cell : row) cells.push_back(CellText(cell));
        out += line(cells);
    }
    return out;
}

}  // namespace

// Splits at "&" and "=" before undoing escapes, so an escaped separator inside a key does not
// split it. The body "A=1&_ERRNO=0&B=2&A=3" gives A and B: a repeated key stays at its first
// place, and a part without "=" is passed over.
std::vector<std::string> ApplicationKeys(const std::string& body) {
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos) {
            const std::string key = UnescapeKey(pair.substr(0, equals));
            if (!key.empty() && !IsReservedKey(key) && std::find(keys.begin(), keys.end(), key) == keys.end())
                keys.push_back(key);
        }
        // When no "&" is left, end is the body's size, so this steps past it and ends the loop.
        start = end + 1;
    }
    return keys;
}

void ReadAnswer(TERVCLI_HANDLE handle, Answer* answer) {
    int errorNumber = 0;
    // Without an error number the field is 0, the same as a reported 0; hasErrorNumber tells the
    // two apart.
    answer->hasErrorNumber = TERVCLI_GetErrorCode(handle, &errorNumber) == 0;
    answer->errorNumber = answer->hasErrorNumber ? errorNumber : 0;
    std::string message(kMessageCapacity, '\0');
    // Assigning through c_str() stops at the terminator, otherwise the message would carry the
    // whole buffer's zero bytes.
    if (TERVCLI_GetErrorMsg(handle, message.data()) == 0) answer->message = message.c_str();

    char* area = nullptr;
    // With no body to take keys from, the values stay as they are, but the error number and
    // message are already filled in.
    if (TERVCLI_GetCommArea(handle, &area) != 0 || area == nullptr) return;
    const std::string body = area;
    // No value is longer than the body that holds it.
    std::string buffer(body.size() + 1, '\0');
    for (const std::string& key : ApplicationKeys(body)) {
        AnswerValue value;
        value.key = key;
        // The key goes in with its escapes undone, and one buffer serves all values of the body.
        value.readResult = TERVCLI_GetValue(handle, key.c_str(), buffer.data(), static_cast<int>(body.size()));
        if (value.readResult == 0) value.value = buffer.c_str();
        // The whole marker must match, key included, so the text "_BASE64_B" under the key A stays
        // text.
        if (value.readResult == 0 && value.value == kBytePrefix + key) {
            char* bytes = nullptr;
            int length = 0;
            value.readResult = TERVCLI_GetVal(handle, key.c_str(), &bytes, &length);
            // The length is passed on because bytes may contain zeros, where c_str() would cut
            // them. After a refused read the marker is replaced by an empty value.
            value.value = value.readResult == 0 ? std::string(bytes, static_cast<std::size_t>(length)) : std::string();
            value.binary = value.readResult == 0;
        }
        // A value that could not be read is kept too, with its code, so the printers can show that
        // the key was there.
        answer->values.push_back(std::move(value));
    }
}

namespace {

// One cell of the current row: its text, or the bytes of a byte cell.
int ReadCell(TERVCLI_HANDLE handle, int column, std::string* buffer, ResultCell* cell) {
    // No cell is longer than the package that holds it.
    int length = 0;
    TERVCLI_GetCommLen(handle, &length);
    // The buffer only grows and is shared by all cells of a ReadResultSets run. A package length
    // of 500 needs 501 bytes, with the terminator. The length is asked for again at each cell
    // because a later fetch may bring a larger package.
    if (buffer->size() < static_cast<std::size_t>(length) + 1) buffer->resize(static_cast<std::size_t>(length) + 1);
    int result = TERVCLI_RsGetCol(handle, column, buffer->data());
    if (result != 0) return result;
    cell->value = buffer->c_str();
    cell->binary = cell->value.rfind(kBlobPrefix, 0) == 0;
    if (!cell->binary) return 0;
    char* bytes = nullptr;
    int size = 0;
    result = TERVCLI_RsGetVal(handle, column, &bytes, &size);
    // Overwrites the marker text with the bytes themselves, zeros included.
    if (result == 0) cell->value.assign(bytes, static_cast<std::size_t>(size));
    return result;
}

// The name and columns of the result set just opened.
int ReadHeader(TERVCLI_HANDLE handle, ResultSet* set) {
    char name[33] = "";
    int result = TERVCLI_RsGetCursorName(handle, name, sizeof name);
    if (result != 0) return result;
    set->name = name;
    int columns = 0;
    result = TERVCLI_RsGetColNum(handle, &columns);
    if (result != 0) return result;
    std::string column(kColumnNamesCapacity, '\0');
    // The library counts columns from 1; set->columns counts them from 0.
    for (int c = 1; c <= columns; ++c) {
        result = TERVCLI_RsGetColName(handle, c, column.data(), kColumnNamesCapacity);
        if (result != 0) return result;
        set->columns.push_back(column.c_str());
    }
    return 0;
}

}  // namespace

// Sets are opened by RsOpen, then by RsMore, and each is read to its last row before the next is
// asked for. The progress function must be callable, since calling an empty std::function throws.
int ReadResultSets(TERVCLI_HANDLE handle, Answer* answer, const FetchProgress& progress) {
    std::string buffer;
    int result = TERVCLI_RsOpen(handle);
    while (result == 0) {
        ResultSet set;
        result = ReadHeader(handle, &set);
        // Returned directly, so a 1 from the header or from a cell counts as a failure and is not
        // mistaken for the normal end of rows or sets.
        if (result != 0) return result;
        while ((result = TERVCLI_RsFetchRow(handle)) == 0) {
            // One cell per column, even if a read fails later; the printers index cells by column
            // and rely on this.
            std::vector<ResultCell> row(set.columns.size());
            for (std::size_t c = 0; c < row.size(); ++c) {
                result = ReadCell(handle, static_cast<int>(c) + 1, &buffer, &row[c]);
                if (result != 0) return result;
            }
            set.rows.push_back(std::move(row));
            // Reports at 1000, 2000 and so on; a set with fewer than 1000 rows reports nothing.
            if (set.rows.size() % kProgressRows == 0) progress(set.name, static_cast<int>(set.rows.size()));
        }
        // RsFetchRow gives 1 past the last row; anything else is a failure.
        if (result != 1) return result;
        // A set is added only after its last row, so a failure midway leaves complete sets in the
        // answer and drops the one being read.
        answer->resultSets.push_back(std::move(set));
        result = TERVCLI_RsMore(handle);
    }
    // RsOpen and RsMore give 1 when no further result set comes.
    return result == 1 ? 0 : result;
}

// A raw answer is printed as its body alone. Otherwise the labels and keys share one column, as
// wide as the longest key or ending and at least as wide as "message".
std::string AnswerText(const Answer& answer) {
    if (answer.raw) return answer.rawBody + "\n";
    std::size_t width = 7;  // "message"
    for (const AnswerValue& value : answer.values) width = std::max(width, value.key.size());
    width = std::max(width, answer.ending.size());
    std::string out;
    if (!answer.messageId.empty()) out += Pad("request", width) + "  " + answer.messageId + "\n";
    out += Pad("errno", width) + "  " + std::to_string(answer.errorNumber) + "\n";
    out += Pad("message", width) + "  " + answer.message + "\n";
    for (const AnswerValue& value : answer.values) {
        out += Pad(value.key, width) + "  ";
        if (value.readResult != 0)
            out += "(cannot be read: code " + std::to_string(value.readResult) + ")";
        else if (value.binary)
            out += "(" + std::to_string(value.value.size()) + " bytes, Base64) " + Base64Text(value.value);
        else
            out += value.value;
        out += "\n";
    }
    // The ending is empty unless the caller set it, so its line appears only for calls that have
    // one.
    if (!answer.ending.empty())
        out += Pad(answer.ending, width) + "  " + (answer.endingResult == 0 ? "done" : "failed") + "\n";
    for (const ResultSet& set : answer.resultSets) out += ResultSetText(set);
    return out;
}

// Builds the document by hand, so each list writes its comma before every element but the first. A
// raw answer closes early, after the program, result, message id and body.
std::string AnswerJson(const Answer& answer) {
    std::string out = "{\"program\": " + JsonText(answer.program) + ", \"result\": " + std::to_string(answer.result);
    if (!answer.messageId.empty()) out += ", \"messageId\": " + JsonText(answer.messageId);
    if (answer.raw) return out + ", \"answer\": " + JsonText(answer.rawBody) + "}\n";
    out += ", \"errno\": " + std::to_string(answer.errorNumber) + ", \"message\": " + JsonText(answer.message);
    out += ", \"values\": {";
    for (std::size_t i = 0; i < answer.values.size(); ++i) {
        const AnswerValue& value = answer.values[i];
        if (i > 0) out += ", ";
        out += JsonKey(value.key) + ": ";
        // An unreadable value becomes an object with its code in place of the text, which keeps it
        // apart from an empty value.
        if (value.readResult != 0)
            out += "{\"readResult\": " + std::to_string(value.readResult) + "}";
        else
            out += value.binary ? JsonBytes(value.value) : JsonText(value.value);
    }
    out += "}, \"resultSets\": [";
    for (std::size_t s = 0; s < answer.resultSets.size(); ++s) {
        const ResultSet& set = answer.resultSets[s];
        if (s > 0) out += ", ";
        out += "{\"name\": " + JsonText(set.name) + ", \"columns\": [";
        for (std::size_t c = 0; c < set.columns.size(); ++c) out += (c > 0 ? ", " : "") + JsonKey(set.columns[c]);
        out += "], \"rows\": [";
        for (std::size_t r = 0; r < set.rows.size(); ++r) {
            out += r > 0 ? ", {" : "{";
            // Rows are objects keyed by column name; the "columns" array before them records the
            // column order.
            for (std::size_t c = 0; c < set.columns.size(); ++c) {
                const ResultCell& cell = set.rows[r][c];
                out += (c > 0 ? ", " : "") + JsonKey(set.columns[c]) + ": " +
                       (cell.binary ? JsonBytes(cell.value) : JsonText(cell.value));
            }
            out += "}";
        }
        out += "]}";
    }
    out += "]";
    if (!answer.ending.empty())
        out +=
            ", \"ending\": " + JsonString(answer.ending) + ", \"endingResult\": " + std::to_string(answer.endingResult);
    return out + "}\n";
}

}  // namespace terv::tervcall
