/*
 * Runs the client's synchronous conversation with a server: connect and login, calls, ending a
 * transaction, receiving a reply, and logout. A request is built by NewDescriptor from the member
 * state, sent through the transport by TimedExchange, and its answer then takes the request's
 * place in request_. The ids that come back are kept in members, and the next call reads them to
 * continue the same transaction. Options and system parameters read and change that same state, so
 * a value set there affects the requests that follow.
 */
#include "client/ClientObject.h"

#include <cstdio>
#include <cstring>

#include "body/TextRoutines.h"
#include "client/OptionTable.h"
#include "client/Registry.h"
#include "codes/LibraryCodes.h"
#include "convert/StructConvert.h"
#include "platform/os/Os.h"
#include "util/OptionValue.h"
#include "util/ProcessState.h"

using terv::RequestDescriptor;

namespace {}  // namespace

CTERVCliBase::CTERVCliBase() { terv::RegisterClient(this); }

CTERVCliBase::~CTERVCliBase() { terv::UnregisterClient(this); }

void CTERVCliBase::Release(CTERVCliBase* client) {
    // fetch_sub returns the count before the subtraction, so the caller that sees 1 gave up the
    // last reference and deletes. The acquire-release order makes the other threads' earlier
    // writes visible before the destructor runs.
    if (client != nullptr && client->wrappers_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete client;
}

int CTERVCliBase::GetVersion(int* version) {
    if (version == nullptr) return terv::kOutputMissing;
    *version = TERVCLI_INTERFACE_VERSION;
    return 0;
}

// ---------------------------------------------------------------- exchanges

RequestDescriptor CTERVCliBase::NewDescriptor(int kind, int mode, int state) const {
    RequestDescriptor request;
    request.requestKind = kind;
    request.exchangeMode = mode;
    request.transactionState = state;
    request.userName = userName_;
    request.timeout = timeout_;
    request.loginNumber = loginNumber_;
    return request;
}

// The time adds up over several exchanges until BeginWrite sets it back to 0. The unsigned
// subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives 32.
int CTERVCliBase::TimedExchange(RequestDescriptor& request) {
    const std::uint32_t started = terv::os::TickCount();
    tables_.rowSearchHint = 0;
    const int result = transport_.Exchange(request);
    exchangeTime_ += static_cast<int>(terv::os::TickCount() - started);
    return result;
}

// The answer is kept even when the exchange failed, so that the server's error text can be read
// afterwards. A failure to store it hides the exchange's own result. Since the answer replaces the
// text in request_, request.body must not be read after this step.
int CTERVCliBase::ExchangeStep(RequestDescriptor& request) {
    const int result = TimedExchange(request);
    return KeepAnswerBody(request) != 0 ? terv::kCallBufferFailed : result;
}

int CTERVCliBase::KeepAnswerBody(const RequestDescriptor& request) {
    // The answer replaces the request, or leaves an empty text when none came.
    return request_.TakeAnswer(request.answer, request.answer != nullptr ? request.answerLength : 0);
}

// Call this after a successful exchange: the transaction id kept here is what makes the next
// uncommitted call a continuation and not a first call.
void CTERVCliBase::KeepAnswerIds(const RequestDescriptor& request) {
    storedMessageId_ = request.messageId;
    storedCorrelationId_ = request.correlationText;
    transactionId_ = request.transactionId;
    transactionServerNumber_ = request.transactionServerNumber;
}

void CTERVCliBase::ClearAnswerState() {
    replyComplete_ = 0;
    storedMessageId_.Clear();
    storedCorrelationId_.Clear();
}

int CTERVCliBase::LoginExchange() {
    // Cleared before NewDescriptor copies it, so the login request carries 0, and a failed login
    // leaves no old number behind.
    loginNumber_ = 0;
    RequestDescriptor request = NewDescriptor(terv::kRequestLogin, terv::kExchangeSendAndReceive, terv::kNoTransaction);
    const int result = ExchangeStep(request);
    if (result == 0) loginNumber_ = request.loginNumber;
    return result;
}

int CTERVCliBase::LogoutExchange() {
    RequestDescriptor request =
        NewDescriptor(terv::kRequestLogout, terv::kExchangeSendAndReceive, terv::kNoTransaction);
    request.transactionServerNumber = transactionServerNumber_;
    const int result = ExchangeStep(request);
    // The descriptor took the number above, so it can be dropped now, whether or not the server
    // accepted the logout.
    loginNumber_ = 0;
    return result;
}

int CTERVCliBase::ConnectServer(const char* server, const char* user, const char* password) {
    loginNumber_ = 0;
    transactionServerNumber_ = 0;
    transactionId_.Clear();
    ClearAnswerState();
    serverName_.Set(server ? server : "");
    userName_.Set(user ? user : "");
    // The connect and the login exchange share the one time-out.
    const terv::QueueTransport::CallScope call(transport_, timeout_);
    int result = transport_.Connect(serverName_.CStr(), userName_.CStr(), password);
    if (result != 0) {
        // A failed connect or login ends with the transport disconnected, so the caller has
        // nothing to undo.
        transport_.Disconnect();
        return result;
    }
    if (loginSwitch_ == 0) return 0;
    result = LoginExchange();
    if (result != 0) transport_.Disconnect();
    return result;
}

int CTERVCliBase::Disconnect(bool forced, bool mayRefuse) {
    // Tested before any state changes, so a refused disconnect leaves the transaction and its ids
    // as they were. SQLDisconnect passes mayRefuse as false and is not held back.
    if (mayRefuse && terv::g_disconnectRefusal.load(std::memory_order_relaxed) > 0) return terv::kDisconnectRefused;
    transactionServerNumber_ = 0;
    transactionId_.Clear();
    ClearAnswerState();
    // The logout travels over the connection and so must come before the transport is closed. Its
    // result is returned, but a failure does not keep the connection open.
    const int result = !forced && loginSwitch_ != 0 ? LogoutExchange() : 0;
    transport_.Disconnect();
    return result;
}

int CTERVCliBase::DisConnect() { return Disconnect(false, true); }

int CTERVCliBase::SQLDisconnect() { return Disconnect(false, false); }

int CTERVCliBase::DisConnectForce() { return Disconnect(true, true); }

// Starts a new request: timing, tables and call tag go back to empty before the two leading fields
// are written. The transaction ids stay, so a request written after an uncommitted call can still
// belong to its transaction.
int CTERVCliBase::BeginWrite() {
    exchangeTime_ = 0;
    tables_.Clear();
    callTag_.Clear();
    if (request_.Reset() != 0) return terv::kCallBufferFailed;
    request_.SetValue("_CA", kVersionText);
    request_.SetValue("_ENDIAN", "0");
    return 0;
}

// A committing call stands alone and drops any transaction ids held. The first uncommitted call
// opens a transaction with an empty id; the id in its reply is kept, so the next one is sent as
// kTransactionNextCall. With a control record the request is only sent, and the reply is collected
// later.
int CTERVCliBase::Call(const char* program, bool commit, MessageControl* control) {
    ClearAnswerState();
    if (commit) {
        transactionOpen_ = 0;
        transactionServerNumber_ = 0;
        transactionId_.Clear();
    } else if (transactionOpen_ == 0) {
        transactionId_.Clear();
        transactionServerNumber_ = 0;
        transactionOpen_ = 1;
    }
    // FinishRequest runs before the text and length are taken below, so that the descriptor
    // describes the finished request.
    const terv::FixedText<33> callTag = FinishRequest();
    const int state = commit ? terv::kNoTransaction
                             : (transactionId_.Empty() ? terv::kTransactionFirstCall : terv::kTransactionNextCall);
    RequestDescriptor request = NewDescriptor(
        terv::kRequestCall, control != nullptr ? terv::kExchangeSendOnly : terv::kExchangeSendAndReceive, state);
    request.programName.Set(program ? program : "");
    request.body = request_.Text();
    request.bodyLength = request_.Length();
    request.transactionServerNumber = transactionServerNumber_;
    request.transactionId = transactionId_;
    request.callTag = callTag;
    if (control != nullptr) AddRecordToRequest(*control, commit, request);
    if (commit) lastProgram_.Set(program ? program : "");
    const int result = ExchangeStep(request);
    if (result != 0) {
        // Marks the reply as complete, since none is left to fetch: ReplyReceive then returns
        // kReplyComplete, and EndRequest skips a close or cancel.
        replyComplete_ = 1;
        return result;
    }
    if (control != nullptr) {
        FillSentRecord(request, *control);
        // An uncommitted asynchronous call keeps the stored ids empty: only its record
        // can collect the reply.
        if (!commit) return 0;
    } else {
        // Bit 0 set means the reply is complete; while it is clear, ReplyReceive may fetch more
        // under the ids kept below.
        replyComplete_ = request.answerStatus;
    }
    KeepAnswerIds(request);
    return 0;
}

int CTERVCliBase::CallProgram(const char* program) { return Call(program, false); }

int CTERVCliBase::CallProgramAndCommit(const char* program) { return Call(program, true); }

int CTERVCliBase::EndRequest(int kind) {
    if (kind == terv::kRequestCloseCursor || kind == terv::kRequestCancel) {
        // With the reply already complete, or with login switched off, closing or cancelling
        // counts as done without asking the server. Other kinds go on to the id test.
        if ((replyComplete_ & 1) != 0 || loginSwitch_ == 0) return 0;
    }
    if (transactionId_.Empty()) return 0;
    request_.Clear();
    ClearAnswerState();
    const terv::FixedText<33> callTag = FinishRequest();
    RequestDescriptor request = NewDescriptor(kind, terv::kExchangeSendAndReceive, terv::kTransactionEnd);
    request.transactionServerNumber = transactionServerNumber_;
    request.transactionId = transactionId_;
    request.callTag = callTag;
    const int result = ExchangeStep(request);
    // After a failure the id and server number stay, so the same end request can be tried again.
    if (result == 0) {
        transactionId_.Clear();
        transactionServerNumber_ = 0;
    }
    return result;
}

// Fetches the next part of a reply by the stored message id. GetReply also uses it, after putting
// a record's ids and time-out into the members.
int CTERVCliBase::ReplyReceive() {
    if ((replyComplete_ & 1) != 0) return terv::kReplyComplete;
    if (storedMessageId_.Empty()) return terv::kReplyNoMessageId;
    replyComplete_ = 0;
    RequestDescriptor request =
        NewDescriptor(terv::kRequestReceiveOnly, terv::kExchangeReceiveOnly, terv::kNoTransaction);
    request.body = request_.Text();
    request.bodyLength = request_.Length();
    request.transactionServerNumber = transactionServerNumber_;
    request.transactionId = transactionId_;
    request.messageId = storedMessageId_;
    request.correlationText = storedCorrelationId_;
    request.callTag = callTag_;
    const int result = ExchangeStep(request);
    if (result == 0) {
        transactionId_ = request.transactionId;
        transactionServerNumber_ = request.transactionServerNumber;
        replyComplete_ = request.answerStatus;
    }
    // Taken over on failure too, because GetReply copies these ids into its record whatever the
    // result. The transaction fields above change on success alone, and replyComplete_ stays 0
    // after a failure.
    storedMessageId_ = request.messageId;
    storedCorrelationId_ = request.correlationText;
    return result;
}

int CTERVCliBase::GetCommLen(int* length) {
    if (length == nullptr) return terv::kOutputMissing;
    *length = request_.Length();
    return 0;
}

int CTERVCliBase::SetCliTimeOut(int seconds) { return SetOptions(TERVCLI_OPT_TIMEOUT, &seconds, 4); }

// ---------------------------------------------------------------- options

terv::OptionTargets CTERVCliBase::Targets() {
    // These are pointers to the members themselves, so setting an option changes the client
    // directly and takes effect with the next descriptor or exchange.
    return {&loginSwitch_, &exchangeTime_, &timeout_, &callTag_, &tables_, &transport_};
}

int CTERVCliBase::SetOptions(int code, const void* value, int size) {
    terv::OptionTargets targets = Targets();
    return terv::SetOptionValue(targets, code, value, size);
}

int CTERVCliBase::GetOptions(int code, void* value, int* size) {
    terv::OptionTargets targets = Targets();
    return terv::GetOptionValue(targets, code, value, size);
}

int CTERVCliBase::SetOption(int code, const void* value) {
    return SetOptions(code, value, terv::StandardOptionSize(code));
}

int CTERVCliBase::GetOption(int code, void* value) {
    // The size is a local copy, so the caller does not learn how much was written; GetOptions
    // reports through the caller's own size.
    int size = terv::StandardOptionSize(code);
    return GetOptions(code, value, &size);
}

int CTERVCliBase::SetConnectOption(const tagTERVConnectOption& option) {
    return SetOption(TERVCLI_OPT_CONNECT_OPTION, &option);
}

int CTERVCliBase::GetConnectOption(tagTERVConnectOption* option) {
    return GetOption(TERVCLI_OPT_CONNECT_OPTION, option);
}

int CTERVCliBase::SetSystemParam(int code, const char* value) {
    if (value == nullptr) return terv::kSystemParamNullText;
    switch (code) {
    case TERVCLI_PARAM_LOGIN_NUMBER: loginNumber_ = terv::LeadingDecimal(value); return 0;
    case TERVCLI_PARAM_TRANSACTION_ID:
    case TERVCLI_PARAM_CALL_TAG:
        // Exactly 32 characters still fit. A longer text is refused and not cut, and the stored
        // value stays unchanged.
        if (std::strlen(value) > 32) return terv::kSystemParamNoRoom;
        (code == TERVCLI_PARAM_TRANSACTION_ID ? transactionId_ : callTag_).Set(value);
        return 0;
    case TERVCLI_PARAM_TRANSACTION_SERVER: transactionServerNumber_ = terv::LeadingDecimal(value); return 0;
    default: return terv::kSystemParamUnknownCode;
    }
}

int CTERVCliBase::GetSystemParam(int code, char* buffer, int size) {
    if (buffer == nullptr) return terv::kSystemParamNullText;
    char number[16] = {};
    // The returned view points into number, which therefore has to live until the copy at the end.
    // The widths are minimums: login number 42 comes out as eight spaces and "42".
    const auto formatted = [&number](const char* format, int valueToFormat) {
        return std::string_view(number,
                                static_cast<std::size_t>(std::snprintf(number, sizeof number, format, valueToFormat)));
    };
    std::string_view value;
    // The output must hold the value's characters; the last program name always asks
    // for room for its first 8.
    std::size_t needed = 0;
    switch (code) {
    case TERVCLI_PARAM_LOGIN_NUMBER: value = formatted("%10d", loginNumber_); break;
    case TERVCLI_PARAM_TRANSACTION_ID: value = transactionId_.View(); break;
    case TERVCLI_PARAM_CALL_TAG: value = callTag_.View(); break;
    case TERVCLI_PARAM_TRANSACTION_SERVER: value = formatted("%5d", transactionServerNumber_); break;
    case TERVCLI_PARAM_MESSAGE_ID: value = storedMessageId_.View(); break;
    case TERVCLI_PARAM_LAST_PROGRAM:
        value = lastProgram_.View().substr(0, 8);
        needed = 8;
        break;
    default: return terv::kSystemParamUnknownCode;
    }
    needed = std::max(needed, value.size());
    // A two-character program name still needs a size of 8, while the padded login number needs at
    // least 10.
    if (size < 0 || static_cast<std::size_t>(size) < needed) return terv::kSystemParamNoRoom;
    // The zero fill ends the text when the buffer is larger than the value. At exactly the needed
    // size there may be no terminator, so a caller who wants a C string must pass at least one
    // byte more.
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    std::memcpy(buffer, value.data(), value.size());
    return 0;
}

int CTERVCliBase::Convert(const char* structDecl, int srcOrder, const void* src, int srcLen, int dstOrder, void* dst,
                          int dstLen) {
    return terv::ConvertRecords(structDecl, srcOrder, src, srcLen, dstOrder, dst, dstLen);
}
