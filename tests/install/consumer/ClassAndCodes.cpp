// Uses the installed headers and libraries as an application does: a CTERVCli object
// builds a request and reads it back, and the code texts name a failure.
#include <cstdio>
#include <cstring>

#include "TERVCli.h"
#include "TERVCliCodes.h"

int main() {
    CTERVCli client;
    int version = 0;
    char value[32] = "";
    if (client.GetVersion(&version) != 0 || client.BeginWrite() != 0 || client.SetValue("k", "v=1") != 0) return 1;
    if (client.GetValue("k", value, sizeof value - 1) != 0) return 1;
    std::printf("version %d, k = %s\n", version, value);
    std::printf("code -1: %s (%s)\n", TERVCodeText(-1), TERVFamilyName(TERVCodeFamilies(-1) & TERV_FAMILY_TRANSPORT));
    return std::strcmp(value, "v=1") == 0 ? 0 : 1;
}
