/*
 * Checks how tables are written into a request body: a header pair "_RS_n", a pair for each saved
 * row, an end pair "_EORS_n" and finally the trailer pairs with the counts. Create or NewTable
 * opens a table, AddRow moves to the next row number, the cell setters fill the column slots and
 * SaveRow writes them out; AppendTrailer closes the table and lists those opened. Tables() makes a
 * new object for each use, so what lasts from call to call lies in the fixture's state, body and
 * reply flag. The expected texts are mostly compared character by character.
 */
#include "body/RequestTables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body/TextRoutines.h"

namespace terv {
namespace {

// A started request body with its table state, as a client object holds them.
class RequestTablesTest : public ::testing::Test {
protected:
    // Also called inside loops to begin a new body. It leaves state_ as it is, so a loop relies on
    // Create to start over or clears the state itself.
    void SetUp() override {
        ASSERT_EQ(body_.Reset(), 0);
        body_.SetValue("_CA", "2.3");
        body_.SetValue("_ENDIAN", "0");
    }

    RequestTables Tables() { return RequestTables(state_, body_, replyComplete_); }
    std::string Body() const { return body_.Text(); }
    // The body after the two start pairs.
    std::string Pairs() const { return Body().substr(std::string("_CA=2.3&_ENDIAN=0").size()); }

    // Sets the cells from column 1 on, as columns count from 1. A failed ASSERT in here leaves
    // this helper only, and the test goes on.
    void AddRow(const std::vector<std::string>& cells) {
        ASSERT_EQ(Tables().AddRow(), 0);
        for (std::size_t i = 0; i < cells.size(); ++i)
            ASSERT_EQ(Tables().SetCol(static_cast<int>(i) + 1, cells[i].c_str()), 0);
        ASSERT_EQ(Tables().SaveRow(), 0);
    }

