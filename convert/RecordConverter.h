// Reverses the byte order of an array of record images whose layout the declaration parser
// worked out: numeric elements are reversed, character members copied unchanged.
// Called by ConvertRecords after every check has passed; alignment gaps of the destination keep
// their contents (the shuffles write them back unchanged, the steps never touch them), nothing
// outside the destination records is written, and nothing is allocated.
#pragma once

#include "convert/RecordLayout.h"
#include "convert/ShuffleWindows.h"

namespace terv {

enum class StepKind { copyBytes, reverse2, reverse4, reverse8 };

// One run of a record: count elements (for copyBytes, count bytes) starting at offset.
struct ConversionStep {
    StepKind kind;
    int offset;
    int count;
};

// The steps for one record in ascending offset order. Adjacent members of the same kind with
// no gap between them share one step; members of length 0 have none.
struct ConversionPlan {
    int recordSize;
    int stepCount;
    ConversionStep steps[kMaximumMembers];
};

// With copyCharacters false the plan leaves out character members, for a conversion in place
// where copying them would change nothing.
void BuildConversionPlan(const RecordLayout& layout, bool copyCharacters, ConversionPlan& plan);

// Converts recordCount records by the steps of plan, one record after the other.
void ConvertRecordsByStep(const ConversionPlan& plan, const unsigned char* source, unsigned char* destination,
                          long long recordCount);

// Converts recordCount records of the layout from source to destination, which are either the
// same area or do not overlap, each recordCount * layout.recordSize bytes long: with byte
// shuffles where the processor has them and the records they can reach, step by step elsewhere.
// With a plan's shuffles, a last record that its windows would overrun takes the plan's
// last-record windows instead of the steps.
void ConvertRecordImages(const RecordLayout& layout, const unsigned char* source, unsigned char* destination,
                         long long recordCount);

// The same with the plans already built: plan by BuildConversionPlan(layout, source !=
// destination); shuffles by BuildShufflePlan(layout) when ShuffleAvailable(), then used for
// any number of records their windows can reach, or null to build one for many records.
void ConvertRecordImages(const RecordLayout& layout, const ConversionPlan& plan, const ShufflePlan* shuffles,
                         const unsigned char* source, unsigned char* destination, long long recordCount);

}  // namespace terv
