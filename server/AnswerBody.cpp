/*
 * Builds an answer as key=value pairs joined by "&" in one growing text. A result set is a header
 * pair, numbered row pairs and an end pair; the list of sets and the next row number link them.
 * Rows belong between BeginResultSet and EndResultSet, and Finish comes last, because it ends an
 * open set and writes the totals of all sets.
 */
#include "server/AnswerBody.h"

#include "body/TextRoutines.h"
#include "util/Base64.h"

namespace terv::server {

void AnswerBody::AppendSeparator() {
    if (!text_.empty()) text_ += '&';
}

// An unchanged length is taken to mean that nothing needs escaping. Otherwise the text grows once
// and is escaped in place; since growing may move the buffer, the argument must not be a view into
// text_.
void AnswerBody::AppendEscaped(std::string_view text) {
    const std::size_t escapedLength = EscapedPairLength(text);
    if (escapedLength == text.size()) {
        text_.append(text);
        return;
    }
    const std::size_t start = text_.size();
    text_.resize(start + escapedLength);
    EscapePair(text, text_.data() + start);
}

void AnswerBody::Add(std::string_view key, std::string_view value) {
    AppendSeparator();
    AppendEscaped(key);
    text_ += '=';
    AppendEscaped(value);
}

void AnswerBody::Add(std::string_view key, long long value) { Add(key, std::to_string(value)); }

// The list goes in unescaped, so it must already be escaped pairs. An empty one is skipped, as it
// would leave a stray separator.
void AnswerBody::AddRaw(std::string_view parameterList) {
    if (parameterList.empty()) return;
    AppendSeparator();
    text_.append(parameterList);
}

// A comma or semicolon in a column name would be read as a separator of the header, so such a name
// is refused before anything is written.
bool AnswerBody::BeginResultSet(std::string_view name, const std::vector<std::string>& columnNames, int firstRow) {
    std::string names;
    for (const std::string& column : columnNames) {
        if (column.find_first_of(",;") != std::string::npos) return false;
        if (!names.empty()) names += ',';
        names += column;
    }
    return BeginResultSet(name, static_cast<int>(columnNames.size()), names, firstRow);
}

// Name "R", columns "a,b" and first row 1 give _RS_1 the value "R;2;a,b;1" before escaping. An
// open set is ended even if the new one is then refused.
bool AnswerBody::BeginResultSet(std::string_view name, int columnCount, std::string_view columnNames, int firstRow) {
    if (resultSetOpen_) EndResultSet();
    if (name.find(';') != std::string_view::npos || columnNames.find(';') != std::string_view::npos) return false;
    // Added before the key is built, so set numbers start at 1 and match the _EORS_ key.
    resultSets_.push_back({columnCount, 0});
    const std::string key = "_RS_" + std::to_string(resultSets_.size());
    std::string header(name);
    header += ';';
    header += std::to_string(columnCount);
    header += ';';
    header += columnNames;
    header += ';';
    header += std::to_string(firstRow);
    Add(key, header);
    nextRow_ = firstRow;
    resultSetOpen_ = true;
    return true;
}

int AnswerBody::AddRow(const std::vector<std::string>& cells) {
    std::string row;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) row += ',';
        // Leaves room for every byte of the cell to become three.
        cellScratch_.resize(cells[i].size() * 3);
        row.append(cellScratch_.data(), EscapeCell(cells[i].data(), cells[i].size(), cellScratch_.data()));
    }
    // The joined row is escaped once more here, as a pair's value.
    Add("_" + std::to_string(nextRow_), row);
    if (!resultSets_.empty()) ++resultSets_.back().rows;
    return nextRow_++;
}

// Key "pic" gets the value "_BASE64_pic", which is in turn the key of the encoded bytes.
void AnswerBody::AddBytes(std::string_view key, std::string_view bytes) {
    const std::string reference = "_BASE64_" + std::string(key);
    Add(key, reference);
    Add(reference, Base64EncodeString(std::string(bytes)));
}

// Writes the last row's number: three rows from 1 give 3, no rows give 0. A second call does
// nothing.
void AnswerBody::EndResultSet() {
    if (!resultSetOpen_) return;
    Add("_EORS_" + std::to_string(resultSets_.size()), nextRow_ - 1);
    resultSetOpen_ = false;
}

// Sets of 2 columns with 3 rows and 4 columns with none give "2:3;4:0;".
void AnswerBody::Finish() {
    EndResultSet();
    if (resultSets_.empty()) return;
    std::string list;
    for (const ResultSet& set : resultSets_) list += std::to_string(set.columns) + ":" + std::to_string(set.rows) + ";";
    Add("_TL", list);
}

std::string AnswerBody::ErrorBody(int code, std::string_view message) {
    AnswerBody body;
    body.Add("_ERRNO", code);
    body.Add("_ERRMSG", message);
    return body.TakeText();
}

}  // namespace terv::server
