// Converts an array of fixed-layout record images between two byte orders, the layout given by
// the text of a C structure declaration. The client object's conversion operation calls it;
// it keeps the calling thread's last few declarations read (LayoutCache.h) and on failure
// writes nothing to the destination.
#pragma once

#include "codes/LibraryCodes.h"

namespace terv {

// ConvertRecords reports every failure alike: kConvertFailed (codes/LibraryCodes.h).

// Equal order codes: copies min(srcLen, dstLen) bytes without reading the declaration.
// Different codes: reverses every numeric element of the srcLen / record size records,
// copies character members unchanged and leaves alignment gaps of the destination as they
// were. Fails on null src or dst, a negative length, an invalid declaration, a record size of
// 0, a srcLen that is not a whole number of records, a dstLen smaller than srcLen, and areas
// that overlap without being the same (the same area is converted in place).
int ConvertRecords(const char* structDecl, int srcOrder, const void* src, int srcLen, int dstOrder, void* dst,
                   int dstLen);

}  // namespace terv
