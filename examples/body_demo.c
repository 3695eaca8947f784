/* Builds a request body with text and byte values, shows it as it travels, and reads
 * it back through the library's C interface. */
#include <stdio.h>
#include <string.h>

#include "TERVCli.h"

int main(void) {
    TERVCLI_HANDLE handle = NULL;
    const unsigned char photo[] = {0x01, 0x02, 0x00, 0xFF};
    char body[512], note[64];
    char* bytes = NULL;
    int length = 0, i;

    if (TERVCLI_Init(&handle) != 0) return 1;
    TERVCLI_BeginWrite(handle);
    TERVCLI_SetValue(handle, "note", "50% A&B=X@Y");
    TERVCLI_SetVal(handle, "photo", photo, (int)sizeof photo);

    TERVCLI_GetCommLen(handle, &length);
    TERVCLI_GetValue(handle, "", body, (int)sizeof body - 1);
    printf("request body (%d bytes): %s\n", length, body);

    TERVCLI_GetValue(handle, "note", note, (int)sizeof note - 1);
    printf("note  = %s\n", note);
    TERVCLI_GetVal(handle, "photo", &bytes, &length);
    printf("photo = %d bytes:", length);
    for (i = 0; i < length; ++i) printf(" %02X", (unsigned char)bytes[i]);
    printf("\n");

    TERVCLI_Exit(handle);
    return 0;
}
