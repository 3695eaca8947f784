// A stand-in for the middleware library, loaded by the client library like the real
// one (TERVCLI_VMSGAPI names its file), whose gets hand out answer chunks made from a
// fuzz input: whole chunks with headers built from the input's bytes, raw bytes,
// failures, chunks under another message id and chunks larger than any get offers.
// Puts are taken and forgotten. Used only by the client fuzz target; it keeps the
// contract of transport/vmsgapi.h (a delivered length never exceeds the capacity).
#pragma once

#include <cstdint>

#include "fuzz/support/FuzzInput.h"

extern "C" {

// The input the gets take their chunks from, until the next start; with
// failingConnect above 0, that connect (counted from 1) fails with a lost connection.
__attribute__((visibility("default"))) void ScriptedMiddlewareStart(terv::fuzz::FuzzInput* script, int failingConnect);
}
