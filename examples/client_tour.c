/* A whole client session in C, to copy from: connect to a server group, call a
 * program with values and a request table, read result sets that arrive in several
 * packages, run a transaction that commits and one that rolls back, make an
 * asynchronous call, and receive publications of a subscription.
 *
 * Run it in a folder holding TERVCli.ini and vmsgapi.ini for the group named on the
 * command line (default BANK); the user and password come from DEMO_USER and
 * DEMO_PASSWORD. Exits 0 when every step did what it should, 1 otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TERVCli.h"

static TERVCLI_HANDLE handle;
static int failures;

/* Prints one step and its result; a failure also shows the answer's error. */
static int Step(const char* what, int result) {
    printf("%-46s -> %d", what, result);
    if (result != 0) {
        char message[32001] = "";
        int number = 0;
        TERVCLI_GetErr(handle, &number, message);
        printf("  (_ERRNO %d: %s)", number, message);
        ++failures;
    }
    printf("\n");
    return result;
}

static void ShowValue(const char* key) {
    char value[256] = "";
    TERVCLI_GetValue(handle, key, value, (int)sizeof value - 1);
    printf("    %s = %s\n", key, value);
}

/* Reads every result set of the answer, fetching further packages as rows need
 * them; prints the first rows of each and counts the rest. */
static void ReadResultSets(void) {
    int result = TERVCLI_RsOpen(handle);
    while (result == 0) {
        char name[33] = "", names[256] = "", cell[64] = "";
        int rows = 0;
        TERVCLI_RsGetCursorName(handle, name, (int)sizeof name);
        TERVCLI_RsGetColNames(handle, names, (int)sizeof names);
        printf("    result set %s (%s)\n", name, names);
        while (TERVCLI_RsFetchRow(handle) == 0) {
            if (++rows <= 2) {
                TERVCLI_RsGetCol(handle, 1, cell);
                printf("      row %d: c1 = %s\n", rows, cell);
            }
        }
        printf("      %d rows in all\n", rows);
        result = TERVCLI_RsMore(handle);
    }
}

static void Deposit(const char* account, const char* amount) {
    TERVCLI_BeginWrite(handle);
    TERVCLI_SetValue(handle, "account", account);
    TERVCLI_SetValue(handle, "amount", amount);
}

static void Balance(const char* account) {
    TERVCLI_BeginWrite(handle);
    TERVCLI_SetValue(handle, "account", account);
    if (Step("balance", TERVCLI_CallProgramAndCommit(handle, "balance")) == 0) ShowValue("balance");
}

