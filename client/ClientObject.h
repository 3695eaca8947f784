// The client object: everything one application conversation with a server group
// needs: connect names, the request buffer, transaction and answer state, settings,
// and its own transport. One per handle, used by one thread at a time; created and
// destroyed on any thread. Shared between wrappers that were assigned to each other:
// the last wrapper that lets go of it destroys it.
#pragma once

#include <atomic>

#include "TERVCli.h"
#include "body/RequestBuffer.h"
#include "body/RequestTables.h"
#include "body/ResultSets.h"
#include "body/TableState.h"
#include "body/ValueBuffer.h"
#include "client/OptionTable.h"
#include "pubsub/PubSubRequests.h"
#include "transport/QueueTransport.h"
#include "transport/RequestDescriptor.h"
#include "util/FixedText.h"

class CTERVCliBase {
public:
    // Registers the object; throws std::bad_alloc when the registry cannot grow.
    CTERVCliBase();
    CTERVCliBase(const CTERVCliBase&) = delete;
    CTERVCliBase& operator=(const CTERVCliBase&) = delete;
    // Closes the middleware connection without a logout.
    virtual ~CTERVCliBase();

    // Wrapper sharing: a new wrapper takes a share, Release drops one and destroys
    // the object with the last.
    void AddWrapper() { wrappers_.fetch_add(1, std::memory_order_relaxed); }
    static void Release(CTERVCliBase* client);

    int GetVersion(int* version);

    // Connections and calls.
    int ConnectServer(const char* server, const char* user, const char* password);
    int DisConnect();
    int SQLDisconnect();
    int DisConnectForce();
    int BeginWrite();
    int CallProgram(const char* program);
    int CallProgramAndCommit(const char* program);
    int Commit() { return EndRequest(terv::kRequestCommit); }
    int RollBack() { return EndRequest(terv::kRequestRollback); }
    int SQLEndTran(int kind) { return EndRequest(kind); }
    int SQLCloseCursor() { return EndRequest(terv::kRequestCloseCursor); }
    int GetCommLen(int* length);
    int SetCliTimeOut(int seconds);
    // The reply-receive step: receives the next package of the current answer (the
    // stored message id and correlation id name it) into the request buffer. 0; 1 the
    // answer is already complete; 2 no stored message id; or the exchange's code.
    int ReplyReceive();

    // Asynchronous calls, replies, raw-body calls and the communication area
    // (ClientAsync.cpp). The MessageControl record belongs to the application: it links
    // a reply to its request; the client object keeps no table of outstanding calls.
    // A null record makes ACallProgram and ACallProgramAndCommit synchronous.
    int ACallProgram(const char* program, MessageControl* control);
    int ACallProgramAndCommit(const char* program, MessageControl* control);
    // Receives the next package of the reply the record names. 0; 50 the record was
    // made through another server entry; 1 its last package has arrived; 2 no msgId
    // in it (or no record); or the exchange's code.
    int GetReply(MessageControl* control);
    // Asks the server to drop the rest of the current answer; nothing is sent when the
    // answer is complete, without a login, or outside a transaction.
    int Cancel() { return EndRequest(terv::kRequestCancel); }
    // Sends exactly `bodyLength` bytes of `body` (no text rule) and hands out the answer
    // in the transport's receive buffer, without a copy; the request buffer is left as
    // it was unless the call fails, when it receives the server's answer.
    int CallEx(const char* program, const char* body, int bodyLength, char** answer, int* answerLength);
    int GetCommArea(char** area);
    int SetCommArea(const char* text);

    // Options and system parameters.
    int SetOptions(int code, const void* value, int size);
    int GetOptions(int code, void* value, int* size);
    int SetOption(int code, const void* value);
    int GetOption(int code, void* value);
    int SetConnectOption(const tagTERVConnectOption& option);
    int GetConnectOption(tagTERVConnectOption* option);
    int SetSystemParam(int code, const char* value);
    int GetSystemParam(int code, char* buffer, int size);

    // Parameter values of the request buffer.
    int SetValue(const char* key, const char* value) { return request_.SetValue(key, value); }
    int GetValue(const char* key, char* buffer, int size) { return request_.GetValue(key, buffer, size); }
    int SetVal(const char* key, const void* data, int length) { return request_.SetVal(key, data, length); }
    int GetVal(const char* key, char** data, int* length) { return request_.GetVal(key, data, length, values_); }
    int GetErr(int* number, char* message) { return request_.GetErr(number, message); }
    int GetErrorCode(int* number) { return request_.GetErrorCode(number); }
    int GetErrorMsg(char* message) { return request_.GetErrorMsg(message); }

    // Publish/subscribe: requests to the server program "system", and the collection
    // of publications by the subscription's message id (client/ClientPubSub.cpp).
    // A null pointer, or a buffer size below 1, gives kPublishNullArgument
    // (codes/LibraryCodes.h) and changes nothing.
    int Subscribe(MessageControl* control, const char* topic, const char* filter);
    int Unsubscribe(MessageControl* control);
    int RegisterPublisher(MessageControl* control, const char* topic);
    int DeregisterPublisher(MessageControl* control);
    int Publish(MessageControl* control, const char* topic, const char* message, int length);
    int ReceivePublication(MessageControl* control, char* buffer, int size);
    // Request tables and answer result sets (client/ClientTables.cpp).
    int RsCreate(const char* table, int columns, const char* columnNames);
    int RsNewTable(const char* table, int columns, const char* columnNames);
    int RsAddRow();
    int RsSetCol(int column, const char* value);
    int RsSetColByName(const char* column, const char* value);
    int RsSetVal(int column, const void* data, int length);
    int RsSetValByName(const char* column, const void* data, int length);
    int RsSaveRow();
    int RsOpen();
    int RsMore();
    int SQLNumResultCols(int* columns);
    int RsFetchRow();
    int RsFetchRowScroll(int orientation, int offset);
    int RsGetCol(int column, char* buffer);
    int RsGetColByName(const char* column, char* buffer);
    int RsGetVal(int column, char** data, int* length);
    int RsGetValByName(const char* column, char** data, int* length);
    int RsGetColNum(int* columns);
    int RsGetRowNum(int* rows);
    int RsGetColNames(char* buffer, int size);
    int RsGetColName(int column, char* buffer, int size);
    int SQLGetColName(int column, char* buffer, int size);
    int RsGetCursorName(char* buffer, int size);
    int RsGetTableColNum(int table, int* columns);
    int RsGetTableRowNum(int table, int* rows);
    int RsClose();

