// Runs a few calls on a connected client object, as an application would, each
// chosen by the fuzz input (synchronous calls, calls with commit, asynchronous calls
// with their replies collected, raw-body calls, the cursor-style calls, a
// subscription), and reads every answer through AnswerReading. Used by the client and
// driver fuzz targets, whose fakes give the answers; it checks the handed-out answer
// bytes of the raw-body call and nothing about what the peer answered.
#pragma once

#include "TERVCli.h"
#include "fuzz/support/FuzzInput.h"

namespace terv::fuzz {

void RunCalls(TERVCLI_HANDLE handle, FuzzInput& choices);

}  // namespace terv::fuzz
