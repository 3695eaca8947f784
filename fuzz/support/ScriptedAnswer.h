// Answer chunks made of a fuzz input's bytes, as a server would send them but with
// every field the input's choice: flags, return code, sequence number, transaction
// fields, a body length that may lie and a checksum that may be wrong. Used by the
// scripted middleware and the scripted driver; it never makes a chunk longer than
// the header and the most body bytes it is told.
#pragma once

#include <cstddef>
#include <string>

#include "fuzz/support/FuzzInput.h"

namespace terv::fuzz {

// One chunk (header and body): `sequence` goes into the header unless the input
// chooses another; the body has at most maxBody bytes, a slice of the input repeated
// to make long answers out of short inputs.
std::string ScriptedAnswerChunk(FuzzInput& script, int sequence, std::size_t maxBody);

}  // namespace terv::fuzz