    // Record conversion; the client object only checks that it is alive.
    int Convert(const char* structDecl, int srcOrder, const void* src, int srcLen, int dstOrder, void* dst, int dstLen);

private:
    // A descriptor with the fields every request of this object carries.
    terv::RequestDescriptor NewDescriptor(int kind, int mode, int state) const;
    // Runs one exchange and adds its duration to the exchange time.
    int TimedExchange(terv::RequestDescriptor& request);
    // Runs one exchange and puts its answer into the request buffer.
    int ExchangeStep(terv::RequestDescriptor& request);
    // Copies the exchange's answer into the request buffer; 1 when it cannot grow.
    int KeepAnswerBody(const terv::RequestDescriptor& request);
    // Takes the answer's message id, chunk count and transaction as the current ones.
    void KeepAnswerIds(const terv::RequestDescriptor& request);
    int LoginExchange();
    int LogoutExchange();
    int Disconnect(bool forced, bool mayRefuse);
    // A call; with a record it only sends (asynchronous call) and fills the record.
    int Call(const char* program, bool commit, MessageControl* control = nullptr);
    // What an asynchronous call's record changes in its request: the time-out and, for
    // a committing call, the message id and correlation text.
    static void AddRecordToRequest(const MessageControl& control, bool commit, terv::RequestDescriptor& request);
    // Writes a sent asynchronous call's id, server, send time and chunk count into its record.
    void FillSentRecord(const terv::RequestDescriptor& request, MessageControl& control);
    // The server name of the entry in use, as the transport's connect option holds it.
    std::string_view ServerNameInUse(tagTERVConnectOption& option);
    int EndRequest(int kind);
    void ClearAnswerState();
    // Publish/subscribe: begins a request, writes the keys and calls "system"; with
    // lastKeyChecked, a failed write of the last key is returned and nothing is sent.
    int CallSystem(const std::vector<terv::pubsub::RequestKey>& keys, bool lastKeyChecked);
    // The answer's "_ERRNO" as a number; 0 when it has none that can be read.
    int AnswerErrorNumber() const;
    // What this object's options act on.
    terv::OptionTargets Targets();

    std::atomic<int> wrappers_{1};
    // Sent as "_CA" at the start of every request body.
    static constexpr const char* kVersionText = "2.3";
    static constexpr int kDefaultTimeout = 120;

    // Option 14: not 0 sends a login at connect and a logout at disconnect.
    int loginSwitch_ = 1;
    // Milliseconds spent in exchanges since the last BeginWrite (option 11).
    int exchangeTime_ = 0;
    // 1 from a CallProgram until the next CallProgramAndCommit.
    int transactionOpen_ = 0;
    // The last exchange's message id, and the answer chunks received for it.
    terv::FixedText<27> storedMessageId_;
    terv::FixedText<27> storedCorrelationId_;
    int transactionServerNumber_ = 0;
    // Bit 0: the last package of the current answer has arrived.
    int replyComplete_ = 0;
    terv::FixedText<33> lastProgram_;
    terv::FixedText<33> serverName_;
    terv::FixedText<33> userName_;
    terv::FixedText<33> transactionId_;
    // Seconds an exchange may wait; -1 no limit (option 1).
    int timeout_ = kDefaultTimeout;
    // Set with system parameter 7 and sent with the following calls.
    terv::FixedText<33> callTag_;
    int loginNumber_ = 0;
    terv::RequestBuffer request_;
    terv::ValueBuffer values_;
    terv::QueueTransport transport_;

    // ---- request tables and result sets (client/ClientTables.cpp)
    // The answer being read, as the result-set reader sees it: the reply-complete flag
    // and the reply-receive step.
    class AnswerPackagesOfClient final : public terv::AnswerPackages {
    public:
        explicit AnswerPackagesOfClient(CTERVCliBase& client) : client_(client) {}
        bool Complete() const override { return (client_.replyComplete_ & 1) != 0; }
        int ReceiveNext() override { return client_.ReplyReceive(); }

    private:
        CTERVCliBase& client_;
    };
    terv::RequestTables Tables() { return terv::RequestTables(tables_, request_, replyComplete_); }
    terv::ResultSets Reader() { return terv::ResultSets(tables_, request_, values_, answerPackages_); }
    // The finishing step of a call or end request: the trailer of pending tables, after
    // which the call tag, sent with this request, is cleared for the following ones.
    // Returns the call tag this request carries.
    terv::FixedText<33> FinishRequest();
    // Row numbers, columns, cells and the row-search hint of the tables being built or read.
    terv::TableState tables_;
    AnswerPackagesOfClient answerPackages_{*this};
};
