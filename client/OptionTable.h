// The numbered options of a client object in one table: for each code its standard
// value size, where its value lives (the client object, the whole process, or the
// client object's transport) and how it is set and read. Used by the client object's
// option calls; the transport receives plain settings from here and never sees an
// option number. Nothing here keeps state of its own.
#pragma once

#include "body/TableState.h"
#include "transport/QueueTransport.h"
#include "util/FixedText.h"

namespace terv {

// What the options of one client object act on; none of them is null.
struct OptionTargets {
    // Not 0 sends a login at connect and a logout at disconnect.
    int* loginSwitch;
    // Milliseconds spent in exchanges since the last BeginWrite.
    int* exchangeTime;
    // Seconds the client object's exchanges wait; -1 no limit.
    int* exchangeTimeout;
    // Sent with the calls until the next body is started.
    FixedText<33>* callTag;
    // Pending request tables and the current result set; option 22 clears them.
    TableState* tables;
    QueueTransport* transport;
};

enum class OptionHome { ClientObject, ProcessWide, Transport };

struct OptionRow {
    int code;
    int standardSize;
    OptionHome home;
    // False for an action, which reads no value.
    bool takesValue;
    // True when reading an integer also sets the size to 4.
    bool readSetsSize;
    int (*set)(OptionTargets& targets, const void* value, int size);
    // Null when there is nothing to read.
    int (*get)(OptionTargets& targets, void* value, int* size);
};

// The row of `code`; null for codes that do nothing (above 23, negative).
const OptionRow* FindOptionRow(int code);

// The size SetOption, GetOption and the connect-option calls hand on for `code`.
int StandardOptionSize(int code);

// Setting an option: 0; 1 when a value is missing or, outside the client object's own
// codes, the size is below 4 (nothing changed); or the code's own refusal.
int SetOptionValue(OptionTargets& targets, int code, const void* value, int size);
// Reading an option into `value`: 0; 1 when the area is missing or, outside the client
// object's own codes, *size is below 4 (nothing written); or the code's own refusal.
int GetOptionValue(OptionTargets& targets, int code, void* value, int* size);

}  // namespace terv
