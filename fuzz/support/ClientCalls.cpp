/*
 * Makes up to three calls on one handle, stopping early when the input runs out. WriteRequest
 * comes before the call because it fills the request that the same handle then sends. An
 * asynchronous call and CollectReplies share one MessageControl, which carries what the send left
 * there into each GetReply. Call results are mostly ignored, because the state a failed call
 * leaves is read as well.
 */
#include "fuzz/support/ClientCalls.h"

#include <cstring>
#include <vector>

#include "fuzz/support/AnswerReading.h"

namespace terv::fuzz {
namespace {

constexpr int kMostCalls = 3;
// A limit is needed because otherwise only a failing GetReply or the low flag bit ends the
// collecting.
constexpr int kMostReplies = 4;

void WriteRequest(TERVCLI_HANDLE handle, FuzzInput& choices) {
    TERVCLI_BeginWrite(handle);
    TERVCLI_SetValue(handle, "a", "1");
    if (choices.Bit()) {
        TERVCLI_RsCreate(handle, "T", 2, "x,y");
        TERVCLI_RsAddRow(handle);
        TERVCLI_RsSetCol(handle, 1, "v");
        TERVCLI_RsSaveRow(handle);
    }
}

// The record is the application's: any text may stand in its ids between two calls.
void ReplaceText(char* field, std::size_t size, FuzzInput& choices) {
    // The remainder is at most size - 1, so after the clearing below the field's last byte stays
    // 0.
    const std::span<const char> text = choices.Bytes(choices.Byte() % size);
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), text.size());
}

void CollectReplies(TERVCLI_HANDLE handle, MessageControl& control, FuzzInput& choices) {
    for (int reply = 0; reply < kMostReplies; ++reply) {
        const std::uint8_t change = choices.Byte();
        if (change % 16 == 1) ReplaceText(control.corrId, sizeof control.corrId, choices);
        if (change % 16 == 2) ReplaceText(control.msgId, sizeof control.msgId, choices);
        if (change % 16 == 3) control.expiry = static_cast<std::int8_t>(choices.Byte()) < 0 ? -1 : 0;
        const int result = TERVCLI_GetReply(handle, &control);
        // Read before the result is judged, so the state after a failed GetReply is read too.
        ReadAnswer(handle, choices);
        if (result != 0 || (control.flags & 1) != 0) break;
    }
}

void RawCall(TERVCLI_HANDLE handle, FuzzInput& choices) {
    const std::span<const char> body = choices.ShortBytes();
    // An own block of exactly the request's length, so that a read past it leaves the block
    // instead of landing on further input bytes.
    const std::vector<char> request(body.begin(), body.end());
    char* answer = nullptr;
    // Starts at -1, so a call that gives 0 without setting it is caught below.
    int answerLength = -1;
    const int result =
        TERVCLI_CallEx(handle, "fuzz", 0, request.data(), static_cast<int>(request.size()), &answer, &answerLength);
    if (result == 0) {
        Require(answerLength >= 0, "CallEx hands out a length not below 0");
        Require(answerLength == 0 || answer != nullptr, "CallEx hands out the bytes of its length");
        volatile unsigned sum = 0;
        for (int i = 0; i < answerLength; ++i) sum = sum + static_cast<unsigned char>(answer[i]);
    }
    ReadAnswer(handle, choices);
}

void CursorCalls(TERVCLI_HANDLE handle, FuzzInput& choices) {
    WriteRequest(handle, choices);
    TERVCLI_SQLExecute(handle, "fuzz");
    ReadAnswer(handle, choices);
    // The cursor is closed only after ReadAnswer has had its chance to fetch.
    TERVCLI_SQLCloseCursor(handle);
    TERVCLI_SQLEndTran(handle, choices.Bit() ? TERVCLI_END_COMMIT : TERVCLI_END_ROLLBACK);
}

void Subscription(TERVCLI_HANDLE handle, FuzzInput& choices) {
    MessageControl control = {};
    TERVCLI_Subscribe(handle, &control, "topic", "*");
    // Set after Subscribe, which had the record in hand, so the receive starts from a known value.
    control.expiry = 0;
    // One to 256 bytes, so never an empty buffer.
    std::vector<char> text(static_cast<std::size_t>(choices.Byte()) + 1);
    TERVCLI_ReceivePublication(handle, &control, text.data(), static_cast<int>(text.size()));
    TERVCLI_Unsubscribe(handle, &control);
}

}  // namespace

void RunCalls(TERVCLI_HANDLE handle, FuzzInput& choices) {
    for (int call = 0; call < kMostCalls && !choices.Empty(); ++call) {
        switch (choices.Byte() % 6) {
        case 0:
            WriteRequest(handle, choices);
            TERVCLI_CallProgram(handle, "fuzz");
            ReadAnswer(handle, choices);
            break;
        case 1:
            WriteRequest(handle, choices);
            TERVCLI_CallProgramAndCommit(handle, "fuzz");
            ReadAnswer(handle, choices);
            choices.Bit() ? TERVCLI_Commit(handle) : TERVCLI_RollBack(handle);
            break;
        case 2: {
            WriteRequest(handle, choices);
            MessageControl control = {};
            control.expiry = 0;
            const bool commit = choices.Bit();
            const int sent = commit ? TERVCLI_ACallProgramAndCommit(handle, "fuzz", &control)
                                    : TERVCLI_ACallProgram(handle, "fuzz", &control);
            if (sent == 0) CollectReplies(handle, control, choices);
            // May follow a failed send as well as replies that were only partly collected.
            if (choices.Bit()) TERVCLI_Cancel(handle, 0);
            break;
        }
        case 3: RawCall(handle, choices); break;
        case 4: CursorCalls(handle, choices); break;
        default: Subscription(handle, choices); break;
        }
    }
}

}  // namespace terv::fuzz
