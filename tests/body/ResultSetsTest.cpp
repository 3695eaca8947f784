/*
 * Reads answers back through ResultSets: opening a result set by its header, fetching or scrolling
 * to rows, and taking cells, names and counts. The first package of an answer goes straight into
 * the body; when a header or row is not there and more packages are due, opening and fetching
 * receive the next one, which replaces the body. Reader() makes a new object for each use, so the
 * cursor, the row bounds and the cells live in state_. The last part runs a fixed sequence of
 * reads over malformed answers and compares the results as one line of text.
 */
#include "body/ResultSets.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "body/RequestTables.h"
#include "body/TextRoutines.h"
#include "tests/body/QueuedPackages.h"

namespace terv {
namespace {

using test::QueuedPackages;

class ResultSetsTest : public ::testing::Test {
protected:
    ResultSets Reader() { return ResultSets(state_, body_, values_, packages_); }
    void Answer(std::vector<std::string> packages) { packages_.Answer(std::move(packages)); }
    // GetCol is given no size, so the destination has room for a whole row text. A failure comes
    // back as its number in angle brackets, "<2>" for instance, and so shows up in a comparison of
    // cells.
    std::string Col(int column) {
        std::vector<char> out(TableState::kRowTextSize + 1, '#');
        const int result = Reader().GetCol(column, out.data());
        return result == 0 ? std::string(out.data()) : "<" + std::to_string(result) + ">";
    }
    std::string Row() {
        std::string row;
        for (int c = 1; c <= state_.columnCount; ++c) row += (c > 1 ? "|" : "") + Col(c);
        return row;
    }
    // Takes the bytes by their length, as they may hold zeros. They are read after the temporary
    // reader is gone, so they must not depend on it. Null data gives "<null>", which tells it from
    // an empty cell.
    std::string Val(int column, int* result = nullptr) {
        char* data = nullptr;
        int length = -1;
        const int r = Reader().GetVal(column, &data, &length);
        if (result) *result = r;
        return data ? std::string(data, static_cast<std::size_t>(length)) : "<null>";
    }