    RequestBuffer body_;
    TableState state_;
    int replyComplete_ = 0;
};

TEST_F(RequestTablesTest, WorkedExampleBodyIsExact) {
    ASSERT_EQ(body_.SetValue("note", "50% A&B=X@Y"), 0);
    const unsigned char photo[] = {0x01, 0x02};
    ASSERT_EQ(body_.SetVal("photo", photo, 2), 0);
    ASSERT_EQ(Tables().Create("ITEMS", 2, "code,qty"), 0);
    AddRow({"X1", "5"});
    AddRow({"Y,Z", "7"});
    ASSERT_TRUE(Tables().AppendTrailer());
    // The comma in "Y,Z" is escaped twice: the cell escape makes "Y@2CZ", then the pair escape
    // turns its "@" into "@40", giving "Y@402CZ". "_TL" lists columns:rows for each table.
    EXPECT_EQ(Body(),
              "_CA=2.3&_ENDIAN=0&note=50@25 A@26B@3DX@40Y&photo=_BASE64_photo&_BASE64_photo=AQI@3D"
              "&_RS_1=ITEMS;2;code,qty;1&_1=X1,5&_2=Y@402CZ,7&_EORS_1=2&_RC=2&_CC=2&_TL=2:2;");
    // The trailer ends the request's tables: the table and row counts go back to 0, and the reply
    // flag is set.
    EXPECT_EQ(state_.tableCount, 0);
    EXPECT_EQ(state_.currentRow, 0);
    EXPECT_EQ(replyComplete_, 1);
}

TEST_F(RequestTablesTest, TwoTablesNumberTheirRowsOnAndEndInTheTrailer) {
    ASSERT_EQ(Tables().Create("A", 3, "x,y,z"), 0);
    AddRow({"1", "2", "3"});
    AddRow({"4", "5", "6"});
    ASSERT_EQ(Tables().NewTable("B", 1, "w"), 0);
    AddRow({"a"});
    AddRow({"b"});
    AddRow({"c"});
    // Row numbers run on across tables, so B's rows are 3 to 5 and its count is 5 - 3 + 1 = 3.
    EXPECT_EQ(state_.currentRow - state_.firstRow + 1, 3);
    ASSERT_TRUE(Tables().AppendTrailer());
    // The last field of a header is the table's first row number, and the end pair holds its last:
    // 3 and 5 for B. "_RC" is 5 for the rows of both tables, while "_CC" is the column count of
    // the last table alone.
    EXPECT_EQ(Pairs(),
              "&_RS_1=A;3;x,y,z;1&_1=1,2,3&_2=4,5,6&_EORS_1=2&_RS_2=B;1;w;3&_3=a&_4=b&_5=c&_EORS_2=5"
              "&_RC=5&_CC=1&_TL=3:2;1:3;");
}

TEST_F(RequestTablesTest, CellEscapeNestsInsideThePairEscape) {
    ASSERT_EQ(Tables().Create("T", 2, "a,b"), 0);
    AddRow({"a,b", "x@y"});
    // "a,b" becomes "a@2Cb" and then "a@402Cb"; "x@y" becomes "x@40y" and then "x@4040y". A reader
    // has to undo the two in reverse order, with the split at the commas between them.
    EXPECT_EQ(Pairs(), "&_RS_1=T;2;a,b;1&_1=a@402Cb,x@4040y");
}

// Neither SaveRow nor AddRow empties the slots. Row 2 sets column 3 alone and takes "1" and the
// empty cell from row 1; row 3 sets nothing and repeats row 2.
TEST_F(RequestTablesTest, CellsNotSetAgainKeepTheValueOfThePreviousRow) {
    ASSERT_EQ(Tables().Create("T", 3, "a,b,c"), 0);
    AddRow({"1", "", "3"});
    ASSERT_EQ(Tables().AddRow(), 0);
    ASSERT_EQ(Tables().SetCol(3, "9"), 0);
    ASSERT_EQ(Tables().SaveRow(), 0);
    ASSERT_EQ(Tables().AddRow(), 0);
    ASSERT_EQ(Tables().SaveRow(), 0);
    EXPECT_EQ(Pairs(), "&_RS_1=T;3;a,b,c;1&_1=1,,3&_2=1,,9&_3=1,,9");
}

// AddRow alone moves the row number, and SaveRow writes under the number at hand, which is 0
// before the first AddRow. Row pairs are appended without looking for an earlier one, so the
// second save leaves "_0" in the body twice.
TEST_F(RequestTablesTest, SavingBeforeAnyAddRowWritesRowZeroAndSavingTwiceWritesTwoPairs) {
    ASSERT_EQ(Tables().Create("T", 1, "a"), 0);
    ASSERT_EQ(Tables().SetCol(1, "v"), 0);
    ASSERT_EQ(Tables().SaveRow(), 0);
    ASSERT_EQ(Tables().SaveRow(), 0);
    EXPECT_EQ(Pairs(), "&_RS_1=T;1;a;1&_0=v&_0=v");
}

TEST_F(RequestTablesTest, CellSettersGiveTheirResults) {
    ASSERT_EQ(Tables().Create("T", 2, " first , second"), 0);
    ASSERT_EQ(Tables().AddRow(), 0);
    struct Case {
        const char* name;
        int result;
    };
    EXPECT_EQ(Tables().SetCol(0, "x"), kCellBadColumn);
    EXPECT_EQ(Tables().SetCol(3, "x"), kCellBadColumn);
    // By number an absent value has a result of its own; by name, below, the same gives 0. In both
    // cases the slot keeps its cell.
    EXPECT_EQ(Tables().SetCol(1, nullptr), kCellValueAbsent);
    EXPECT_EQ(Tables().SetCol(1, "kept"), 0);
    // By name: trimmed names match, letter case counts, an absent value changes nothing.
    const std::vector<Case> byName = {{"first", 0}, {"second", 0}, {"First", 1}, {" first ", 1}, {"", 1}, {nullptr, 1}};
    for (const Case& c : byName) EXPECT_EQ(Tables().SetColByName(c.name, "n"), c.result) << (c.name ? c.name : "null");
    EXPECT_EQ(Tables().SetColByName("first", nullptr), 0);
    // "n" came from the loop above, so the absent value has not emptied the slot.
    EXPECT_STREQ(state_.slots[0].Value(), "n");
    const char data[] = "xyz";
    EXPECT_EQ(Tables().SetVal(1, nullptr, 3), kCellDataAbsent);
    EXPECT_EQ(Tables().SetValByName("third", data, 3), kNoSuchColumn);
    EXPECT_EQ(Tables().SetVal(3, data, 3), kCellReferenceFailed);
    // The header keeps the names as they were given, blanks included, while the state holds them
    // trimmed for the search by name. It is also the only pair here: setting text cells, or
    // failing to set byte cells, writes nothing to the body.
    EXPECT_EQ(Pairs(), "&_RS_1=T;2; first , second;1");
    EXPECT_STREQ(state_.columnNames.data(), "first,second");
}

TEST_F(RequestTablesTest, ByteCellsHoldTheirReferenceAndTheBodyTheBase64Pairs) {
    ASSERT_EQ(Tables().Create("T", 2, "a,b"), 0);
    // Rows may be added without being saved; the number moves on all the same, so the byte cell
    // below belongs to row 4.
    for (int row = 0; row < 3; ++row) ASSERT_EQ(Tables().AddRow(), 0);
    ASSERT_EQ(Tables().AddRow(), 0);
    const unsigned char bytes[] = {0x00, 0xFF, 0x10};
    ASSERT_EQ(Tables().SetVal(2, bytes, 3), 0);
    // The reference is made of the row and column numbers, here row 4, column 2.
    EXPECT_STREQ(state_.slots[1].Value(), "_BLOB_4_2");
    // Length 0 marks a text value, which goes into the slot as it is and needs no pairs in the
    // body.
    ASSERT_EQ(Tables().SetValByName("a", "text", 0), 0);
    EXPECT_STREQ(state_.slots[0].Value(), "text");
    ASSERT_EQ(Tables().SaveRow(), 0);
    // The byte pairs are written by SetVal at once, so they stand before the row that refers to
    // them. 00 FF 10 is "AP8Q" in Base64.
    EXPECT_EQ(Pairs(), "&_RS_1=T;2;a,b;1&_BLOB_4_2=_BASE64__BLOB_4_2&_BASE64__BLOB_4_2=AP8Q&_4=text,_BLOB_4_2");
}

// A byte cell's pairs replace every earlier pair of their keys, however they came
// into the body: the same cell set twice, rows numbered again by RsCreate, the
// application's own pair, a whole text written by SetCommArea, raw appended text.
TEST_F(RequestTablesTest, ByteCellsReplaceEarlierPairsOfTheirKeysWhereverTheyStand) {
    const unsigned char bytes[] = {0x01, 0x02, 0x03};
    const struct {
        const char* label;
        // Runs after row 1 is begun and before the final SetVal. The lambdas capture nothing, so
        // they convert to a plain function pointer.
        void (*before)(RequestTables tables, RequestBuffer& body);
    } cases[] = {
        {"the same cell set twice",
         [](RequestTables tables, RequestBuffer&) { ASSERT_EQ(tables.SetVal(2, "\xff\xfe", 2), 0); }},
        {"rows numbered again",
         [](RequestTables tables, RequestBuffer&) {
             ASSERT_EQ(tables.SetVal(2, "\xff\xfe", 2), 0);
             ASSERT_EQ(tables.SaveRow(), 0);
             ASSERT_EQ(tables.AddRow(), 0);
             ASSERT_EQ(tables.SaveRow(), 0);
             // Create starts the numbering again, so the AddRow after it gives row 1 a second
             // time, while the body still holds the byte pairs of the first row 1.
             ASSERT_EQ(tables.Create("T", 2, "a,b"), 0);
             ASSERT_EQ(tables.AddRow(), 0);
         }},
        {"the application's pairs before the row",
         [](RequestTables, RequestBuffer& body) {
             ASSERT_EQ(body.SetValue("_BLOB_1_2", "old"), 0);
             ASSERT_EQ(body.SetValue("_BASE64__BLOB_1_2", "old"), 0);
         }},
        {"a whole text",
         [](RequestTables, RequestBuffer& body) {
             const RequestBuffer& written = body;
             const std::string text = std::string(written.Text()) + "&_BLOB_1_2=old&_BASE64__BLOB_1_2=old";
             ASSERT_EQ(body.SetValue("", text.c_str()), 0);
         }},
        {"raw appended pairs",
         [](RequestTables, RequestBuffer& body) { ASSERT_TRUE(body.Append("&_BLOB_1_2=old&_BASE64__BLOB_1_2=old")); }},
    };
    for (const auto& c : cases) {
        // The state has to be cleared with the body, or numbers from the case before would reach
        // into this one.
        ASSERT_EQ(body_.Reset(), 0);
        state_.Clear();
        ASSERT_EQ(Tables().Create("T", 2, "a,b"), 0);
        ASSERT_EQ(Tables().AddRow(), 0);
        c.before(Tables(), body_);
        ASSERT_EQ(Tables().SetVal(2, bytes, 3), 0) << c.label;
        const std::string body = Body();
        // The first and the last place found are the same only if the key stands once. The check
        // of the ending below rules out that it is missing altogether.
        EXPECT_EQ(body.find("&_BLOB_1_2="), body.rfind("&_BLOB_1_2=")) << c.label << ": " << body;
        EXPECT_EQ(body.find("&_BASE64__BLOB_1_2="), body.rfind("&_BASE64__BLOB_1_2=")) << c.label << ": " << body;
        const std::string ending = "&_BLOB_1_2=_BASE64__BLOB_1_2&_BASE64__BLOB_1_2=AQID";
        EXPECT_EQ(body.substr(body.size() - ending.size()), ending) << c.label << ": " << body;
    }
}

// A table without rows is not closed either: the call gives false, and rows can still be added to
// it afterwards.
TEST_F(RequestTablesTest, TableWithoutRowsGetsNoTrailerAndKeepsItsState) {
    ASSERT_EQ(Tables().Create("T", 2, "a,b"), 0);
    const std::string before = Body();
    EXPECT_FALSE(Tables().AppendTrailer());
    EXPECT_EQ(Body(), before);
    EXPECT_EQ(state_.tableCount, 1);
    EXPECT_EQ(state_.columnCount, 2);
}

TEST_F(RequestTablesTest, CellsThatDoNotFitIntoARowAreLeftOutWithTheCellsAfterThem) {
    struct Case {
        std::vector<std::size_t> cellLengths;
        std::string rowShape;  // cell lengths written into the row
    };
    // Each cell counts with a comma after it, and together they may reach 24191 characters: 100 +
    // 1 + 24089 + 1 just fits, and with 24090 it does not. After the first cell that does not fit
    // the row ends, even where a later one of a single character would have had room.
    const std::vector<Case> cases = {
        {{24191, 1}, ""},       // a first cell that alone fills the row: an empty row
        {{24190, 1}, "24190"},  // 24190 + "," reaches the bound; the next cell is left out
        {{100, 24089, 1}, "100,24089"},
        {{100, 24090, 1}, "100"},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(Tables().Create("T", static_cast<int>(c.cellLengths.size()), "a,b,c"), 0);
        ASSERT_EQ(Tables().AddRow(), 0);
        for (std::size_t i = 0; i < c.cellLengths.size(); ++i)
            ASSERT_EQ(Tables().SetCol(static_cast<int>(i) + 1, std::string(c.cellLengths[i], 'v').c_str()), 0);
        // Saving gives 0 even when cells are left out, so the caller does not learn of it from the
        // result.
        ASSERT_EQ(Tables().SaveRow(), 0);
        const std::string pairs = Pairs();
        const std::string row = pairs.substr(pairs.find("&_1=") + 4);
        std::string shape;
        for (std::size_t start = 0; start < row.size();) {
            // Without a further comma find gives npos, and min turns that into the end of the row.
            // An empty row never enters the loop and keeps the shape "".
            const std::size_t end = std::min(row.find(',', start), row.size());
            if (!shape.empty()) shape += ',';
            shape += std::to_string(end - start);
            start = end + 1;
        }
        EXPECT_EQ(shape, c.rowShape);
        EXPECT_LT(state_.rowTextLength, static_cast<std::size_t>(TableState::kRowTextSize));
    }
}

TEST_F(RequestTablesTest, ManyRowsKeepTheReserveAndGrowTheBufferSeldom) {
    ASSERT_EQ(Tables().Create("T", 2, "a,b"), 0);
    int growths = 0;
    int capacity = body_.Capacity();
    for (int row = 0; row < 20000; ++row) {
        AddRow({"cell@" + std::to_string(row), std::string(40, '=')});
        ASSERT_GE(body_.Capacity() - body_.Length(), RequestBuffer::kReserve);
        if (body_.Capacity() != capacity) {
            // A growth adds at least the first capacity at once, which is what keeps growths rare
            // over 20000 rows.
            EXPECT_GE(body_.Capacity() - capacity, RequestBuffer::kInitialCapacity);
            capacity = body_.Capacity();
            ++growths;
        }
    }
    // A row pair takes about 140 characters, as the forty "=" alone become 120. The text divided
    // by the smallest growth gives the most growths to expect, with a little room on top.
    EXPECT_LT(growths, 20000 * 140 / RequestBuffer::kInitialCapacity + 2);
    ASSERT_TRUE(Tables().AppendTrailer());
    const std::string body = Body();
    const std::string end =
        "&_20000=cell@404019999," + EscapePair(std::string(40, '=')) + "&_EORS_1=20000&_RC=20000&_CC=2&_TL=2:20000;";
    EXPECT_EQ(body.substr(body.size() - end.size()), end);
}

// Bad arguments to opening a table: the result, and whether the previous table was
// closed (its end pair written) before the refusal.
TEST_F(RequestTablesTest, BadTableArgumentsAreRefused) {
    struct Case {
        const char* label;
        std::string name;
        int columns;
        const char* names;
        int result;
        bool previousClosed;
    };
    const std::string longName(33, 'N');
    // One character over the longest list of names that is accepted.
    const std::string longNames(8192, 'c');
    const std::vector<Case> cases = {
        {"name of 33 characters", longName, 1, "a", kTableBadArgument, false},
        {"name holding ;", "A;B", 1, "a", kTableBadArgument, false},
        {"names holding ;", "A", 1, "a;b", kTableBadArgument, false},
        {"too many columns", "A", TableState::kMaxColumns + 1, "a", kTableBadArgument, false},
        {"no columns", "A", 0, "a", kTableBadArgument, true},
        {"negative columns", "A", -4, "a", kTableBadArgument, true},
        {"names absent", "A", 1, nullptr, kTableBadArgument, true},
        {"names over 8191 characters", "A", 1, longNames.c_str(), kTableColumnsFailed, true},
        {"name of 32 characters", std::string(32, 'N'), 1, "a", kTableOk, true},
    };
    // The name, the ";" in either text and a column count that is too large are checked before the
    // open table is closed, so these refusals leave the body alone. A count below 1 and names that
    // are absent or too long are found after the close, whose end pair then stays in the body.
    for (const Case& c : cases) {
        SetUp();
        state_.Clear();
        ASSERT_EQ(Tables().Create("P", 1, "p"), 0);
        AddRow({"1"});
        const std::string before = Body();
        EXPECT_EQ(Tables().NewTable(c.name.c_str(), c.columns, c.names), c.result) << c.label;
        if (c.previousClosed) {
            // Ten characters are just the length of the end pair, so a header written after it, as
            // in the accepted case, does not matter here.
            EXPECT_EQ(Body().substr(before.size(), 10), "&_EORS_1=1") << c.label;
        } else {
            EXPECT_EQ(Body(), before) << c.label;
        }
        EXPECT_LE(state_.cursorName.View().size(), 32u);
    }
    SetUp();
    EXPECT_EQ(Tables().NewTable(nullptr, 1, "a"), kTableBadArgument);
}

// The first refusal has already closed P. The second one and the trailer must see this, or P would
// get another end pair and another entry in "_TL". The refused Q leaves no trace.
TEST_F(RequestTablesTest, ClosingTwiceAfterARefusedTableListsTheTableOnce) {
    ASSERT_EQ(Tables().Create("P", 1, "p"), 0);
    AddRow({"1"});
    EXPECT_EQ(Tables().NewTable("Q", 0, "q"), kTableBadArgument);
    EXPECT_EQ(Tables().NewTable("Q", 0, "q"), kTableBadArgument);
    ASSERT_TRUE(Tables().AppendTrailer());
    EXPECT_EQ(Pairs(), "&_RS_1=P;1;p;1&_1=1&_EORS_1=1&_RC=1&_CC=1&_TL=1:1;");
}

TEST_F(RequestTablesTest, TableListThatCannotTakeAnotherEntryRefusesTheTable) {
    ASSERT_EQ(Tables().Create("T1", 1, "a"), 0);
    int opened = 1;
    int result = 0;
    // Ends only when a table is refused. Each table needs a row before the next one is opened, so
    // each adds the entry "1:1;" to the list.
    for (;;) {
        AddRow({"x"});
        result = Tables().NewTable(("T" + std::to_string(opened + 1)).c_str(), 1, "a");
        if (result != 0) break;
        ++opened;
    }
    EXPECT_EQ(result, kTableListFull);
    ASSERT_TRUE(Tables().AppendTrailer());
    const std::string body = Body();
    // "_TL" is the last pair of the trailer, so the list runs to the end of the body.
    const std::string list = body.substr(body.find("&_TL=") + 5);
    // Every opened table is listed whole, and the list stays within its bound.
    EXPECT_LE(list.size(), static_cast<std::size_t>(TableState::kTableListSize));
    int entries = 0;
    for (char c : list) entries += c == ';';
    // The table that was open when the next was refused must be in the list as well.
    EXPECT_EQ(entries, opened);
    EXPECT_EQ(list.back(), ';');
    EXPECT_EQ(body.find("_RS_" + std::to_string(opened + 1) + "="), std::string::npos);
}

// Unlike NewTable, Create does not close the open table. A's header is replaced, as B's has the
// same key "_RS_1", but A's rows stay in front of it, and B's first row is written as a second
// "_1".
TEST_F(RequestTablesTest, CreateStartsOverAtTableOneAndRowOne) {
    ASSERT_EQ(Tables().Create("A", 1, "a"), 0);
    AddRow({"1"});
    AddRow({"2"});
    ASSERT_EQ(Tables().Create("B", 1, "b"), 0);
    AddRow({"3"});
    ASSERT_TRUE(Tables().AppendTrailer());
    EXPECT_EQ(Pairs(), "&_1=1&_2=2&_RS_1=B;1;b;1&_1=3&_EORS_1=1&_RC=1&_CC=1&_TL=1:1;");
}

TEST(ColumnSlots, SetUpNamesEachSlotFromItsFieldTrimmed) {
    TableState state;
    struct Case {
        int count;
        const char* names;
        int result;
        std::vector<std::string> slotNames;
    };
    // The first name has 40 characters and is to be cut to 32.
    const std::string longName = std::string(40, 'n') + ",b";
    const std::vector<Case> cases = {
        {3, " a ,\tb\t,c", 0, {"a", "b", "c"}},
        {3, "a", 0, {"a", "", ""}},
        {1, "a,b,c", 0, {"a"}},
        {1, longName.c_str(), 0, {std::string(32, 'n')}},
        {0, "a", 1, {}},
        {2, nullptr, 1, {}},
        {TableState::kMaxColumns + 1, "a", 2, {}},
    };
    // The count decides how many slots there are: names that are missing leave theirs empty, and
    // surplus ones are ignored. The same state serves all cases, so the slots must also shrink,
    // from three to one in the second and third.
    for (const Case& c : cases) {
        const int result = SetUpColumnSlots(state, c.count, c.names);
        EXPECT_EQ(result, c.result);
        if (result != 0) continue;
        ASSERT_EQ(state.slots.size(), c.slotNames.size());
        for (std::size_t i = 0; i < c.slotNames.size(); ++i) {
            EXPECT_EQ(state.slots[i].name.View(), c.slotNames[i]);
            EXPECT_EQ(state.slots[i].index, static_cast<int>(i));
            EXPECT_EQ(state.slots[i].Capacity(), ColumnSlot::kInitialCapacity);
            EXPECT_STREQ(state.slots[i].Value(), "");
        }
    }
}

}  // namespace
}  // namespace terv
