/*
 * Checks a conversion request and hands it to the record converter. Equal orders end in a plain
 * copy; otherwise the declaration is looked up, then lengths and areas are tested against its
 * layout, and only after that is the destination written, which is why a failure leaves it
 * untouched.
 */
#include "convert/StructConvert.h"

#include <cstdint>
#include <cstring>

#include "convert/LayoutCache.h"
#include "convert/RecordConverter.h"

namespace terv {
namespace {

// Treats both areas as half-open ranges, so areas that merely touch do not overlap: with length 8,
// addresses 100 and 108 end in the test 108 < 108, which is false.
bool AreasOverlap(const void* first, const void* second, int length) {
    const auto firstAddress = reinterpret_cast<std::uintptr_t>(first);
    const auto secondAddress = reinterpret_cast<std::uintptr_t>(second);
    const auto size = static_cast<std::uintptr_t>(length);
    return firstAddress < secondAddress + size && secondAddress < firstAddress + size;
}

}  // namespace

int ConvertRecords(const char* structDecl, int srcOrder, const void* src, int srcLen, int dstOrder, void* dst,
                   int dstLen) {
    if (src == nullptr || dst == nullptr || srcLen < 0 || dstLen < 0) {
        return kConvertFailed;
    }
    if (srcOrder == dstOrder) {
        // This path runs before the overlap test, so the areas may overlap here and memcpy would
        // not do.
        std::memmove(dst, src, static_cast<std::size_t>(srcLen < dstLen ? srcLen : dstLen));
        return kConvertSucceeded;
    }
    DeclarationError error = DeclarationError::none;
    const PreparedLayout* prepared = FindOrParseLayout(structDecl, error);
    if (prepared == nullptr) {
        return kConvertFailed;
    }
    const RecordLayout& layout = prepared->layout;
    if (srcLen % layout.recordSize != 0 || dstLen < srcLen) {
        return kConvertFailed;
    }
    // The same area skips the overlap test and selects its own prepared conversion below.
    const bool inPlace = src == dst;
    if (!inPlace && AreasOverlap(src, dst, srcLen)) {
        return kConvertFailed;
    }
    const int recordCount = srcLen / layout.recordSize;
    if (recordCount == 0) {
        return kConvertSucceeded;
    }
    ConvertRecordImages(layout, inPlace ? prepared->inPlace : prepared->betweenAreas,
                        prepared->hasShuffles ? &prepared->shuffles : nullptr, static_cast<const unsigned char*>(src),
                        static_cast<unsigned char*>(dst), recordCount);
    return kConvertSucceeded;
}

}  // namespace terv