int main(int argc, char** argv) {
    const char* group = argc > 1 ? argv[1] : "BANK";
    const char* user = getenv("DEMO_USER") ? getenv("DEMO_USER") : "demo";
    const char* password = getenv("DEMO_PASSWORD") ? getenv("DEMO_PASSWORD") : "";
    const unsigned char photo[] = {0x01, 0x02, 0x00, 0xFF};
    MessageControl reply, subscription, registration;
    char text[256] = "";
    char* bytes = NULL;
    int length = 0;

    if (TERVCLI_Init(&handle) != 0) return 1;
    if (Step("ConnectServer", TERVCLI_ConnectServer(handle, group, user, password)) != 0) return 1;

    /* A call with a text value, a byte value and a request table. */
    TERVCLI_BeginWrite(handle);
    TERVCLI_SetValue(handle, "note", "50% A&B=X@Y");
    TERVCLI_SetVal(handle, "photo", photo, (int)sizeof photo);
    TERVCLI_RsCreate(handle, "ITEMS", 2, "code,qty");
    TERVCLI_RsAddRow(handle);
    TERVCLI_RsSetCol(handle, 1, "X1");
    TERVCLI_RsSetCol(handle, 2, "5");
    TERVCLI_RsSaveRow(handle);
    TERVCLI_RsAddRow(handle);
    TERVCLI_RsSetColByName(handle, "code", "Y,Z");
    TERVCLI_RsSetColByName(handle, "qty", "7");
    TERVCLI_RsSaveRow(handle);
    Step("tables: values and the table ITEMS", TERVCLI_CallProgramAndCommit(handle, "tables"));
    ReadResultSets();
    TERVCLI_BeginWrite(handle);
    TERVCLI_SetVal(handle, "photo", photo, (int)sizeof photo);
    Step("echo: a byte value", TERVCLI_CallProgramAndCommit(handle, "echo"));
    TERVCLI_GetVal(handle, "photo", &bytes, &length);
    printf("    photo = %d bytes, last 0x%02X\n", length, length > 0 ? (unsigned char)bytes[length - 1] : 0);

    /* Result sets in several packages: at most 4096 bytes each. */
    TERVCLI_BeginWrite(handle);
    TERVCLI_SetValue(handle, "rows", "2000");
    TERVCLI_SetValue(handle, "cols", "3");
    TERVCLI_SetValue(handle, "sets", "2");
    TERVCLI_SetValue(handle, "package", "4096");
    Step("rows: 2 result sets of 2000 rows, in packages", TERVCLI_CallProgramAndCommit(handle, "rows"));
    ReadResultSets();

    /* A transaction that commits and one that rolls back. */
    TERVCLI_BeginWrite(handle);
    TERVCLI_SetValue(handle, "account", "TOUR-C");
    TERVCLI_SetValue(handle, "initial", "100");
    TERVCLI_CallProgramAndCommit(handle, "open"); /* 3002 when a previous run opened it */
    Balance("TOUR-C");
    Deposit("TOUR-C", "30");
    Step("deposit 30 (begins a transaction)", TERVCLI_CallProgram(handle, "deposit"));
    TERVCLI_GetSystemParam(handle, TERVCLI_PARAM_TRANSACTION_ID, text, 33);
    printf("    transaction id = %s\n", text);
    Step("Commit", TERVCLI_Commit(handle));
    Deposit("TOUR-C", "1000");
    Step("deposit 1000 (begins a transaction)", TERVCLI_CallProgram(handle, "deposit"));
    Step("RollBack", TERVCLI_RollBack(handle));
    Balance("TOUR-C");

    /* An asynchronous call: sent at once, its reply collected later. */
    memset(&reply, 0, sizeof reply);
    reply.expiry = 20;
    TERVCLI_BeginWrite(handle);
    TERVCLI_SetValue(handle, "ms", "200");
    Step("ACallProgramAndCommit sleep 200 ms", TERVCLI_ACallProgramAndCommit(handle, "sleep", &reply));
    printf("    request id = %s (the call is on its way)\n", reply.msgId);
    Step("GetReply", TERVCLI_GetReply(handle, &reply));
    ShowValue("slept");

    /* A subscription: this handle subscribes, registers as publisher and publishes. */
    memset(&subscription, 0, sizeof subscription);
    memset(&registration, 0, sizeof registration);
    Step("Subscribe to tour", TERVCLI_Subscribe(handle, &subscription, "tour", ""));
    Step("RegisterPublisher of tour", TERVCLI_RegisterPublisher(handle, &registration, "tour"));
    Step("Publish \"hello from C\"", TERVCLI_Publish(handle, &registration, "tour", "hello from C", 12));
    subscription.expiry = 10;
    if (Step("ReceivePublication", TERVCLI_ReceivePublication(handle, &subscription, text, (int)sizeof text)) == 0)
        printf("    publication = %s\n", text);
    Step("DeregisterPublisher", TERVCLI_DeregisterPublisher(handle, &registration));
    Step("Unsubscribe", TERVCLI_Unsubscribe(handle, &subscription));

    Step("DisConnect", TERVCLI_DisConnect(handle));
    TERVCLI_Exit(handle);
    printf("%s\n", failures == 0 ? "every step succeeded" : "some steps failed");
    return failures == 0 ? 0 : 1;
}
