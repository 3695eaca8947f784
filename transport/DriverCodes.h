// Result codes of the driver transport: the loading, opening and closing of a driver
// library and the send and receive through its function table. They reach the
// application unchanged from the calls made in driver mode; any other nonzero result
// of a driver's send or receive is the driver's own and passes through as it is.
#pragma once

namespace terv {

enum DriverCode : int {
    kDriverIndexTooLarge = 1700,            // the driver entry index is above 15
    kDriverNotLoaded = 1701,                // the driver library cannot be loaded
    kDriverNoFactory = 1702,                // the library has no factory function of the entry's name
    kDriverNoTable = 1703,                  // the factory returned no function table
    kDriverCreateFailed = 1704,             // the driver's create failed
    kDriverOpenFailed = 1705,               // the driver's open failed
    kDriverSetFailed = 1706,                // the driver's set refused the entry's setting text
    kDriverCloseFailed = 1712,              // the driver's close failed; the driver stays loaded
    kDriverSendNoTable = 1721,              // send without a loaded driver
    kDriverSendNoFunction = 1722,           // the driver has no send function
    kDriverSendException = 1723,            // an exception left the driver's send
    kDriverReceiveNoTable = 1731,           // receive without a loaded driver
    kDriverReceiveNoFunction = 1732,        // the driver has no receive function
    kDriverReceiveException = 1733,         // an exception left the driver's receive
    kDriverReceiveBufferCannotGrow = 1741,  // the receive buffer cannot grow for the answer
};

// One line of text for a driver code; nullptr for a number that is not one.
const char* DriverCodeText(int code);

}  // namespace terv
