/* A whole session against a server group: log in, call a program with text and byte
 * values, run an account transaction that commits and one that rolls back, read a
 * server-side failure, and log out. Run it in a folder holding TERVCli.ini and
 * vmsgapi.ini for the group named on the command line (default BANK). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TERVCli.h"

static TERVCLI_HANDLE handle;

static void Check(const char* what, int result) {
    char message[32001] = "";
    int number = 0;
    printf("%-44s -> %d", what, result);
    if (result != 0) {
        TERVCLI_GetErr(handle, &number, message);
        printf("  (_ERRNO %d: %s)", number, message);
    }
    printf("\n");
}

static void Show(const char* key) {
    char value[256] = "";
    TERVCLI_GetValue(handle, key, value, (int)sizeof value - 1);
    printf("    %s = %s\n", key, value);
}

/* pairs: key, value, key, value, ..., NULL */
static int Call(const char* program, int commit, const char* const* pairs) {
    TERVCLI_BeginWrite(handle);
    for (; pairs[0] != NULL; pairs += 2) TERVCLI_SetValue(handle, pairs[0], pairs[1]);
    return commit ? TERVCLI_CallProgramAndCommit(handle, program) : TERVCLI_CallProgram(handle, program);
}

int main(int argc, char** argv) {
    const char* group = argc > 1 ? argv[1] : "BANK";
    const char* user = getenv("DEMO_USER") ? getenv("DEMO_USER") : "demo";
    const char* password = getenv("DEMO_PASSWORD") ? getenv("DEMO_PASSWORD") : "";
    const unsigned char photo[] = {0x01, 0x02, 0x00, 0xFF};
    char transaction[40] = "";
    char* bytes = NULL;
    int length = 0, result;

    if (TERVCLI_Init(&handle) != 0) return 1;
    result = TERVCLI_ConnectServer(handle, group, user, password);
    Check("ConnectServer", result);
    if (result != 0) return 2;

    TERVCLI_BeginWrite(handle);
    TERVCLI_SetValue(handle, "note", "50% A&B=X@Y");
    TERVCLI_SetVal(handle, "photo", photo, (int)sizeof photo);
    Check("CallProgramAndCommit echo", TERVCLI_CallProgramAndCommit(handle, "echo"));
    Show("note");
    TERVCLI_GetVal(handle, "photo", &bytes, &length);
    printf("    photo = %d bytes, last 0x%02X\n", length, length > 0 ? (unsigned char)bytes[length - 1] : 0);

    Check("open account DEMO-1 with 100",
          Call("open", 1, (const char*[]){"account", "DEMO-1", "initial", "100", NULL}));
    Check("open account DEMO-2 with 0", Call("open", 1, (const char*[]){"account", "DEMO-2", "initial", "0", NULL}));

    Check("CallProgram transfer 30 (first call)",
          Call("transfer", 0, (const char*[]){"from", "DEMO-1", "to", "DEMO-2", "amount", "30", NULL}));
    TERVCLI_GetSystemParam(handle, TERVCLI_PARAM_TRANSACTION_ID, transaction, 33);
    printf("    transaction id = %s\n", transaction);
    Check("CallProgram deposit 5 (same transaction)",
          Call("deposit", 0, (const char*[]){"account", "DEMO-2", "amount", "5", NULL}));
    Check("Commit", TERVCLI_Commit(handle));

    Check("CallProgram deposit 1000", Call("deposit", 0, (const char*[]){"account", "DEMO-1", "amount", "1000", NULL}));
    Check("RollBack", TERVCLI_RollBack(handle));

    Check("balance DEMO-1", Call("balance", 1, (const char*[]){"account", "DEMO-1", NULL}));
    Show("balance");
    Check("balance DEMO-2", Call("balance", 1, (const char*[]){"account", "DEMO-2", NULL}));
    Show("balance");

    /* An asynchronous call: sent at once, its reply collected later through its record. */
    MessageControl reply = {0};
    reply.expiry = 20;
    TERVCLI_BeginWrite(handle);
    TERVCLI_SetValue(handle, "account", "DEMO-1");
    Check("ACallProgramAndCommit balance DEMO-1", TERVCLI_ACallProgramAndCommit(handle, "balance", &reply));
    printf("    message id = %s\n", reply.msgId);
    Check("GetReply", TERVCLI_GetReply(handle, &reply));
    Show("balance");

    Check("transfer more than the balance",
          Call("transfer", 1, (const char*[]){"from", "DEMO-2", "to", "DEMO-1", "amount", "500", NULL}));
    Check("DisConnect", TERVCLI_DisConnect(handle));
    TERVCLI_Exit(handle);
    return 0;
}
