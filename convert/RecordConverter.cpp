/*
 * Turns a record layout into a short list of copy and reversal steps and applies it to an array of
 * record images, using byte shuffles instead where it can. BuildConversionPlan merges neighbouring
 * members into steps. ConvertRecordImages then divides the records: as many from the front as the
 * shuffle windows can reach go to ShuffleRecords, a single leftover may go to ShuffleLastRecord,
 * and ConvertRecordsByStep takes what remains. Source and destination advance together by whole
 * records, so each part starts where the one before it stopped.
 */
#include "convert/RecordConverter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "convert/ShuffleWindows.h"

namespace terv {
namespace {

// Apart from characters, only the element size decides the kind, so an int next to a float can
// share one reverse4 step.
StepKind KindOf(const MemberLayout& member) {
    if (member.baseType == BaseType::charType) {
        return StepKind::copyBytes;
    }
    switch (member.elementSize) {
    case 2: return StepKind::reverse2;
    case 4: return StepKind::reverse4;
    default: return StepKind::reverse8;
    }
}

// The bytes that one unit of a step's count stands for; BuildConversionPlan needs it to find where
// a step ends.
int StepWidth(StepKind kind) {
    switch (kind) {
    case StepKind::copyBytes: return 1;
    case StepKind::reverse2: return 2;
    case StepKind::reverse4: return 4;
    case StepKind::reverse8: return 8;
    }
    return 1;
}

// A copy step counts bytes, a reversal step elements.
int StepCountOf(const MemberLayout& member, StepKind kind) {
    return kind == StepKind::copyBytes ? member.totalSize : member.count;
}

// Copies in pieces of 8, then at most one of 4, then single bytes: 15 bytes go as 8 + 4 + 3 times
// 1.
void CopyBytes(const unsigned char* source, unsigned char* destination, int count) {
    while (count >= 8) {
        std::memcpy(destination, source, 8);
        source += 8;
        destination += 8;
        count -= 8;
    }
    if (count >= 4) {
        std::memcpy(destination, source, 4);
        source += 4;
        destination += 4;
        count -= 4;
    }
    while (count > 0) {
        *destination++ = *source++;
        --count;
    }
}

// Packing can put an element at an unaligned address, so it goes through memcpy. The whole value
// is loaded before it is stored, which lets source and destination be the same area.
void Reverse2(const unsigned char* source, unsigned char* destination, int count) {
    for (int index = 0; index < count; ++index) {
        std::uint16_t value;
        std::memcpy(&value, source + 2 * index, 2);
        value = __builtin_bswap16(value);
        std::memcpy(destination + 2 * index, &value, 2);
    }
}

// Works as Reverse2 does, on four bytes: 01 02 03 04 becomes 04 03 02 01.
void Reverse4(const unsigned char* source, unsigned char* destination, int count) {
    for (int index = 0; index < count; ++index) {
        std::uint32_t value;
        std::memcpy(&value, source + 4 * index, 4);
        value = __builtin_bswap32(value);
        std::memcpy(destination + 4 * index, &value, 4);
    }
}

void Reverse8(const unsigned char* source, unsigned char* destination, int count) {
    for (int index = 0; index < count; ++index) {
        std::uint64_t value;
        std::memcpy(&value, source + 8 * index, 8);
        value = __builtin_bswap64(value);
        std::memcpy(destination + 8 * index, &value, 8);
    }
}

// Below this many records, building the shuffle plan costs more than it saves.
constexpr long long kShuffleMinimumRecords = 8;

}  // namespace

void BuildConversionPlan(const RecordLayout& layout, bool copyCharacters, ConversionPlan& plan) {
    plan.recordSize = layout.recordSize;
    plan.stepCount = 0;
    for (int index = 0; index < layout.memberCount; ++index) {
        const MemberLayout& member = layout.members[index];
        const StepKind kind = KindOf(member);
        // A member of length 0 covers no bytes, and a step for it could only stand between two
        // members that might otherwise merge.
        if (member.count == 0 || (kind == StepKind::copyBytes && !copyCharacters)) {
            continue;
        }
        if (plan.stepCount > 0) {
            ConversionStep& last = plan.steps[plan.stepCount - 1];
            // The last step grows only if it ends exactly where this member begins. An int at 0
            // gives reverse4 with count 1, ending at 0 + 1 * 4 = 4; an int[3] at 4 then raises the
            // count to 4. An alignment gap breaks the run, so its bytes stay out of the steps.
            if (last.kind == kind && last.offset + last.count * StepWidth(kind) == member.offset) {
                last.count += StepCountOf(member, kind);
                continue;
            }
        }
        // A member adds at most one step, so steps, with room for kMaximumMembers, cannot
        // overflow.
        plan.steps[plan.stepCount] = ConversionStep{kind, member.offset, StepCountOf(member, kind)};
        ++plan.stepCount;
    }
}

void ConvertRecordsByStep(const ConversionPlan& plan, const unsigned char* source, unsigned char* destination,
                          long long recordCount) {
    const ConversionStep* const firstStep = plan.steps;
    const ConversionStep* const endStep = plan.steps + plan.stepCount;
    for (long long record = 0; record < recordCount; ++record) {
        for (const ConversionStep* step = firstStep; step != endStep; ++step) {
            const unsigned char* from = source + step->offset;
            unsigned char* to = destination + step->offset;
            switch (step->kind) {
            case StepKind::copyBytes: CopyBytes(from, to, step->count); break;
            case StepKind::reverse2: Reverse2(from, to, step->count); break;
            case StepKind::reverse4: Reverse4(from, to, step->count); break;
            case StepKind::reverse8: Reverse8(from, to, step->count); break;
            }
        }
        // Step offsets count from the start of a record, so both pointers move by the full record
        // size, trailing padding included.
        source += plan.recordSize;
        destination += plan.recordSize;
    }
}

void ConvertRecordImages(const RecordLayout& layout, const unsigned char* source, unsigned char* destination,
                         long long recordCount) {
    ConversionPlan plan;
    // In place, the characters are already where they belong, so the plan omits them.
    BuildConversionPlan(layout, source != destination, plan);
    ConvertRecordImages(layout, plan, nullptr, source, destination, recordCount);
}

void ConvertRecordImages(const RecordLayout& layout, const ConversionPlan& plan, const ShufflePlan* shuffles,
                         const unsigned char* source, unsigned char* destination, long long recordCount) {
    const long long imageLength = recordCount * layout.recordSize;
    long long shuffled = 0;
    ShufflePlan builtHere;
    // A plan handed in by the caller has already been paid for and is used for any count; the
    // minimum applies only to one built here.
    if (shuffles == nullptr && recordCount >= kShuffleMinimumRecords && ShuffleAvailable()) {
        BuildShufflePlan(layout, builtHere);
        shuffles = &builtHere;
    }
    // With records of 12 bytes, a windowReach of 16 and 10 records, the image has 120 bytes and
    // (120 - 16) / 12 + 1 = 9 records are shuffled; the tenth would reach byte 124. The division
    // needs a record size above 0, which ParseDeclaration ensures by refusing empty records.
    if (shuffles != nullptr && shuffles->windowCount > 0 && shuffles->windowReach <= imageLength) {
        // The last windows of a record may reach into the next one; the records whose
        // windows would pass the end of the image are left to the steps.
        shuffled = std::min(recordCount, (imageLength - shuffles->windowReach) / layout.recordSize + 1);
        ShuffleRecords(*shuffles, source, destination, shuffled);
    }
    // This also ends a call with no records, where both counts are 0.
    if (shuffled == recordCount) {
        return;
    }
    const long long skipped = shuffled * layout.recordSize;
    // The last-record windows open early enough to stay inside the record, so they need no bytes
    // after it.
    if (shuffles != nullptr && shuffles->lastRecordWindowCount > 0 && recordCount - shuffled == 1) {
        ShuffleLastRecord(*shuffles, source + skipped, destination + skipped);
        return;
    }
    ConvertRecordsByStep(plan, source + skipped, destination + skipped, recordCount - shuffled);
}

}  // namespace terv
