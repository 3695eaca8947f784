/*
 * Maps a numeric driver result to a fixed English phrase through one switch, with no state and
 * nothing for the caller to free.
 */
#include "transport/DriverCodes.h"

namespace terv {

const char* DriverCodeText(int code) {
    // DriverCode has int as its fixed underlying type, so the cast is defined for any int. There
    // is no default label: a number outside the list, such as 0 or 1707, leaves the switch and
    // reaches the nullptr below.
    switch (static_cast<DriverCode>(code)) {
    case kDriverIndexTooLarge: return "the driver entry index is above 15";
    case kDriverNotLoaded: return "the driver library cannot be loaded";
    case kDriverNoFactory: return "the library has no factory function of the entry's name";
    case kDriverNoTable: return "the factory returned no function table";
    case kDriverCreateFailed: return "the driver's create failed";
    case kDriverOpenFailed: return "the driver's open failed";
    case kDriverSetFailed: return "the driver's set refused the entry's setting text";
    case kDriverCloseFailed: return "the driver's close failed; the driver stays loaded";
    case kDriverSendNoTable: return "send without a loaded driver";
    case kDriverSendNoFunction: return "the driver has no send function";
    case kDriverSendException: return "an exception left the driver's send";
    case kDriverReceiveNoTable: return "receive without a loaded driver";
    case kDriverReceiveNoFunction: return "the driver has no receive function";
    case kDriverReceiveException: return "an exception left the driver's receive";
    case kDriverReceiveBufferCannotGrow: return "the receive buffer cannot grow for the answer";
    }
    return nullptr;
}

}  // namespace terv
