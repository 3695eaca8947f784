// A driver library whose behaviour tests choose: the factory name picks how create and
// the table behave, the open text (words separated by commas) how open, close, send
// and receive behave, the setting text what set returns. It answers every request by
// echoing it. What it saw is kept in one record that a test reads through
// TestDriverObservations, after loading the library itself (so the record outlives
// the transport's unload). For tests only: it keeps process-wide state, one driver at
// a time.
#pragma once

#include <cstdint>

// Factories: TestDriverTable (wants the host callbacks), TestDriverTableWithoutCallbacks,
// TestDriverNullTable (returns none), TestDriverCreateFails (fails without writing the
// handle), TestDriverCreateFailsAfterWriting (writes its own handle, then fails),
// TestDriverWithoutSend, TestDriverWithoutReceive (that slot empty).
//
// Open-text words: "fail-open" (open gives 5), "fail-close-once" (the first close gives
// 7), "throw-send", "throw-receive" (an exception leaves that call), "send-fails" (send
// gives 43), "receive-fails" (receive gives 42), "large" (every answer is 40000 bytes:
// the request's header and a body of 39874 letters 'a' to 'z' in turn),
// "negative-length" (receive hands out a length of -1). Setting texts: "fail" (set
// gives -7), "accept" (set gives -100), anything else 0.
constexpr int kTestDriverAnswerLength = 40000;
constexpr std::int32_t kTestDriverSendFailure = 43;
constexpr std::int32_t kTestDriverReceiveFailure = 42;
// How much of each request the record keeps.
constexpr int kTestDriverRecordedBytes = 160;

struct TestDriverObservations {
    // Slots 25 and 26 held the driver's own markers when open was called.
    bool hostSlotsUntouched;
    // Results of the host callbacks called at open with flag 0 and with flag 1:
    // first callback, then second; 0 when the slots held no callbacks.
    std::int32_t callbackResults[4];
    // The handle create wrote (none when it wrote none), and those close and release got.
    void* createdHandle;
    void* closedHandle;
    void* releasedHandle;
    std::int32_t openIndex;
    std::int32_t closeIndex;
    int closeCalls;
    int releaseCalls;
    // Requests sent, the length of the last one and its first bytes (its header).
    int sendCalls;
    std::int32_t lastSendLength;
    char lastSendStart[kTestDriverRecordedBytes];
};

extern "C" TestDriverObservations* TestDriverObservationsRecord();
