/*
 * Table-driven checks of which body keys TableKeys reports as new. Each sequence feeds one fresh
 * object, so an answer depends on the steps before it. A false answer doesn't prove that the key
 * was written: rows below the highest, malformed keys and columns past the noted ones get it too.
 */
#include "body/TableKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace terv {
namespace {

// Each step: a key written, or "<forget>" / "<lose>", and whether the key was new.
struct Step {
    const char* key;
    // Not compared for the two marker steps, which only change the state.
    bool first;
};

// Order within a sequence matters: after row 7, "_BLOB_3_1" is refused though never written, yet
// "_BLOB_7_2" is still new because the refused key leaves the highest row at 7.
const struct {
    const char* label;
    std::vector<Step> steps;
} kSequences[] = {
    {"rows in order, two columns each, reference keys apart",
     {{"_BLOB_1_2", true},
      {"_BASE64__BLOB_1_2", true},
      {"_BLOB_1_3", true},
      {"_BASE64__BLOB_1_3", true},
      {"_BLOB_2_2", true},
      {"_BASE64__BLOB_2_2", true}}},
    {"the same cell again", {{"_BLOB_4_2", true}, {"_BLOB_4_2", false}, {"_BASE64__BLOB_4_2", true}}},
    {"a row below the highest", {{"_BLOB_7_1", true}, {"_BLOB_3_1", false}, {"_BLOB_7_2", true}, {"_BLOB_6_9", false}}},
    {"keys not in the tables' form are never new",
     {{"_BLOB_05_1", false},
      {"_BLOB_5", false},
      {"_BLOB_5_", false},
      {"_BLOB_x_1", false},
      {"_BLOB_-0_1", false},
      {"_BLOB_5_1_2", false},
      {"_BLOB_99999999999_1", false},
      {"photo", false},
      {"_BLOB_5_1", true}}},
    {"negative rows are the tables' form too", {{"_BLOB_-3_1", true}, {"_BLOB_-3_1", false}, {"_BLOB_-2_1", true}}},
    {"table header and end keys in table order",
     {{"_RS_1", true},
      {"_EORS_1", true},
      {"_RS_2", true},
      {"_RS_2", false},
      {"_EORS_1", false},
      {"_EORS_3", true},
      {"_RS_02", false},
      {"_EORS_", false},
      {"_RS_3", true}}},
    {"text of unknown keys ends it until the body is emptied",
     {{"_BLOB_1_1", true},
      {"<lose>", false},
      {"_BLOB_2_1", false},
      {"_RS_1", false},
      {"<forget>", false},
      {"_BLOB_1_1", true},
      {"_RS_1", true}}},
};

TEST(TableKeys, KeysAreNewOnlyAboveWhatWasWritten) {
    for (const auto& sequence : kSequences) {
        TableKeys keys;
        for (const Step& step : sequence.steps) {
            const std::string key = step.key;
            if (key == "<lose>") {
                keys.LoseTrack();
            } else if (key == "<forget>") {
                keys.Forget();
            } else {
                // EXPECT rather than ASSERT lets the later steps run after a mismatch; the label
                // and key tell which step failed.
                EXPECT_EQ(keys.FirstOfItsKey(key), step.first) << sequence.label << ": " << key;
            }
        }
    }
}

// Past the columns it notes for one row, every further key of that row is searched
// for, also one never written.
TEST(TableKeys, ARowOfManyByteCellsIsSearchedPastTheColumnsNoted) {
    TableKeys keys;
    int column = 1;
    while (keys.FirstOfItsKey("_BLOB_1_" + std::to_string(column))) ++column;
    // The loop stops at the first refused column, so more than 8 means columns 1 to 8 were all
    // accepted.
    EXPECT_GT(column, 8);
    EXPECT_FALSE(keys.FirstOfItsKey("_BLOB_1_" + std::to_string(column + 1)));
    EXPECT_FALSE(keys.FirstOfItsKey("_BLOB_1_1"));
    // A higher row is new again, so running out of columns affects row 1 alone, unlike LoseTrack,
    // which lasts until Forget.
    EXPECT_TRUE(keys.FirstOfItsKey("_BLOB_2_1"));
}

}  // namespace
}  // namespace terv
