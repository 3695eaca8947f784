// Converts records with 16-byte byte shuffles (SSSE3): each record is covered by windows that
// each hold whole elements, and a window's destination bytes are shuffled from its source bytes.
// Called by the record converter for all records but those near the end of the image, and for
// the last record with windows that end within it. A window reads and writes 16 bytes: the
// destination bytes that are not its elements are written back with the value they held, so
// gaps keep their contents; it never reads or writes past windowReach bytes from a record's start.
#pragma once

#include "convert/RecordLayout.h"

namespace terv {

constexpr int kWindowSize = 16;
// Window starts lie more than 8 bytes apart, so this covers records of at least 512 bytes.
constexpr int kMaximumWindows = 64;

struct ShuffleWindow {
    int offset;
    // For each destination byte of the window, the source byte within the window that it takes,
    // or 0x80 for a byte that keeps its contents.
    unsigned char sourceIndex[kWindowSize];
    // 0xFF where the destination byte keeps its contents, else 0.
    unsigned char keepMask[kWindowSize];
};

struct ShufflePlan {
    int recordSize;
    int windowCount;  // 0: the records are not converted this way
    int windowReach;  // offset of the last window + kWindowSize
    ShuffleWindow windows[kMaximumWindows];
    // The same conversion for the last record of an image, with windows that all end within
    // the record so that nothing past it is touched; 0 when the record is shorter than a window
    // or needs more than kMaximumWindows of them.
    int lastRecordWindowCount;
    ShuffleWindow lastRecordWindows[kMaximumWindows];
};

// True when the processor has the byte shuffle.
bool ShuffleAvailable();

// Covers one record with windows; windowCount is 0 when more than kMaximumWindows are needed.
void BuildShufflePlan(const RecordLayout& layout, ShufflePlan& plan);

// Converts one record with the last-record windows; the source and destination areas are
// the same or do not overlap and hold recordSize bytes each.
void ShuffleLastRecord(const ShufflePlan& plan, const unsigned char* source, unsigned char* destination);

// Converts recordCount records; the source and destination areas are the same or do not
// overlap and hold at least (recordCount - 1) * recordSize + windowReach bytes each.
void ShuffleRecords(const ShufflePlan& plan, const unsigned char* source, unsigned char* destination,
                    long long recordCount);

}  // namespace terv
