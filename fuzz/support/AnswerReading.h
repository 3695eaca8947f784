// Reads the answer that a call left in a client object through every reading
// operation of the public interface (values, byte values, errors, result sets with
// fetch, scroll, column and count reads, further packages), with output buffers of
// exactly the size each operation is documented to fill, so that a write or read past
// a bound is a sanitizer finding. Used by the client and driver fuzz targets; it makes
// no call of its own beyond those that fetch further packages of the same answer.
#pragma once

#include "TERVCli.h"
#include "fuzz/support/FuzzInput.h"

namespace terv::fuzz {

// Reads what the handle's request buffer holds; the input chooses keys, sizes,
// scroll moves and how far to read.
void ReadAnswer(TERVCLI_HANDLE handle, FuzzInput& choices);

}  // namespace terv::fuzz
