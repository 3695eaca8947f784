// The same session as client_tour.c through the C++ class CTERVCli, to copy from:
// connect, a call with values and a request table, result sets in several packages,
// a transaction that commits and one that rolls back, an asynchronous call and a
// subscription. The class has no methods for byte values, asynchronous calls and
// publish/subscribe; a CTERVCli object's address is its handle for those exports.
//
// Run it in a folder holding TERVCli.ini and vmsgapi.ini for the group named on the
// command line (default BANK); the user and password come from DEMO_USER and
// DEMO_PASSWORD. Exits 0 when every step did what it should, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TERVCli.h"

namespace {

class Tour {
public:
    // Prints one step and its result; a failure also shows the answer's error.
    int Step(const std::string& what, int result) {
        std::printf("%-46s -> %d", what.c_str(), result);
        if (result != 0) {
            std::vector<char> message(32001);
            int number = 0;
            client_.GetErr(&number, message.data());
            std::printf("  (_ERRNO %d: %s)", number, message.data());
            ++failures_;
        }
        std::printf("\n");
        return result;
    }

    std::string Value(const char* key) {
        char value[256] = "";
        client_.GetValue(key, value, sizeof value - 1);
        return value;
    }

    // Every result set of the answer; further packages are fetched as rows need them.
    void ReadResultSets() {
        for (int result = client_.RsOpen(); result == 0; result = client_.RsMore()) {
            char name[33] = "", names[256] = "", cell[64] = "";
            client_.RsGetCursorName(name, sizeof name);
            client_.RsGetColNames(names, sizeof names);
            std::printf("    result set %s (%s)\n", name, names);
            int rows = 0;
            while (client_.SQLFetch() == 0) {
                if (++rows > 2) continue;
                client_.RsGetCol(1, cell);
                std::printf("      row %d: c1 = %s\n", rows, cell);
            }
            std::printf("      %d rows in all\n", rows);
        }
    }

    void Balance(const char* account) {
        client_.BeginWrite();
        client_.SetValue("account", account);
        if (Step("balance", client_.CallProgramAndCommit("balance")) == 0)
            std::printf("    balance = %s\n", Value("balance").c_str());
    }

    int Run(const char* group, const char* user, const char* password) {
        if (Step("ConnectServer", client_.ConnectServer(group, user, password)) != 0) return 1;
        TERVCLI_HANDLE handle = &client_;

        // A call with a text value and a request table; a byte value through echo.
        client_.BeginWrite();
        client_.SetValue("note", "50% A&B=X@Y");
        client_.RsCreate("ITEMS", 2, "code,qty");
        const char* items[][2] = {{"X1", "5"}, {"Y,Z", "7"}};
        for (const auto& row : items) {
            client_.RsAddRow();
            client_.RsSetCol(1, row[0]);
            client_.RsSetCol("qty", row[1]);
            client_.RsSaveRow();
        }
        Step("tables: the table ITEMS", client_.CallProgramAndCommit("tables"));
        ReadResultSets();
        const unsigned char photo[] = {0x01, 0x02, 0x00, 0xFF};
        client_.BeginWrite();
        TERVCLI_SetVal(handle, "photo", photo, sizeof photo);
        Step("echo: a byte value", client_.CallProgramAndCommit("echo"));
        char* bytes = nullptr;
        int length = 0;
        TERVCLI_GetVal(handle, "photo", &bytes, &length);
        std::printf("    photo = %d bytes, last 0x%02X\n", length,
                    length > 0 ? static_cast<unsigned char>(bytes[length - 1]) : 0);

        // Result sets in several packages: at most 4096 bytes each.
        client_.BeginWrite();
        client_.SetValue("rows", "2000");
        client_.SetValue("cols", "3");
        client_.SetValue("sets", "2");
        client_.SetValue("package", "4096");
        Step("rows: 2 result sets of 2000 rows, in packages", client_.SQLExecute("rows"));
        ReadResultSets();

        // A transaction that commits and one that rolls back.
        client_.BeginWrite();
        client_.SetValue("account", "TOUR-CPP");
        client_.SetValue("initial", "100");
        client_.CallProgramAndCommit("open");  // 3002 when a previous run opened it
        Balance("TOUR-CPP");
        client_.BeginWrite();
        client_.SetValue("account", "TOUR-CPP");
        client_.SetValue("amount", "30");
        Step("deposit 30 (begins a transaction)", client_.CallProgram("deposit"));
        Step("SQLEndTran commit", client_.SQLEndTran(TERVCLI_END_COMMIT));
        client_.BeginWrite();
        client_.SetValue("account", "TOUR-CPP");
        client_.SetValue("amount", "1000");
        Step("deposit 1000 (begins a transaction)", client_.CallProgram("deposit"));
        Step("RollBack", client_.RollBack());
        Balance("TOUR-CPP");

        // An asynchronous call: sent at once, its reply collected later.
        MessageControl reply{};
        reply.expiry = 20;
        client_.BeginWrite();
        client_.SetValue("ms", "200");
        Step("ACallProgramAndCommit sleep 200 ms", TERVCLI_ACallProgramAndCommit(handle, "sleep", &reply));
        std::printf("    request id = %s (the call is on its way)\n", reply.msgId);
        Step("GetReply", TERVCLI_GetReply(handle, &reply));
        std::printf("    slept = %s\n", Value("slept").c_str());

        // A subscription: this handle subscribes, registers as publisher and publishes.
        MessageControl subscription{}, registration{};
        Step("Subscribe to tour", TERVCLI_Subscribe(handle, &subscription, "tour", ""));
        Step("RegisterPublisher of tour", TERVCLI_RegisterPublisher(handle, &registration, "tour"));
        const std::string message = "hello from C++";
        Step("Publish \"" + message + "\"",
             TERVCLI_Publish(handle, &registration, "tour", message.c_str(), static_cast<int>(message.size())));
        subscription.expiry = 10;
        char text[256] = "";
        if (Step("ReceivePublication", TERVCLI_ReceivePublication(handle, &subscription, text, sizeof text)) == 0)
            std::printf("    publication = %s\n", text);
        Step("DeregisterPublisher", TERVCLI_DeregisterPublisher(handle, &registration));
        Step("Unsubscribe", TERVCLI_Unsubscribe(handle, &subscription));

        Step("DisConnect", client_.DisConnect());
        std::printf("%s\n", failures_ == 0 ? "every step succeeded" : "some steps failed");
        return failures_ == 0 ? 0 : 1;
    }

private:
    CTERVCli client_;
    int failures_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const char* group = argc > 1 ? argv[1] : "BANK";
    const char* user = std::getenv("DEMO_USER") ? std::getenv("DEMO_USER") : "demo";
    const char* password = std::getenv("DEMO_PASSWORD") ? std::getenv("DEMO_PASSWORD") : "";
    Tour tour;
    return tour.Run(group, user, password);
}
