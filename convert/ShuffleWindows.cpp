#include "convert/ShuffleWindows.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace terv {
namespace {

constexpr unsigned char kKeepByte = 0x80;

// Adds one element at offset to the windows, opening a window when it does not fit in the last
// one; a window opens at the element's offset or at lastStart, whichever is lower. False when
// there is no room for another window.
bool AddElement(ShuffleWindow* windows, int& windowCount, int offset, int size, bool reversed, int lastStart) {
    ShuffleWindow* window = windowCount > 0 ? &windows[windowCount - 1] : nullptr;
    if (window == nullptr || offset + size > window->offset + kWindowSize) {
        if (windowCount == kMaximumWindows) {
            return false;
        }
        window = &windows[windowCount];
        ++windowCount;
        window->offset = offset < lastStart ? offset : lastStart;
        std::memset(window->sourceIndex, kKeepByte, kWindowSize);
        std::memset(window->keepMask, 0xFF, kWindowSize);
    }
    const int start = offset - window->offset;
    for (int byte = 0; byte < size; ++byte) {
        window->sourceIndex[start + byte] = static_cast<unsigned char>(start + (reversed ? size - 1 - byte : byte));
        window->keepMask[start + byte] = 0;
    }
    return true;
}

// Covers the elements of one record with windows, each opening no later than lastStart;
// the number of windows, or 0 when more than kMaximumWindows are needed.
int CoverRecord(const RecordLayout& layout, ShuffleWindow* windows, int lastStart) {
    int windowCount = 0;
    for (int index = 0; index < layout.memberCount; ++index) {
        const MemberLayout& member = layout.members[index];
        const bool isCharacter = member.baseType == BaseType::charType;
        for (int element = 0; element < member.count; ++element) {
            const int offset = member.offset + element * member.elementSize;
            if (!AddElement(windows, windowCount, offset, member.elementSize, !isCharacter, lastStart)) {
                return 0;
            }
        }
    }
    return windowCount;
}

}  // namespace

void BuildShufflePlan(const RecordLayout& layout, ShufflePlan& plan) {
    plan.recordSize = layout.recordSize;
    plan.windowReach = 0;
    plan.windowCount = CoverRecord(layout, plan.windows, layout.recordSize);
    if (plan.windowCount > 0) {
        plan.windowReach = plan.windows[plan.windowCount - 1].offset + kWindowSize;
    }
    plan.lastRecordWindowCount = 0;
    if (plan.windowCount > 0 && layout.recordSize >= kWindowSize) {
        plan.lastRecordWindowCount = CoverRecord(layout, plan.lastRecordWindows, layout.recordSize - kWindowSize);
    }
}

#if defined(__x86_64__) || defined(__i386__)

bool ShuffleAvailable() { return __builtin_cpu_supports("ssse3"); }

namespace {

__attribute__((target("ssse3"))) __m128i Load(const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__attribute__((target("ssse3"))) __m128i KeptBytes(const unsigned char* destination, const ShuffleWindow& window) {
    return _mm_and_si128(Load(destination + window.offset), Load(window.keepMask));
}

}  // namespace

// The bytes a window keeps are loaded before the previous window is stored. That is sound, as
// the previous window's elements all lie before this window's start, and it spares the load
// from waiting for a store that it partly overlaps.
__attribute__((target("ssse3"))) void ShuffleRecords(const ShufflePlan& plan, const unsigned char* source,
                                                     unsigned char* destination, long long recordCount) {
    if (recordCount == 0) {
        return;
    }
    const ShuffleWindow* const firstWindow = plan.windows;
    const ShuffleWindow* const endWindow = plan.windows + plan.windowCount;
    const ShuffleWindow* window = firstWindow;
    __m128i kept = KeptBytes(destination, *window);
    long long recordsLeft = recordCount;
    for (;;) {
        const __m128i moved = _mm_shuffle_epi8(Load(source + window->offset), Load(window->sourceIndex));
        __m128i* const to = reinterpret_cast<__m128i*>(destination + window->offset);
        ++window;
        if (window == endWindow) {
            window = firstWindow;
            source += plan.recordSize;
            destination += plan.recordSize;
            --recordsLeft;
            if (recordsLeft == 0) {
                _mm_storeu_si128(to, _mm_or_si128(kept, moved));
                return;
            }
        }
        const __m128i nextKept = KeptBytes(destination, *window);
        _mm_storeu_si128(to, _mm_or_si128(kept, moved));
        kept = nextKept;
    }
}

// Windows of the last record may overlap elements an earlier window has converted; those
// bytes are kept, so each window loads them only after the earlier window's store.
__attribute__((target("ssse3"))) void ShuffleLastRecord(const ShufflePlan& plan, const unsigned char* source,
                                                        unsigned char* destination) {
    const ShuffleWindow* const endWindow = plan.lastRecordWindows + plan.lastRecordWindowCount;
    for (const ShuffleWindow* window = plan.lastRecordWindows; window != endWindow; ++window) {
        const __m128i moved = _mm_shuffle_epi8(Load(source + window->offset), Load(window->sourceIndex));
        const __m128i kept = KeptBytes(destination, *window);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + window->offset), _mm_or_si128(kept, moved));
    }
}

#else

bool ShuffleAvailable() { return false; }

void ShuffleLastRecord(const ShufflePlan&, const unsigned char*, unsigned char*) {}

void ShuffleRecords(const ShufflePlan&, const unsigned char*, unsigned char*, long long) {}

#endif

}  // namespace terv
