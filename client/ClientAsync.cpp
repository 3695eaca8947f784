// The client object's asynchronous calls and reply collection, the raw-body call and
// the communication area. The synchronous call flow, the end request and the
// reply-receive step they build on are in ClientObject.cpp.
#include <cstring>

#include "client/ClientObject.h"
#include "platform/os/Os.h"
#include "util/AsciiCase.h"

using terv::RequestDescriptor;

namespace {

// MessageControl's id field holds 26 characters and a terminator, server names up to
// 32: a record is matched with its server entry on the first 26 characters.
constexpr std::size_t kComparedServerNameLength = sizeof(MessageControl::id) - 1;

bool SameServer(const MessageControl& control, std::string_view serverName) {
    const std::string_view recorded =
        terv::FieldView(control.id, sizeof control.id).substr(0, kComparedServerNameLength);
    return terv::EqualIgnoringAsciiCase(recorded, serverName.substr(0, kComparedServerNameLength));
}

}  // namespace

int CTERVCliBase::ACallProgram(const char* program, MessageControl* control) { return Call(program, false, control); }

int CTERVCliBase::ACallProgramAndCommit(const char* program, MessageControl* control) {
    return Call(program, true, control);
}

void CTERVCliBase::AddRecordToRequest(const MessageControl& control, bool commit, RequestDescriptor& request) {
    // A zero expiry keeps the client object's time-out; a negative one waits without limit.
    if (control.expiry != 0) request.timeout = control.expiry < 0 ? -1 : control.expiry;
    if (!commit) return;
    // With middleware ids on, a record that still holds an earlier id sends under it.
    request.messageId.Set(terv::FieldView(control.msgId, sizeof control.msgId));
    request.correlationText.Set(terv::FieldView(control.corrId, sizeof control.corrId));
}

std::string_view CTERVCliBase::ServerNameInUse(tagTERVConnectOption& option) {
    std::memset(&option, 0, sizeof option);
    if (GetOption(TERVCLI_OPT_CONNECT_OPTION, &option) != 0) return {};
    return terv::FieldView(option.serverName, sizeof option.serverName);
}

void CTERVCliBase::FillSentRecord(const RequestDescriptor& request, MessageControl& control) {
    tagTERVConnectOption inUse;
    const std::string_view serverName = ServerNameInUse(inUse);
    terv::CopyCut(control.msgId, sizeof control.msgId, request.messageId.View());
    terv::CopyCut(control.corrId, sizeof control.corrId, request.correlationText.View());
    control.sendTime = terv::os::UnixTime();
    terv::CopyCut(control.id, sizeof control.id, serverName);
}

int CTERVCliBase::GetReply(MessageControl* control) {
    if (control == nullptr) return terv::kReplyNoMessageId;
    tagTERVConnectOption inUse;
    if (!SameServer(*control, ServerNameInUse(inUse))) return terv::kReplyOtherEntry;
    if ((control->flags & 1) != 0) return terv::kReplyComplete;
    if (control->msgId[0] == '\0') return terv::kReplyNoMessageId;

    const int savedTimeout = timeout_;
    const int savedReplyComplete = replyComplete_;
    const terv::FixedText<27> savedMessageId = storedMessageId_;
    const terv::FixedText<27> savedCorrelationId = storedCorrelationId_;
    // Zero looks once without waiting; every negative expiry waits without limit, as
    // it does for the call (the transport knows only -1 as no limit).
    timeout_ = control->expiry < 0 ? -1 : control->expiry;
    replyComplete_ = 0;
    storedMessageId_.Set(terv::FieldView(control->msgId, sizeof control->msgId));
    storedCorrelationId_.Set(terv::FieldView(control->corrId, sizeof control->corrId));

    const int result = ReplyReceive();

    control->flags |= replyComplete_;
    timeout_ = savedTimeout;
    terv::CopyCut(control->msgId, sizeof control->msgId, storedMessageId_.View());
    terv::CopyCut(control->corrId, sizeof control->corrId, storedCorrelationId_.View());
    if (result != 0) {
        replyComplete_ = savedReplyComplete;
        storedMessageId_ = savedMessageId;
        storedCorrelationId_ = savedCorrelationId;
    }
    return result;
}

int CTERVCliBase::CallEx(const char* program, const char* body, int bodyLength, char** answer, int* answerLength) {
    transactionOpen_ = 0;
    transactionServerNumber_ = 0;
    transactionId_.Clear();
    ClearAnswerState();
    // Pending request tables stay pending and the request buffer is not sent.
    RequestDescriptor request = NewDescriptor(terv::kRequestCall, terv::kExchangeSendAndReceive, terv::kNoTransaction);
    request.programName.Set(program ? program : "");
    request.body = body;
    request.bodyLength = bodyLength;
    request.binaryBody = true;
    request.callTag = callTag_;
    const int result = TimedExchange(request);
    if (result != 0) {
        // A refusal's answer, with its error number and message, is readable with GetErr.
        replyComplete_ = 1;
        return KeepAnswerBody(request) != 0 ? terv::kCallBufferFailed : result;
    }
    // The answer stays in the transport's receive buffer until the next exchange.
    if (answer != nullptr) *answer = const_cast<char*>(request.answer);
    if (answerLength != nullptr) *answerLength = request.answerLength;
    replyComplete_ = request.answerStatus;
    KeepAnswerIds(request);
    return 0;
}

int CTERVCliBase::GetCommArea(char** area) {
    if (area == nullptr) return terv::kOutputMissing;
    *area = request_.Text();
    return 0;
}

int CTERVCliBase::SetCommArea(const char* text) { return request_.SetValue("", text); }
