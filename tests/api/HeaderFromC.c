/* Uses the public header from C, as a C application would. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "TERVCli.h"

/* Fixes the sizes and offsets of the public records at compile time, so a changed layout stops the
   build, then runs a short client session from C. */
_Static_assert(sizeof(tagTERVConnectOption) == 173, "connect option record");
_Static_assert(offsetof(tagTERVConnectOption, groupName) == 140, "group name offset");
_Static_assert(sizeof(DriverEntry) == 1374, "driver entry record");
_Static_assert(offsetof(DriverEntry, openText) == 199, "open text offset");
_Static_assert(offsetof(DriverEntry, settingText) == 862, "setting text offset");
_Static_assert(sizeof(MessageControl) == 113, "message control record");
_Static_assert(offsetof(MessageControl, sendTime) == 105, "send time offset");

int main(void) {
    TERVCLI_HANDLE handle = NULL;
    char value[16];
    int version = 0;
    /* Each step has its own exit code, from 1 to 5, so the status tells which one failed. */
    if (TERVCLI_Init(&handle) != 0 || handle == NULL) return 1;
    if (TERVCLI_GetVersion(handle, &version) != 0 || version != TERVCLI_INTERFACE_VERSION) return 2;
    if (TERVCLI_BeginWrite(handle) != 0 || TERVCLI_SetValue(handle, "k", "v&w") != 0) return 3;
    /* Passing 15 for a 16-byte buffer leaves room for the terminator strcmp needs. */
    if (TERVCLI_GetValue(handle, "k", value, 15) != 0 || strcmp(value, "v&w") != 0) return 4;
    if (TERVCLI_Exit(handle) != 0) return 5;
    puts("C client ok");
    return 0;
}
