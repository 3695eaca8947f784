// A driver library whose receive hands out answer messages made from a fuzz input
// (whole messages with headers built from the input, raw bytes, failures, negative
// lengths, no buffer) and whose open, set, send and close succeed or fail as the
// input says. Used only by the driver fuzz target, which names this library in a
// DriverEntry; every buffer it hands out is malloc'ed and exactly as long as it says.
#pragma once

#include "fuzz/support/FuzzInput.h"

extern "C" {

// The input the driver takes its answers and results from, until the next start.
__attribute__((visibility("default"))) void ScriptedDriverStart(terv::fuzz::FuzzInput* script);
}