    RequestBuffer body_;
    TableState state_;
    ValueBuffer values_;
    // Bound to the body above: each receive replaces the text that the readers work on.
    QueuedPackages packages_{body_};
};

TEST_F(ResultSetsTest, WorkedExampleAnswerReadsBack) {
    Answer({"_ERRNO=0&_ERRMSG=&_RS_1=ITEMS;2;code,qty;1&_1=X1,5&_2=Y@402CZ,7&_EORS_1=2&_TL=2:2;"});
    ASSERT_EQ(Reader().Open(), 0);
    // Open stands before the first row, so a fetch is needed before cells can be read.
    ASSERT_EQ(Reader().FetchRow(), 0);
    EXPECT_EQ(Row(), "X1|5");
    ASSERT_EQ(Reader().FetchRow(), 0);
    // Both escapes are undone by now: "Y@402CZ" gives "Y@2CZ" as part of the row and "Y,Z" as a
    // cell.
    EXPECT_EQ(Row(), "Y,Z|7");
    EXPECT_EQ(Reader().FetchRow(), kNoFurtherRow);
    int rows = 0;
    // The table counts come from the entry "2:2;" of the "_TL" pair and not from counting rows.
    EXPECT_EQ(Reader().GetTableRowNum(1, &rows), 0);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(Reader().GetTableColNum(1, &rows), 0);
    EXPECT_EQ(rows, 2);
    // Room for the 32 characters a cursor name can have, and the terminator.
    char name[33];
    EXPECT_EQ(Reader().GetCursorName(name, sizeof name), 0);
    EXPECT_STREQ(name, "ITEMS");
}

TEST_F(ResultSetsTest, TwoResultSetsOpenInTurn) {
    Answer({"_ERRNO=0&_RS_1=A;1;a;1&_1=x&_2=y&_EORS_1=2&_RS_2=B;2;b,c;3&_3=p,q&_EORS_2=3&_TL=1:2;2:1;"});
    ASSERT_EQ(Reader().Open(), 0);
    EXPECT_EQ(Reader().FetchRow(), 0);
    EXPECT_EQ(Reader().FetchRow(), 0);
    EXPECT_EQ(Row(), "y");
    EXPECT_EQ(Reader().FetchRow(), kNoFurtherRow);
    ASSERT_EQ(Reader().More(), 0);
    // The rows of the second result set go on from the first, so its header names 3 as the first
    // row.
    EXPECT_EQ(state_.firstRow, 3);
    int columns = 0;
    EXPECT_EQ(Reader().GetColNum(&columns), 0);
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(Reader().FetchRow(), 0);
    EXPECT_EQ(Row(), "p|q");
    EXPECT_EQ(Reader().More(), kNoResultSet);
    // The failed More has not moved on: the count still stands at the second result set.
    EXPECT_EQ(state_.tableCount, 2);
    // Open starts again from result set 1 of the package at hand.
    ASSERT_EQ(Reader().Open(), 0);
    EXPECT_EQ(Reader().FetchRow(), 0);
    EXPECT_EQ(Row(), "x");
}

// NumResultCols opens the first result set when none is open yet. Called again it must not go on
// to the next one, whose single column would give 1 instead of 3.
TEST_F(ResultSetsTest, NumResultColsOpensTheFirstResultSetOnce) {
    Answer({"_RS_1=A;3;a,b,c;1&_1=1,2,3&_EORS_1=1&_RS_2=B;1;d;2"});
    int columns = -1;
    EXPECT_EQ(Reader().NumResultCols(&columns), 0);
    EXPECT_EQ(columns, 3);
    EXPECT_EQ(Reader().NumResultCols(&columns), 0);
    EXPECT_EQ(columns, 3);
    EXPECT_EQ(state_.tableCount, 1);
    EXPECT_EQ(Reader().NumResultCols(nullptr), kMissingOutput);
}

TEST_F(ResultSetsTest, ScrollingMovesWithinTheResultSet) {
    Answer({"_RS_1=R;1;a;7&_7=seven&_8=eight&_9=nine&_EORS_1=9"});
    ASSERT_EQ(Reader().Open(), 0);
    int rows = 0;
    EXPECT_EQ(Reader().GetRowNum(&rows), 0);
    // The rows are 7 to 9, so the count is 9 - 7 + 1.
    EXPECT_EQ(rows, 3);
    struct Step {
        int orientation, offset, result;
        std::string row;  // the cell afterwards, when the result is 0
    };
    // The steps build on each other. Absolute offsets count from 1 within the result set, so 1 is
    // row 7 and 3 is row 9; relative ones count from the row at hand, so -1 after row 9 gives row
    // 8, and -2 from there would be row 6, before the first. The offsets at the ends of the int
    // range must be refused as outside and must not wrap round to a row that exists.
    const std::vector<Step> steps = {
        {kFetchAbsolute, 1, 0, "seven"},
        {kFetchAbsolute, 3, 0, "nine"},
        {kFetchAbsolute, 4, kScrollOutside, ""},
        {kFetchAbsolute, 0, kScrollOutside, ""},
        {kFetchFirst, 0, 0, "seven"},
        {kFetchPrior, 0, kScrollOutside, ""},
        {kFetchLast, 0, 0, "nine"},
        {kFetchNext, 0, kScrollOutside, ""},
        {kFetchRelative, -1, 0, "eight"},
        {kFetchRelative, -2, kScrollOutside, ""},
        {kFetchRelative, 2147483647, kScrollOutside, ""},
        {kFetchPrior, 0, 0, "seven"},
        {kFetchNext, 0, 0, "eight"},
        {7, 0, kScrollBadOrientation, ""},
        {0, 0, kScrollBadOrientation, ""},
        {kFetchAbsolute, -2147483647 - 1, kScrollOutside, ""},
    };
    for (const Step& step : steps) {
        const int row = state_.currentRow;
        EXPECT_EQ(Reader().FetchRowScroll(step.orientation, step.offset), step.result)
            << step.orientation << "," << step.offset;
        if (step.result == 0) {
            EXPECT_EQ(Row(), step.row);
        } else {
            // A scroll that is refused leaves the cursor where it was, so the next step starts
            // from the same row.
            EXPECT_EQ(state_.currentRow, row);
        }
    }
}

TEST_F(ResultSetsTest, ScrollingToARowMissingFromTheBodyMovesTheCursor) {
    Answer({"_RS_1=R;1;a;1&_1=one&_3=three&_EORS_1=3"});
    ASSERT_EQ(Reader().Open(), 0);
    EXPECT_EQ(Reader().FetchRowScroll(kFetchAbsolute, 2), kScrollRowMissing);
    // Row 2 lies within 1 to 3 but has no pair. Unlike a scroll outside the bounds this one moves
    // the cursor, which is why the next scroll arrives at row 3.
    EXPECT_EQ(state_.currentRow, 2);
    EXPECT_EQ(Reader().FetchRowScroll(kFetchNext, 0), 0);
    EXPECT_EQ(Row(), "three");
}

// The order matters: the pair escape is undone first, then the row is split at its commas, then
// each cell is unescaped. "a@402Cb,c" becomes "a@2Cb,c", splits into "a@2Cb" and "c", and gives
// "a,b" and "c". Unescaping the cells before the split would add a comma to split at.
TEST_F(ResultSetsTest, RowsAreSplitIntoTheColumnsAndCellsUnescaped) {
    struct Case {
        std::string row;
        std::string cells;
    };
    const std::vector<Case> cases = {
        {"a@402Cb,c", "a,b|c|"},       // "," inside a cell
        {"x@4040y,@402C,", "x@y|,|"},  // "@" and a lone "," cell, then an empty one
        {"only", "only||"},            // fewer fields: the remaining cells are empty
        {"1,2,3,4,5", "1|2|3"},        // more fields: the extra ones are ignored
        {",,", "||"},
        {"", "||"},
        {"@2c,@41,@", "@2c|@41|@"},  // sequences that are no escape stay as they are
    };
    for (const Case& c : cases) {
        const std::string answer = "_RS_1=R;3;a,b,c;1&_1=" + c.row + "&_EORS_1=1";
        Answer({answer});
        ASSERT_EQ(Reader().Open(), 0);
        ASSERT_EQ(Reader().FetchRow(), 0) << c.row;
        EXPECT_EQ(Row(), c.cells) << c.row;
    }
}

// Cells longer than their slots make the slots grow, shorter ones after them are read
// into the grown slots; and the cells of each row fetched, saved again as a request
// row, give the row pair they were read from.
TEST_F(ResultSetsTest, CellsOfEveryLengthAreReadRowAfterRowAndSaveAsTheyWereRead) {
    const std::vector<std::vector<std::string>> rows = {
        {"short", "a,b", "@"}, {std::string(1000, 'L') + ",", "x", std::string(300, 'm') + "@"},
        {"", "tiny", "z"},     {"p%&=q", std::string(5000, 'n'), ""},
        {"last", "", "@@,,"},
    };
    std::string answer = "_RS_1=R;3;a,b,c;1";
    std::vector<std::string> rowPairs;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::string row;
        for (const std::string& cell : rows[r]) {
            // Each character takes at most three after escaping; EscapeCell returns the length
            // really used.
            std::string escaped(cell.size() * 3, '\0');
            escaped.resize(EscapeCell(cell.data(), cell.size(), escaped.data()));
            // The address tells the first cell from a later one that follows only empty cells: in
            // the row that starts with "", the text is still empty at "tiny", yet a comma is due.
            row += (row.empty() && &cell == &rows[r][0] ? "" : ",") + escaped;
        }
        rowPairs.push_back("&_" + std::to_string(r + 1) + "=" + EscapePair(row));
        answer += rowPairs.back();
    }
    answer += "&_EORS_1=" + std::to_string(rows.size());
    Answer({answer});
    ASSERT_EQ(Reader().Open(), 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(Reader().FetchRow(), 0) << r;
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(Col(c), rows[r][static_cast<std::size_t>(c - 1)]) << r << " " << c;
        RequestBuffer request;
        ASSERT_EQ(request.Reset(), 0);
        int replyComplete = 0;
        // Works on the same state the reader filled, so SaveRow writes the cells just fetched
        // under the row number they were fetched with.
        RequestTables tables(state_, request, replyComplete);
        ASSERT_EQ(tables.SaveRow(), 0);
        EXPECT_EQ(std::string(request.Text()), rowPairs[r]) << r;
    }
    EXPECT_EQ(Reader().FetchRow(), kNoFurtherRow);
}

// Rows are looked for with the "&" before their key, and a pair at the very start of the body has
// none. The fetch does not skip to row 2 either: the cursor stays at 0, before the first row.
TEST_F(ResultSetsTest, ARowPairAtTheVeryStartIsNotFound) {
    Answer({"_1=first&_RS_1=R;1;a;1&_2=second&_EORS_1=2"});
    ASSERT_EQ(Reader().Open(), 0);
    EXPECT_EQ(Reader().FetchRow(), kNoFurtherRow);
    EXPECT_EQ(state_.currentRow, 0);
}

TEST_F(ResultSetsTest, WithoutAnEndPairRowsAreFetchedUntilOneIsMissing) {
    Answer({"_RS_1=R;1;a;1&_1=x&_2=y"});
    ASSERT_EQ(Reader().Open(), 0);
    // -1 stands for an end not seen yet. With a complete answer there is nothing to receive, so
    // the first missing row is the end of the rows.
    EXPECT_EQ(state_.lastRow, -1);
    EXPECT_EQ(Reader().FetchRow(), 0);
    EXPECT_EQ(Reader().FetchRow(), 0);
    EXPECT_EQ(Reader().FetchRow(), kNoFurtherRow);
    int rows = 0;
    EXPECT_EQ(Reader().GetRowNum(&rows), kEndNotSeen);
    EXPECT_EQ(rows, -1);
    EXPECT_EQ(packages_.received, 0);
}

// Row numbers at the ends of the int range: no row follows the largest (none wraps
// round to the smallest), and a count of rows that an int cannot hold is the largest
// int.
TEST_F(ResultSetsTest, RowNumbersAtTheEndsOfTheIntRange) {
    // The second row pair has the number that 2147483647 + 1 would wrap round to, so a wrong step
    // would find it.
    Answer({"_RS_1=R;1;a;2147483647&_2147483647=last&_-2147483648=wrapped"});
    ASSERT_EQ(Reader().Open(), 0);
    ASSERT_EQ(Reader().FetchRow(), 0);
    EXPECT_EQ(Row(), "last");
    EXPECT_EQ(Reader().FetchRow(), kNoFurtherRow);
    EXPECT_EQ(state_.currentRow, 2147483647);

    // Forgets the first answer's result set, so that Open starts from nothing.
    state_.Clear();
    Answer({"_RS_1=R;1;a;-999999999&_EORS_1=2147483647"});
    ASSERT_EQ(Reader().Open(), 0);
    int rows = 0;
    EXPECT_EQ(Reader().GetRowNum(&rows), 0);
    // 2147483647 - (-999999999) + 1 is 3147483647, which an int cannot hold.
    EXPECT_EQ(rows, 2147483647);
}

// Each search starts where the last row was found and goes back to the start when that gives
// nothing. Row 1 stands last here, so rows 2 and 3 are both found only by the second search.
TEST_F(ResultSetsTest, RowsOutOfOrderAreFoundFromTheStart) {
    Answer({"_RS_1=R;1;a;1&_3=c&_2=b&_1=a&_EORS_1=3"});
    ASSERT_EQ(Reader().Open(), 0);
    std::string rows;
    while (Reader().FetchRow() == 0) rows += Row();
    EXPECT_EQ(rows, "abc");
}

TEST_F(ResultSetsTest, TheRowSearchHintStandsOnTheAmpersandAfterTheRowFound) {
    const std::string answer = "_RS_1=R;1;a;1&_1=xx&_2=yy&_EORS_1=2";
    Answer({answer});
    ASSERT_EQ(Reader().Open(), 0);
    ASSERT_EQ(Reader().FetchRow(), 0);
    // Rows mostly follow one another, so the next search finds its pair at once, at the very "&"
    // it starts from.
    EXPECT_EQ(state_.rowSearchHint, answer.find("&_2="));
    ASSERT_EQ(Reader().FetchRow(), 0);
    EXPECT_EQ(state_.rowSearchHint, answer.find("&_EORS_1"));
    // A hint beyond the body (left by a longer one) falls back to the start.
    Answer({"_RS_1=R;1;a;1&_1=z"});
    state_.rowSearchHint = 500;
    ASSERT_EQ(Reader().Open(), 0);
    ASSERT_EQ(Reader().FetchRow(), 0);
    EXPECT_EQ(Row(), "z");
    // With no "&" after the last pair, the hint is 0.
    EXPECT_EQ(state_.rowSearchHint, 0u);
}

TEST_F(ResultSetsTest, ByteCellsAreReadThroughTheirReference) {
    Answer(
        {"_RS_1=R;3;a,b,c;3&_3=_BLOB_3_2,_BLOB_3_2,_BLOB_x_2&_BLOB_3_2=_BASE64__BLOB_3_2&_BASE64__BLOB_3_2=AP8Q"
         "&_4=_BLOB_4_1,_BLOB_12345678901234567890_1,_BLOB_4_0&_EORS_1=4"});
    ASSERT_EQ(Reader().Open(), 0);
    ASSERT_EQ(Reader().FetchRow(), 0);
    int result = -9;
    // The cell names row 3, column 2, and its pair leads on to the Base64 text "AP8Q". The length
    // is given because the bytes begin with a zero, which would end a C string.
    EXPECT_EQ(Val(2, &result), std::string("\x00\xFF\x10", 3));
    EXPECT_EQ(result, 0);
    // "x" is not a row number, so this is no reference and the cell is delivered as plain text.
    EXPECT_EQ(Val(3, &result), "_BLOB_x_2");
    EXPECT_EQ(result, 0);
    char* data = nullptr;
    int length = 0;
    EXPECT_EQ(Reader().GetValByName("b", &data, &length), 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(Reader().GetValByName("d", &data, &length), kColumnNotFound);
    // The pointer left from the successful call is cleared, so a caller cannot go on with the
    // bytes of another column.
    EXPECT_EQ(data, nullptr);
    ASSERT_EQ(Reader().FetchRow(), 0);
    // A reference to a pair the body lacks; a text over 27 characters; column 0.
    EXPECT_EQ(Val(1, &result), "<null>");
    EXPECT_EQ(result, kGetValNotFound);
    EXPECT_EQ(Val(2, &result), "_BLOB_12345678901234567890_1");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Val(3, &result), "_BLOB_4_0");
    EXPECT_EQ(result, 0);
}

TEST_F(ResultSetsTest, ColumnNamesKeepTheHeadersBlanks) {
    Answer({"_RS_1=R;3; first ,second\t, third;1&_1=1,2,3&_EORS_1=1"});
    ASSERT_EQ(Reader().Open(), 0);
    ASSERT_EQ(Reader().FetchRow(), 0);
    char out[64];
    // The last argument chooses between the trimmed name and the one with the header's blanks.
    EXPECT_EQ(Reader().GetColName(1, out, sizeof out, true), 0);
    EXPECT_STREQ(out, "first");
    EXPECT_EQ(Reader().GetColName(1, out, sizeof out, false), 0);
    EXPECT_STREQ(out, " first ");
    EXPECT_EQ(Reader().GetColName(4, out, sizeof out, true), kColumnNotFound);
    EXPECT_EQ(Reader().GetColName(0, out, sizeof out, true), kColumnNotFound);
    EXPECT_EQ(Reader().GetColNames(out, sizeof out), 0);
    EXPECT_STREQ(out, " first ,second\t, third");
    // The names take 22 characters and need a 23rd byte for the terminator. A list that does not
    // fit is not cut; the destination is left empty.
    EXPECT_EQ(Reader().GetColNames(out, 22), kNamesDoNotFit);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(Reader().GetColNames(out, 23), 0);
    // Gives the cell of the named column in the row at hand. The names to compare with are trimmed
    // but the one asked for is not, so " third" below finds nothing and empties the destination.
    EXPECT_EQ(Reader().GetColByName("third", out), 0);
    EXPECT_STREQ(out, "3");
    EXPECT_EQ(Reader().GetColByName(" third", out), kColumnNotFound);
    EXPECT_STREQ(out, "");
    // A name that does not fit is cut to the size without a terminator.
    char small[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(Reader().GetColName(2, small, 3, true), kNameCut);
    EXPECT_EQ(std::string(small, 4), "sec#");
}

TEST_F(ResultSetsTest, CursorNameIsCutToTheSize) {
    Answer({"_RS_1=" + std::string(40, 'C') + ";1;a;1&_EORS_1=0"});
    ASSERT_EQ(Reader().Open(), 0);
    // The state keeps 32 of the 40 characters, so the sizes below are measured against 32.
    EXPECT_EQ(state_.cursorName.View(), std::string(32, 'C'));
    struct Case {
        int size;
        int result;
        std::string written;
    };
    // Size 33 takes the name and its terminator. At 32 or less the name is cut and gets no
    // terminator; at 36 all the bytes left over are set to zero; at 0 or below nothing is written.
    const std::vector<Case> cases = {
        {33, 0, std::string(32, 'C') + '\0'},
        {32, kNameCut, std::string(32, 'C')},
        {3, kNameCut, "CCC"},
        {36, 0, std::string(32, 'C') + std::string(4, '\0')},
        {0, kNameCut, ""},
        {-1, kNameCut, ""},
    };
    for (const Case& c : cases) {
        std::string out(40, '#');
        EXPECT_EQ(Reader().GetCursorName(out.data(), c.size), c.result) << c.size;
        EXPECT_EQ(out.substr(0, c.written.size()), c.written) << c.size;
        // The byte just after the expected text must be untouched, whatever the size.
        EXPECT_EQ(out[c.written.size()], '#') << c.size;
    }
}

TEST_F(ResultSetsTest, TableListCountsComeFromTheTlPair) {
    struct Case {
        std::string list;  // "" for no "_TL" pair
        int table, field, result, count;
    };
    // An entry is "columns:rows;", with field 1 for the columns and field 2 for the rows, so table
    // 2 of "3:2;1:30;" has one column and 30 rows. A list of 2049 characters is treated like one
    // that is absent, while a negative number is passed on as it stands.
    const std::vector<Case> cases = {
        {"3:2;1:30;", 2, 2, 0, 30},           {"3:2;1:30;", 2, 1, 0, 1},
        {"3:2;1:30;", 3, 1, kNoSuchTable, 0}, {"3:2;1:30;", 0, 1, kNoSuchTable, 0},
        {"3;", 1, 2, kEntryIncomplete, 0},    {"3:;", 1, 2, kEntryIncomplete, 0},
        {"x:y;", 1, 1, kEntryIncomplete, 0},  {"-2:5;", 1, 1, 0, -2},
        {"", 1, 1, kNoTableList, 0},          {std::string(2049, '1'), 1, 1, kNoTableList, 0},
    };
    for (const Case& c : cases) {
        Answer({c.list.empty() ? "_ERRNO=0" : "_ERRNO=0&_TL=" + c.list});
        // A value that none of the cases expects, so the 0 given on a failure must have been
        // written.
        int count = 77;
        const int result =
            c.field == 1 ? Reader().GetTableColNum(c.table, &count) : Reader().GetTableRowNum(c.table, &count);
        EXPECT_EQ(result, c.result) << c.list << " " << c.table;
        EXPECT_EQ(count, c.count) << c.list << " " << c.table;
    }
}

TEST_F(ResultSetsTest, TwoPackageAnswerIsFetchedOnDemand) {
    Answer({"_ERRNO=0&_RS_1=R;2;a,b;1&_1=x,1&_2=y,2", "_ERRNO=0&_3=z,3&_EORS_1=3"});
    ASSERT_EQ(Reader().Open(), 0);
    EXPECT_EQ(state_.lastRow, -1);
    // Scrolling needs the end of the result set and does not fetch packages to find it, so it is
    // refused until the end is known.
    EXPECT_EQ(Reader().FetchRowScroll(kFetchFirst, 0), kScrollIncomplete);
    ASSERT_EQ(Reader().FetchRow(), 0);
    EXPECT_EQ(Row(), "x|1");
    ASSERT_EQ(Reader().FetchRow(), 0);
    EXPECT_EQ(Row(), "y|2");
    EXPECT_EQ(packages_.received, 0);
    // Row 3 is not in the body and the answer is not complete, so the fetch receives the second
    // package and searches there. The end pair in it sets the last row to 3.
    ASSERT_EQ(Reader().FetchRow(), 0);
    EXPECT_EQ(packages_.received, 1);
    EXPECT_EQ(state_.lastRow, 3);
    EXPECT_EQ(Row(), "z|3");
    EXPECT_EQ(Reader().FetchRow(), kNoFurtherRow);
    // Nothing is left to receive, so closing gives 0 and the count of receives stays at 1.
    EXPECT_EQ(Reader().Close(), 0);
    EXPECT_EQ(packages_.received, 1);
}

TEST_F(ResultSetsTest, CloseDrainsTheAnswerAndScrollingThenWorksOnTheLastPackage) {
    Answer({"_RS_1=R;1;a;1&_1=p", "_2=q", "_3=r&_4=s&_EORS_1=4"});
    ASSERT_EQ(Reader().Open(), 0);
    ASSERT_EQ(Reader().FetchRow(), 0);
    EXPECT_EQ(Reader().FetchRowScroll(kFetchNext, 0), kScrollIncomplete);
    // Receives the two packages still due without reading their rows. The body is then the last
    // package, with rows 3 and 4 only.
    EXPECT_EQ(Reader().Close(), 0);
    EXPECT_EQ(packages_.received, 2);
    ASSERT_EQ(Reader().FetchRowScroll(kFetchAbsolute, 4), kScrollOutside);  // the end pair came with the body
    // Set by hand, since closing has not taken the end pair into the state. With the end known,
    // scrolling works on the rows in the body.
    state_.lastRow = 4;
    ASSERT_EQ(Reader().FetchRowScroll(kFetchLast, 0), 0);
    EXPECT_EQ(Row(), "s");
    EXPECT_EQ(Reader().FetchRowScroll(kFetchFirst, 0), kScrollRowMissing);  // row 1 went with package 1
}

TEST_F(ResultSetsTest, AHeaderInALaterPackageIsFetchedWhenOpening) {
    Answer({"_ERRNO=0", "_ERRNO=0&_RS_1=R;1;a;1&_1=v&_EORS_1=1"});
    // Opening receives further packages while the header is missing and the answer is not
    // complete.
    ASSERT_EQ(Reader().Open(), 0);
    EXPECT_EQ(packages_.received, 1);
    ASSERT_EQ(Reader().FetchRow(), 0);
    EXPECT_EQ(Row(), "v");
}

TEST_F(ResultSetsTest, FailedReceivesGiveTheirResults) {
    // A second package that completes the answer without a header.
    Answer({"_ERRNO=0", "_ERRNO=0"});
    EXPECT_EQ(Reader().More(), kNoResultSet);
    EXPECT_EQ(packages_.received, 1);
    // Packages pending, but the receive fails.
    packages_.Answer({"_RS_1=R;1;a;1&_1=v"}, false);
    ASSERT_EQ(Reader().Open(), 0);
    EXPECT_EQ(Reader().FetchRow(), 0);
    EXPECT_EQ(Reader().FetchRow(), kFetchReceiveFailed);
    // The failed receive does not move the cursor from the row last fetched.
    EXPECT_EQ(state_.currentRow, 1);
    EXPECT_EQ(Reader().More(), kOpenReceiveFailed);
    // More has failed as well, and the first result set still counts as the open one.
    EXPECT_EQ(state_.tableCount, 1);
    EXPECT_EQ(Reader().Close(), kCloseReceiveFailed);
    packages_.Answer({"_ERRNO=0"}, false);
    // A failed receive while opening the first result set comes out of Open as kNoResultSet, where
    // More above gave kOpenReceiveFailed.
    EXPECT_EQ(Reader().Open(), kNoResultSet);
}

// Answers a server could send in error or that a fuzzer finds, read with every reading
// operation in turn. Each row gives the answer's packages and the transcript of the
// results; whatever the answer, no read writes past its destination, no operation
// changes the body, and every result is one the operations document.
struct BadAnswer {
    // Also becomes the name of the test, with characters other than letters and digits turned into
    // "_", so labels must still differ after that.
    const char* label;
    std::vector<std::string> packages;
    // After each "fetch=0" come the columns from 0 to one past the last, as the result of GetCol,
    // "/", the result of GetVal and, when that is 0, ":" and the value. "fetch=0,2/2,0/0:v,2/2" is
    // a row of one column holding "v", with the columns on either side refused.
    std::string transcript;
    // false: a further package is announced but never arrives.
    bool complete = true;
};

// Each answer runs as a test of its own, with a new body, state and queue.
class ResultSetsBadInput : public ResultSetsTest, public ::testing::WithParamInterface<BadAnswer> {};

// Runs every read over the answer and writes down what each gave.
std::string ReadEverything(ResultSets reader, TableState& state, RequestBuffer& body) {
    std::string transcript = "open=" + std::to_string(reader.Open());
    std::vector<char> cell(TableState::kRowTextSize + 2, '#');
    // At most eight rows, so an answer whose rows never end still gives a transcript of limited
    // length.
    for (int fetch = 0; fetch < 8; ++fetch) {
        const int result = reader.FetchRow();
        transcript += " fetch=" + std::to_string(result);
        if (result != 0) break;
        // Taken after the fetch, which may itself replace the body by the next package. The reads
        // of the cells must not change it.
        const std::string before = body.Text();
        // Goes one column beyond the valid ones at both ends.
        for (int column = 0; column <= state.columnCount + 1; ++column) {
            cell.back() = '#';
            const int got = reader.GetCol(column, cell.data());
            // The last byte lies past the longest cell with its terminator, so a write beyond the
            // row text would change it.
            EXPECT_EQ(cell.back(), '#');
            char* data = nullptr;
            int length = 0;
            const int value = reader.GetVal(column, &data, &length);
            transcript += "," + std::to_string(got) + "/" + std::to_string(value);
            if (value == 0) transcript += ":" + std::string(data, static_cast<std::size_t>(length));
        }
        EXPECT_EQ(std::string(body.Text()), before);
    }
    const int scroll = reader.FetchRowScroll(kFetchFirst, 0);
    int rows = 0, columns = 0;
    const int rowCount = reader.GetRowNum(&rows);
    const int tableColumns = reader.GetTableColNum(1, &columns);
    // Kept small on purpose: a column name of 20 characters fits neither buffer, and both ways of
    // reporting that are seen.
    char names[16];
    char name[8];
    transcript += " scroll=" + std::to_string(scroll) + " rows=" + std::to_string(rowCount) + ":" +
                  std::to_string(rows) + " tl=" + std::to_string(tableColumns) + ":" + std::to_string(columns) +
                  " names=" + std::to_string(reader.GetColNames(names, sizeof names)) +
                  " name=" + std::to_string(reader.GetColName(1, name, sizeof name, true)) +
                  " more=" + std::to_string(reader.More()) + " close=" + std::to_string(reader.Close());
    return transcript;
}

TEST_P(ResultSetsBadInput, IsReadWithinBoundsAndWithDocumentedResults) {
    const BadAnswer& answer = GetParam();
    // Passes the flag on, so that an announced package can fail to arrive.
    packages_.Answer(answer.packages, answer.complete);
    EXPECT_EQ(ReadEverything(Reader(), state_, body_), answer.transcript);
    // Checked for every answer, whether or not it could be opened.
    EXPECT_LE(state_.cursorName.View().size(), 32u);
}

// Longer than the 32 characters that a cursor name keeps.
const std::string kLongName(50, 'N');
// More than a row text holds; 24191 characters of it are delivered.
const std::string kLongRow(30000, 'r');

// A damaged header makes Open give 1 but More 8, while a header over 8192 characters counts as
// none, and both give 1. "rows=1:-1" means that no end is known. "tl=4" is an answer without a
// table list, "tl=3" a list whose entries are no numbers. For a byte cell 13 means that the pair
// it names is missing, 15 that the Base64 pair named in turn is missing. In the answer whose later
// package is lost, fetch, More and close each report the failed receive with a code of their own.
INSTANTIATE_TEST_SUITE_P(
    Answers, ResultSetsBadInput,
    ::testing::Values(
        BadAnswer{
            "no header", {"_ERRNO=0&_1=a"}, "open=1 fetch=1 scroll=1 rows=1:-1 tl=4:0 names=0 name=1 more=1 close=0"},
        BadAnswer{"header cut after the name",
                  {"_RS_1=R&_1=a&_EORS_1=1"},
                  "open=1 fetch=1 scroll=1 rows=1:-1 tl=4:0 names=0 name=1 more=8 close=0"},
        BadAnswer{"header without first row",
                  {"_RS_1=R;1;a&_1=a"},
                  "open=1 fetch=1 scroll=1 rows=1:-1 tl=4:0 names=0 name=1 more=8 close=0"},
        BadAnswer{"column count not a number",
                  {"_RS_1=R;x;a;1&_1=a"},
                  "open=1 fetch=1 scroll=1 rows=1:-1 tl=4:0 names=0 name=1 more=8 close=0"},
        BadAnswer{"column count too large",
                  {"_RS_1=R;2000000000;a;1&_1=a"},
                  "open=1 fetch=1 scroll=1 rows=1:-1 tl=4:0 names=0 name=1 more=8 close=0"},
        BadAnswer{"header over 8192 characters",
                  {"_RS_1=R;1;" + std::string(8200, 'n') + ";1&_1=a"},
                  "open=1 fetch=1 scroll=1 rows=1:-1 tl=4:0 names=0 name=1 more=1 close=0"},
        BadAnswer{"cursor name over 32 characters",
                  {"_RS_1=" + kLongName + ";1;a;1&_1=v&_EORS_1=1"},
                  "open=0 fetch=0,2/2,0/0:v,2/2 fetch=1 scroll=0 rows=0:1 tl=4:0 names=0 name=0 more=1 close=0"},
        BadAnswer{"more fields than columns",
                  {"_RS_1=R;1;a;1&_1=v,w,x&_EORS_1=1"},
                  "open=0 fetch=0,2/2,0/0:v,2/2 fetch=1 scroll=0 rows=0:1 tl=4:0 names=0 name=0 more=1 close=0"},
        BadAnswer{"fewer fields than columns",
                  {"_RS_1=R;2;a,b;1&_1=v&_EORS_1=1"},
                  "open=0 fetch=0,2/2,0/0:v,0/0:,2/2 fetch=1 scroll=0 rows=0:1 tl=4:0 names=0 name=0 more=1 close=0"},
        BadAnswer{"row numbers out of order",
                  {"_RS_1=R;1;a;1&_2=b&_1=a&_EORS_1=2"},
                  "open=0 fetch=0,2/2,0/0:a,2/2 fetch=0,2/2,0/0:b,2/2 fetch=1 scroll=0 rows=0:2 tl=4:0 names=0 "
                  "name=0 more=1 close=0"},
        BadAnswer{"end before the first row",
                  {"_RS_1=R;1;a;5&_5=a&_EORS_1=2"},
                  "open=0 fetch=0,2/2,0/0:a,2/2 fetch=1 scroll=0 rows=1:-1 tl=4:0 names=0 name=0 more=1 close=0"},
        BadAnswer{"table list not numbers",
                  {"_RS_1=R;1;a;1&_1=a&_EORS_1=1&_TL=a:b;"},
                  "open=0 fetch=0,2/2,0/0:a,2/2 fetch=1 scroll=0 rows=0:1 tl=3:0 names=0 name=0 more=1 close=0"},
        BadAnswer{"byte reference to a missing pair",
                  {"_RS_1=R;1;a;1&_1=_BLOB_1_1&_EORS_1=1"},
                  "open=0 fetch=0,2/2,0/13,2/2 fetch=1 scroll=0 rows=0:1 tl=4:0 names=0 name=0 more=1 close=0"},
        BadAnswer{"byte reference whose pair names no Base64 pair",
                  {"_RS_1=R;1;a;1&_1=_BLOB_1_1&_BLOB_1_1=_BASE64__BLOB_1_1&_EORS_1=1"},
                  "open=0 fetch=0,2/2,0/15,2/2 fetch=1 scroll=0 rows=0:1 tl=4:0 names=0 name=0 more=1 close=0"},
        BadAnswer{"row over the row text",
                  {"_RS_1=R;1;a;1&_1=" + kLongRow + "&_EORS_1=1"},
                  "open=0 fetch=0,2/2,0/0:" + std::string(24191, 'r') +
                      ",2/2 fetch=1 scroll=0 rows=0:1 tl=4:0 names=0 name=0 more=1 close=0"},
        BadAnswer{"column names over the reader's sizes",
                  {"_RS_1=R;1;" + std::string(20, 'n') + ";1&_1=a&_EORS_1=1"},
                  "open=0 fetch=0,2/2,0/0:a,2/2 fetch=1 scroll=0 rows=0:1 tl=4:0 names=-1 name=100 more=1 close=0"},
        BadAnswer{"pattern split by an escape",
                  {"_RS_1=R;1;a;1&_1@3D=a&_EORS_1=1"},
                  "open=0 fetch=1 scroll=5 rows=0:1 tl=4:0 names=0 name=0 more=1 close=0"},
        BadAnswer{"continuation row at the very start of its package",
                  {"_RS_1=R;1;a;1&_1=a", "_2=b"},
                  "open=0 fetch=0,2/2,0/0:a,2/2 fetch=1 scroll=5 rows=1:-1 tl=4:0 names=0 name=0 more=1 close=0"},
        BadAnswer{"later package lost",
                  {"_RS_1=R;1;a;1&_1=a"},
                  "open=0 fetch=0,2/2,0/0:a,2/2 fetch=2 scroll=101 rows=1:-1 tl=4:0 names=0 name=0 more=3 close=1",
                  false},
        BadAnswer{"empty body", {""}, "open=1 fetch=1 scroll=1 rows=1:-1 tl=4:0 names=0 name=1 more=1 close=0"}),
    [](const ::testing::TestParamInfo<BadAnswer>& info) {
        std::string name;
        // Test names may hold only letters, digits and "_". The cast is needed because isalnum is
        // not defined for negative char values.
        for (const char* c = info.param.label; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

}  // namespace
}  // namespace terv
