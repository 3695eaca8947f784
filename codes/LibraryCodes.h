// The library's own result codes, one enumeration per operation (or group of
// operations that number their failures alike), because the same small numbers mean
// different things in different operations. Every number here reaches applications
// unchanged and must never be renumbered. Used by api/, client/ and body/; the texts
// live in codes/LibraryCodes.cpp (a switch without default per enumeration).
#pragma once

namespace terv {

// Every export: the handle is null (or, from Init, the handle address is null or the
// handle could not be made), or memory ran out inside the operation.
enum InterfaceResult : int {
    kInterfaceOk = 0,
    kInterfaceFailed = 1,  // null handle, null handle address, or no memory
};

// GetVersion, GetCommLen, GetCommArea: operations that only write one output.
enum OutputResult : int {
    kOutputOk = 0,
    kOutputMissing = 1,  // the output pointer is null
};

// BeginWrite and the calls (CallProgram, CallProgramAndCommit, Commit, RollBack,
// SQLEndTran, SQLCloseCursor, CallEx); besides these, the server's return code and the
// transport's codes pass through.
enum CallResult : int {
    kCallOk = 0,
    kCallBufferFailed = 1,  // the request buffer cannot be had, or cannot grow to hold the answer
};

// DisConnect and DisConnectForce; besides this, the logout exchange's codes.
enum DisconnectResult : int {
    kDisconnectOk = 0,
    kDisconnectRefused = 100,  // refused while the process-wide option 20 is above 0
};

// The reply-receive step (GetReply, the further packages of result sets).
enum ReplyResult : int {
    kReplyOk = 0,
    kReplyComplete = 1,     // the last package of the answer has already arrived
    kReplyNoMessageId = 2,  // no stored message id to wait for
    kReplyOtherEntry = 50,  // the record was made through another server entry than the one in use
};

// SetOption, GetOption, SetOptions, GetOptions, SetConnectOption, GetConnectOption.
// An unknown option code gives 0 and does nothing.
enum OptionResult : int {
    kOptionOk = 0,
    kOptionRefused = 1,  // null value or size, or a size below the option's (4, or one record)
};

// SetSystemParam, GetSystemParam.
enum SystemParamResult : int {
    kSystemParamOk = 0,
    kSystemParamNullText = -1,    // null value or output
    kSystemParamNoRoom = 1,       // a value of more than 32 characters, or an output too small for the value
    kSystemParamUnknownCode = 2,  // a parameter code that is not served
};

// SetValue.
enum SetValueResult : int {
    kSetValueOk = 0,
    kSetValueBufferFull = 1,  // the buffer cannot grow, or the text already fills it
    kSetValueRefused = 2,     // value null, or empty while empty values are not permitted (option 10)
};

// GetValue.
enum GetValueResult : int {
    kGetValueOk = 0,
    kGetValueNotFound = 1,      // null destination, or the key is not in the body
    kGetValueNoBody = 2,        // there is no body
    kGetValueSizeTooSmall = 3,  // size below 1
    kGetValueKeyTooLong = 4,    // a key of more than 100 characters
    kGetValueCut = 100,         // the value was delivered cut to the size, without terminator
};

// SetVal: byte values, stored as a reference pair and a Base64 pair; the Base64 pair's
// own SetValue codes (1, 2) pass through.
enum SetValResult : int {
    kSetValOk = 0,
    kSetValMissingArgument = 11,  // key or data null
    kSetValKeyTooLong = 12,       // a key of 100 characters or more
    kSetValReferenceFailed = 13,  // the reference pair cannot be written; nothing written
    kSetValEncodeFailed = 14,     // Base64 encoding failed; the reference pair stands alone
};

// GetVal.
enum GetValResult : int {
    kGetValOk = 0,
    kGetValMissingArgument = 11,     // key, data output or length output null
    kGetValKeyTooLong = 12,          // a key of more than 100 characters
    kGetValNotFound = 13,            // the key is not in the body
    kGetValBufferFailed = 14,        // the value buffer cannot grow for the value
    kGetValNoBase64Pair = 15,        // the value names a Base64 pair that is not in the body
    kGetValDecodeBufferFailed = 16,  // the value buffer cannot grow for the Base64 text
    kGetValDecodeFailed = 17,        // Base64 decoding failed
};

// GetErrorCode, GetErrorMsg.
enum ErrorFieldResult : int {
    kErrorFieldOk = 0,
    kErrorFieldMissing = 1,  // "_ERRNO" or "_ERRMSG" absent, or longer than its output
};

// Request tables: RsCreate, RsNewTable, RsAddRow, RsSaveRow, RsSetCol, RsSetColByName,
// RsSetVal, RsSetValByName; RsSetVal passes SetVal's codes through as well.
enum TableResult : int {
    kTableOk = 0,
    kTableDataMissing = -1,      // RsSetVal: data null
    kTableCellCannotGrow = -3,   // RsSetCol: the cell's text cannot grow; the cell is empty
    kTableRefused = 1,           // a column count below 1, a missing name, value or column, or the row not saved
    kTableBadColumn = 2,         // column slots cannot be set up, names too long, or a column number out of range
    kTableReferenceFailed = 20,  // RsSetVal: the reference cannot be stored in the cell
    kTableHeaderNotWritten = 3,  // RsNewTable: the header pair cannot be written; no table counted
    kTableListHasNoRoom = 4,     // RsNewTable: the table list (999 characters) has no room for the entry
};

// Opening result sets: RsOpen, RsMore, SQLMoreResults.
enum OpenResult : int {
    kOpenOk = 0,
    kOpenNoResultSet = 1,     // no further result set and the answer is complete
    kOpenReplyFailed = 3,     // the reply-receive step for the next package failed
    kOpenSlotsFailed = 7,     // the column slots cannot be set up
    kOpenHeaderUnusable = 8,  // a header without its four fields, or without a usable column count
};

// Fetching rows: RsFetchRow, RsFetchRowScroll, SQLFetch, SQLFetchScroll.
enum FetchResult : int {
    kFetchOk = 0,
    kFetchNoRow = 1,               // past the last row, or the target outside the result set
    kFetchFailed = 2,              // the reply-receive step failed, or an orientation not among 1 to 6
    kFetchCellCannotGrow = 4,      // a cell's text cannot grow; the row is partly filled
    kFetchRowNotInBody = 5,        // the target row is not in the body
    kFetchAnswerIncomplete = 101,  // scrolling before the answer is complete
};

// Reading columns and counts of result sets: RsGetCol, RsGetColByName, RsGetVal,
// RsGetValByName, RsGetColName, RsGetColNames, RsGetColNum, RsGetRowNum,
// RsGetCursorName, RsGetTableColNum, RsGetTableRowNum, SQLNumResultCols,
// SQLGetCursorName, SQLGetColNames, SQLGetColName, RsClose.
enum ColumnResult : int {
    kColumnOk = 0,
    kColumnOutputMissing = -1,  // an output is null, or the names do not fit the output
    kColumnNotAvailable = 1,  // no destination, end of result set not seen, no such table, or RsClose's receive failed
    kColumnBadColumn = 2,     // a column number or name that is not one of the result set
    kColumnNoField = 3,       // the table entry has no such field
    kColumnNoTableList = 4,   // "_TL" absent or longer than 2048 characters
    kColumnNoMemory = 13,     // RsGetVal: no memory for the value
    kColumnCut = 100,         // a name delivered cut to the size, without terminator
};

// Publish/subscribe: Subscribe, Unsubscribe, RegisterPublisher, DeregisterPublisher,
// Publish, ReceivePublication; besides these, the server's "_ERRNO" and the codes of
// the call, of SetValue and of GetValue pass through.
enum PublishResult : int {
    kPublishOk = 0,
    kPublishNullArgument = -1,  // the record, a text or the output is null, or the output size is below 1
    kPublishNoTopic = 1,        // the topic is null or empty; nothing sent
    kPublishNoMessageId = 2,    // the record's message id is empty
    kPublishOtherEntry = 101,   // the record names another server entry than the one in use
};

// Convert: every failure is -1 and nothing is written.
enum ConvertResult : int {
    kConvertSucceeded = 0,
    kConvertFailed = -1,  // an invalid declaration, or a source length not a whole number of records
};

// The operations' texts: the meaning of a code in one operation group, or nullptr when
// the group has no such code.
const char* InterfaceResultText(int code);
const char* OutputResultText(int code);
const char* CallResultText(int code);
const char* DisconnectResultText(int code);
const char* ReplyResultText(int code);
const char* OptionResultText(int code);
const char* SystemParamResultText(int code);
const char* SetValueResultText(int code);
const char* GetValueResultText(int code);
const char* SetValResultText(int code);
const char* GetValResultText(int code);
const char* ErrorFieldResultText(int code);
const char* TableResultText(int code);
const char* OpenResultText(int code);
const char* FetchResultText(int code);
const char* ColumnResultText(int code);
const char* PublishResultText(int code);
const char* ConvertResultText(int code);

}  // namespace terv
