/* Uses TERVCliCodes.h from C, as a C application or tool would. */
#include <stdio.h>
#include <string.h>

#include "TERVCliCodes.h"

int main(void) {
    if (TERVCodeFamilies(0) != 0) return 1;
    if (TERVCodeFamilies(2054) != TERV_FAMILY_MIDDLEWARE) return 2;
    if (TERVCodeFamilies(1001) != TERV_FAMILY_SERVER) return 3;
    if (strcmp(TERVFamilyName(TERV_FAMILY_DRIVER), "driver") != 0) return 4;
    if (strstr(TERVCodeText(1741), "receive buffer cannot grow") == NULL) return 5;
    printf("%d, %s, %s\n", 104, TERVFamilyName(TERVCodeFamilies(104)), TERVCodeText(104));
    return 0;
}
