/* Publish/subscribe through a server group: one handle subscribes to "prices" with the
 * filter "EUR*", another registers as a publisher of "prices" and publishes three
 * messages; the subscriber collects the two its filter takes, then both end their
 * subscription and registration. Run it in a folder holding TERVCli.ini and
 * vmsgapi.ini for the group named on the command line (default BANK). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TERVCli.h"

static int Connected(TERVCLI_HANDLE* handle, const char* group, const char* user, const char* password) {
    if (TERVCLI_Init(handle) != 0) return 0;
    return TERVCLI_ConnectServer(*handle, group, user, password) == 0;
}

int main(int argc, char** argv) {
    const char* group = argc > 1 ? argv[1] : "BANK";
    const char* user = getenv("DEMO_USER") ? getenv("DEMO_USER") : "demo";
    const char* password = getenv("DEMO_PASSWORD") ? getenv("DEMO_PASSWORD") : "";
    const char* messages[] = {"EUR 1.08", "USD 0.93", "EUR 1.09"};
    TERVCLI_HANDLE subscriber = NULL, publisher = NULL;
    MessageControl subscription, registration;
    char text[256];
    int i, result;

    memset(&subscription, 0, sizeof subscription);
    memset(&registration, 0, sizeof registration);
    if (!Connected(&subscriber, group, user, password) || !Connected(&publisher, group, user, password)) {
        printf("ConnectServer failed\n");
        return 2;
    }
    printf("%-44s -> %d (id %s)\n", "Subscribe prices, filter EUR*",
           TERVCLI_Subscribe(subscriber, &subscription, "prices", "EUR*"), subscription.id);
    printf("%-44s -> %d (id %s)\n", "RegisterPublisher prices",
           TERVCLI_RegisterPublisher(publisher, &registration, "prices"), registration.id);
    for (i = 0; i < 3; ++i) {
        result = TERVCLI_Publish(publisher, &registration, "prices", messages[i], (int)strlen(messages[i]));
        printf("Publish %-36s -> %d\n", messages[i], result);
    }
    /* Wait at most 2 seconds for each publication; 2033 when none is left. */
    subscription.expiry = 2;
    do {
        result = TERVCLI_ReceivePublication(subscriber, &subscription, text, (int)sizeof text);
        printf("%-44s -> %d%s%s\n", "ReceivePublication", result, result == 0 ? "  " : "", result == 0 ? text : "");
    } while (result == 0);
    printf("%-44s -> %d\n", "Unsubscribe", TERVCLI_Unsubscribe(subscriber, &subscription));
    printf("%-44s -> %d\n", "DeregisterPublisher", TERVCLI_DeregisterPublisher(publisher, &registration));
    TERVCLI_DisConnect(subscriber);
    TERVCLI_DisConnect(publisher);
    TERVCLI_Exit(subscriber);
    TERVCLI_Exit(publisher);
    return 0;
}
