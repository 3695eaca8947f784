// The calling thread's last few parsed declarations, keyed by their text, each with the
// step plans the record converter needs. ConvertRecords calls it so that converting record
// by record with the same few declarations reads each text once per thread. Each thread has
// its own entries, so nothing is shared or locked; it never keeps a refused declaration.
#pragma once

#include "convert/RecordConverter.h"
#include "convert/RecordLayout.h"
#include "convert/ShuffleWindows.h"

namespace terv {

constexpr int kCachedLayoutsPerThread = 4;

// A declaration read once: its layout, the step plans for a conversion between two areas
// (characters copied) and in place (characters left alone), and its byte shuffles when the
// processor has them.
struct PreparedLayout {
    RecordLayout layout;
    ConversionPlan betweenAreas;
    ConversionPlan inPlace;
    bool hasShuffles;
    ShufflePlan shuffles;
};

// The prepared layout of the declaration text: the calling thread's entry for an equal text,
// or a fresh parse that replaces the thread's least recently used entry. Null, with error
// set, for a refused declaration. The result stays valid until the thread's next call.
const PreparedLayout* FindOrParseLayout(const char* text, DeclarationError& error);

}  // namespace terv
