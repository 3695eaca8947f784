// Builds the parameter list of an answer: pairs appended in order, result sets with
// their header, rows, end pair and table list. The server writes each key once, so it
// appends without the look-up for an earlier pair that the client's request buffer
// makes on every write (which would make an answer of many rows quadratic). Escaping
// is that of body/TextRoutines; this unit never writes an unescaped key or value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace terv::server {

// Invariants: Text() is always a valid parameter list; result sets are numbered from
// 1 in the order begun; rows go to the result set begun last, numbered on from its
// first row number; EndResultSet closes it. "_TL" is written by Finish only.
class AnswerBody {
public:
    // Appends key=value, both pair-escaped.
    void Add(std::string_view key, std::string_view value);
    void Add(std::string_view key, long long value);
    // Appends a text that is already a parameter list (for example a request body),
    // joined by "&"; empty text adds nothing.
    void AddRaw(std::string_view parameterList);

    // "_RS_%d=name;columns;names;firstRow". Column names are joined by "," as they
    // stand; names holding "," or ";" would not read back, and are refused (false).
    bool BeginResultSet(std::string_view name, const std::vector<std::string>& columnNames, int firstRow = 1);
    // The same with the column count and the names text as they stand (for a result
    // set that repeats a request table's header); a name or names text holding ";"
    // is refused (false).
    bool BeginResultSet(std::string_view name, int columnCount, std::string_view columnNames, int firstRow);
    // "_%d=" row text: cells cell-escaped and joined by ",", then pair-escaped.
    // Returns the row's number.
    int AddRow(const std::vector<std::string>& cells);
    // A byte value: key=_BASE64_key and _BASE64_key=<Base64 of bytes>, the form a
    // client's byte-value read (and a "_BLOB_r_c" cell) expects.
    void AddBytes(std::string_view key, std::string_view bytes);
    // "_EORS_%d=" the last row number.
    void EndResultSet();
    // Appends "_TL" (columns:rows; per result set) when there is a result set.
    void Finish();

    const std::string& Text() const { return text_; }
    std::string TakeText() { return std::move(text_); }

    // The answer of a refusal or failure: _ERRNO=code&_ERRMSG=message.
    static std::string ErrorBody(int code, std::string_view message);

private:
    void AppendSeparator();
    // Appends the text pair-escaped; a text with nothing to escape is copied as it is.
    void AppendEscaped(std::string_view text);

    struct ResultSet {
        int columns = 0;
        int rows = 0;
    };
    std::string text_;
    std::vector<ResultSet> resultSets_;
    int nextRow_ = 0;
    bool resultSetOpen_ = false;
    std::string cellScratch_;
};

}  // namespace terv::server
