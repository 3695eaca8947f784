/*
 * Turns a result code into English text, with one switch per operation group because the groups
 * give the same number different meanings. Each function returns a string literal, which the
 * caller must not free, or nullptr for a number outside its enumeration. The table in
 * codes/CodeText.cpp calls the functions through pointers, joins the texts it gets and takes
 * nullptr to mean that the group does not have the code. The functions share no state, so the
 * order of calls does not matter.
 */
#include "codes/LibraryCodes.h"

namespace terv {

// The cast is defined for every int because the enumeration fixes int as its underlying type; a
// number without a case just leaves the switch. With no default, a compiler that checks
// enumeration switches can report an enumerator that has no text.
const char* InterfaceResultText(int code) {
    switch (static_cast<InterfaceResult>(code)) {
    // TERVCodeText and TERVCodeFamilies answer 0 before they look at the tables, so this text
    // reaches only direct callers.
    case kInterfaceOk: return "success";
    case kInterfaceFailed: return "null handle, null handle address, or no memory";
    }
    // Has to be nullptr rather than an empty string: TERVCodeFamilies counts a non-null text as
    // membership, and then no code would be left for TERV_FAMILY_SERVER.
    return nullptr;
}

const char* OutputResultText(int code) {
    switch (static_cast<OutputResult>(code)) {
    case kOutputOk: return "success";
    case kOutputMissing: return "the output pointer is null";
    }
    return nullptr;
}

const char* CallResultText(int code) {
    switch (static_cast<CallResult>(code)) {
    case kCallOk: return "success";
    case kCallBufferFailed: return "the request buffer cannot be had, or cannot grow to hold the answer";
    }
    return nullptr;
}

// 100 is also kGetValueCut and kColumnCut, so the joined text of 100 carries all three meanings,
// each behind its source name.
const char* DisconnectResultText(int code) {
    switch (static_cast<DisconnectResult>(code)) {
    case kDisconnectOk: return "success";
    case kDisconnectRefused: return "refused while the process-wide option 20 is above 0";
    }
    return nullptr;
}

// Another server entry is 50 here but 101 in PublishResultText, so the two groups cannot share one
// text function.
const char* ReplyResultText(int code) {
    switch (static_cast<ReplyResult>(code)) {
    case kReplyOk: return "success";
    case kReplyComplete: return "the last package of the answer has already arrived";
    case kReplyNoMessageId: return "no stored message id to wait for";
    case kReplyOtherEntry: return "the record was made through another server entry than the one in use";
    }
    return nullptr;
}

const char* OptionResultText(int code) {
    switch (static_cast<OptionResult>(code)) {
    case kOptionOk: return "success";
    case kOptionRefused: return "null value or size, or a size below the option's (4, or one record)";
    }
    return nullptr;
}

const char* SystemParamResultText(int code) {
    switch (static_cast<SystemParamResult>(code)) {
    case kSystemParamOk: return "success";
    case kSystemParamNullText: return "null value or output";
    case kSystemParamNoRoom: return "a value of more than 32 characters, or an output too small for the value";
    case kSystemParamUnknownCode: return "a parameter code that is not served";
    }
    return nullptr;
}

// SetVal passes 1 and 2 from its Base64 pair through, and SetValResultText has no text for them;
// look them up here.
const char* SetValueResultText(int code) {
    switch (static_cast<SetValueResult>(code)) {
    case kSetValueOk: return "success";
    case kSetValueBufferFull: return "the buffer cannot grow, or the text already fills it";
    case kSetValueRefused: return "value null, or empty while empty values are not permitted (option 10)";
    }
    return nullptr;
}

const char* GetValueResultText(int code) {
    switch (static_cast<GetValueResult>(code)) {
    case kGetValueOk: return "success";
    case kGetValueNotFound: return "null destination, or the key is not in the body";
    case kGetValueNoBody: return "there is no body";
    case kGetValueSizeTooSmall: return "size below 1";
    case kGetValueKeyTooLong: return "a key of more than 100 characters";
    // Unlike the other nonzero codes of this group, this one comes with data: the destination
    // holds the first part of the value.
    case kGetValueCut: return "the value was delivered cut to the size, without terminator";
    }
    return nullptr;
}

// Shares 11 to 14 with GetValResultText, but 13 and 14 mean something else there: 13 is a failed
// write here and an absent key when reading.
const char* SetValResultText(int code) {
    switch (static_cast<SetValResult>(code)) {
    case kSetValOk: return "success";
    case kSetValMissingArgument: return "key or data null";
    // The limit is one lower than for reading: a key of exactly 100 characters is refused here,
    // while GetVal's code 12 starts at 101.
    case kSetValKeyTooLong: return "a key of 100 characters or more";
    case kSetValReferenceFailed: return "the reference pair cannot be written; nothing written";
    case kSetValEncodeFailed: return "Base64 encoding failed; the reference pair stands alone";
    }
    return nullptr;
}

const char* GetValResultText(int code) {
    switch (static_cast<GetValResult>(code)) {
    case kGetValOk: return "success";
    case kGetValMissingArgument: return "key, data output or length output null";
    case kGetValKeyTooLong: return "a key of more than 100 characters";
    case kGetValNotFound: return "the key is not in the body";
    case kGetValBufferFailed: return "the value buffer cannot grow for the value";
    case kGetValNoBase64Pair: return "the value names a Base64 pair that is not in the body";
    case kGetValDecodeBufferFailed: return "the value buffer cannot grow for the Base64 text";
    case kGetValDecodeFailed: return "Base64 decoding failed";
    }
    return nullptr;
}

const char* ErrorFieldResultText(int code) {
    switch (static_cast<ErrorFieldResult>(code)) {
    case kErrorFieldOk: return "success";
    case kErrorFieldMissing: return "\"_ERRNO\" or \"_ERRMSG\" absent, or longer than its output";
    }
    return nullptr;
}

// Negative and positive codes are separate failures: -3 is a cell that cannot grow, 3 an unwritten
// header. The codes 11 to 14 that RsSetVal passes on from SetVal give nullptr here.
const char* TableResultText(int code) {
    switch (static_cast<TableResult>(code)) {
    case kTableOk: return "success";
    case kTableDataMissing: return "RsSetVal: data null";
    case kTableCellCannotGrow: return "RsSetCol: the cell's text cannot grow; the cell is empty";
    case kTableRefused: return "a column count below 1, a missing name, value or column, or the row not saved";
    case kTableBadColumn: return "column slots cannot be set up, names too long, or a column number out of range";
    case kTableReferenceFailed: return "RsSetVal: the reference cannot be stored in the cell";
    case kTableHeaderNotWritten: return "RsNewTable: the header pair cannot be written; no table counted";
    case kTableListHasNoRoom: return "RsNewTable: the table list has no room for another table";
    }
    return nullptr;
}

// The numbering has gaps: 2, 4, 5 and 6 give nullptr, although other groups know them.
const char* OpenResultText(int code) {
    switch (static_cast<OpenResult>(code)) {
    case kOpenOk: return "success";
    case kOpenNoResultSet: return "no further result set and the answer is complete";
    case kOpenReplyFailed: return "the reply-receive step for the next package failed";
    case kOpenSlotsFailed: return "the column slots cannot be set up";
    case kOpenHeaderUnusable: return "a result-set header without its four fields or a usable column count";
    }
    return nullptr;
}

// A fetch loop ends normally on 1; the other nonzero codes mean that the row could not be
// delivered whole.
const char* FetchResultText(int code) {
    switch (static_cast<FetchResult>(code)) {
    case kFetchOk: return "success";
    case kFetchNoRow: return "past the last row, or the target outside the result set";
    case kFetchFailed: return "the reply-receive step failed, or an orientation not among 1 to 6";
    case kFetchCellCannotGrow: return "a cell's text cannot grow; the row is partly filled";
    case kFetchRowNotInBody: return "the target row is not in the body";
    case kFetchAnswerIncomplete: return "scrolling before the answer is complete";
    }
    return nullptr;
}

// One text serves several operations, so 1 lists unrelated causes; which of them applies depends
// on the call that returned it.
const char* ColumnResultText(int code) {
    switch (static_cast<ColumnResult>(code)) {
    case kColumnOk: return "success";
    case kColumnOutputMissing: return "an output is null, or the names do not fit the output";
    case kColumnNotAvailable:
        return "no destination, end of result set not seen, no such table, or RsClose's receive failed";
    case kColumnBadColumn: return "a column number or name that is not one of the result set";
    case kColumnNoField: return "the table entry has no such field";
    case kColumnNoTableList: return "\"_TL\" absent or longer than 2048 characters";
    case kColumnNoMemory: return "RsGetVal: no memory for the value";
    case kColumnCut: return "a name delivered cut to the size, without terminator";
    }
    return nullptr;
}

// -1 and 1 are both argument failures: a null topic is 1, while the other null arguments are -1.
const char* PublishResultText(int code) {
    switch (static_cast<PublishResult>(code)) {
    case kPublishOk: return "success";
    case kPublishNullArgument:
        return "the record, a text or the output is null, or the output size is below 1; nothing sent";
    case kPublishNoTopic: return "the topic is null or empty; nothing sent";
    case kPublishNoMessageId: return "the record's message id is empty";
    case kPublishOtherEntry: return "the record names another server entry than the one in use";
    }
    return nullptr;
}

// Only 0 and -1 have a text, so this group adds nothing to the joined meaning of a positive code.
const char* ConvertResultText(int code) {
    switch (static_cast<ConvertResult>(code)) {
    case kConvertSucceeded: return "success";
    case kConvertFailed: return "an invalid declaration, or a source length not a whole number of records";
    }
    return nullptr;
}

}  // namespace terv
