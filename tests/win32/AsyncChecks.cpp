// The raw-body and asynchronous exports where no server answers: the communication
// area as the request buffer itself, GetReply's refusals, failed sends that leave
// their out arguments alone, and the size checks of the driver option codes.
#include <cstring>
#include <string>

#include "Harness.h"

namespace terv::win32test {

namespace {

DriverEntry NamedDriver(const char* name) {
    DriverEntry entry;
    std::memset(&entry, 0, sizeof entry);
    std::strcpy(entry.driverName, name);
    std::strcpy(entry.libraryPath, "driver.dll");
    std::strcpy(entry.factoryName, "Factory");
    return entry;
}

}  // namespace

void CheckCommunicationArea(Harness& harness) {
    const auto beginWrite = harness.Get<decltype(&TERVCLI_BeginWrite)>("TERVCLI_BeginWrite");
    const auto setValue = harness.Get<decltype(&TERVCLI_SetValue)>("TERVCLI_SetValue");
    const auto getValue = harness.Get<decltype(&TERVCLI_GetValue)>("TERVCLI_GetValue");
    const auto getCommLen = harness.Get<decltype(&TERVCLI_GetCommLen)>("TERVCLI_GetCommLen");
    const auto getCommArea = harness.Get<decltype(&TERVCLI_GetCommArea)>("_TERVCLI_GetCommArea@8");
    const auto setCommArea = harness.Get<decltype(&TERVCLI_SetCommArea)>("_TERVCLI_SetCommArea@8");
    if (harness.MissingExports()) return;
    TERVCLI_HANDLE handle = harness.NewHandle();
    if (handle == nullptr) return;
    beginWrite(handle);
    harness.Expect(harness.CommArea(handle) == "_CA=2.3&_ENDIAN=0", "GetCommArea points at the started body");
    const std::string texts[] = {"a=1&b=2", "", std::string(50000, 'x'), "_CA=2.3&after=growth"};
    for (const std::string& text : texts) {
        const std::string label = "a text of " + std::to_string(text.size()) + " characters";
        harness.Expect(setCommArea(handle, text.c_str()) == 0, "SetCommArea of " + label);
        harness.Expect(harness.CommArea(handle) == text, "GetCommArea gives " + label);
        int length = -1;
        harness.Expect(getCommLen(handle, &length) == 0 && length == static_cast<int>(text.size()),
                       "GetCommLen of " + label + ": " + std::to_string(length));
    }
    char value[16] = {};
    harness.Expect(getValue(handle, "after", value, sizeof value - 1) == 0 && std::string(value) == "growth",
                   "GetValue reads a pair of the area");
    // The pointer is the body itself: a pair set afterwards shows through it.
    char* pointer = nullptr;
    harness.Expect(setValue(handle, "k", "v") == 0 && getCommArea(handle, &pointer) == 0 && pointer != nullptr &&
                       std::string(pointer) == "_CA=2.3&after=growth&k=v",
                   "GetCommArea shows a pair set afterwards");
    harness.Expect(getCommArea(handle, nullptr) == 1, "GetCommArea without a pointer variable gives 1");
    harness.Expect(setCommArea(handle, nullptr) != 0, "SetCommArea of a null text is refused");
    harness.Expect(harness.CommArea(handle) == "_CA=2.3&after=growth&k=v", "a refused SetCommArea leaves the area");
    harness.CloseHandle(handle);
}

void CheckAsynchronousRefusals(Harness& harness) {
    const auto beginWrite = harness.Get<decltype(&TERVCLI_BeginWrite)>("TERVCLI_BeginWrite");
    const auto setValue = harness.Get<decltype(&TERVCLI_SetValue)>("TERVCLI_SetValue");
    const auto getReply = harness.Get<decltype(&TERVCLI_GetReply)>("TERVCLI_GetReply");
    const auto aCallProgram = harness.Get<decltype(&TERVCLI_ACallProgram)>("TERVCLI_ACallProgram");
    const auto aCallProgramAndCommit =
        harness.Get<decltype(&TERVCLI_ACallProgramAndCommit)>("TERVCLI_ACallProgramAndCommit");
    const auto callEx = harness.Get<decltype(&TERVCLI_CallEx)>("_TERVCLI_CallEx@28");
    const auto setCommArea = harness.Get<decltype(&TERVCLI_SetCommArea)>("_TERVCLI_SetCommArea@8");
    if (harness.MissingExports()) return;
    TERVCLI_HANDLE handle = harness.NewHandle();
    if (handle == nullptr) return;

    // A handle that never connected has no server entry in use: its name is empty.
    const struct {
        const char* label;
        const char* id;
        int flags;
        const char* msgId;
        int result;
    } refusals[] = {
        {"another server entry", "TELLER1", 0, "", 50},
        {"another server entry, complete", "TELLER1", 1, "ID", 50},
        {"last package received", "", 1, "ID", 1},
        {"last package received, flags 3", "", 3, "ID", 1},
        {"no message id", "", 0, "", 2},
    };
    for (const auto& refusal : refusals) {
        harness.Expect(setCommArea(handle, "_CA=2.3&kept=1") == 0, "SetCommArea before GetReply");
        MessageControl record = ZeroedRecord();
        std::strcpy(record.id, refusal.id);
        std::strcpy(record.msgId, refusal.msgId);
        record.flags = refusal.flags;
        const MessageControl before = record;
        const int result = getReply(handle, &record);
        harness.Expect(result == refusal.result, std::string("GetReply, ") + refusal.label + ", gives " +
                                                     std::to_string(refusal.result) + ": " + std::to_string(result));
        harness.Expect(std::memcmp(&record, &before, sizeof record) == 0,
                       std::string("GetReply, ") + refusal.label + ", leaves the record");
        harness.Expect(harness.CommArea(handle) == "_CA=2.3&kept=1",
                       std::string("GetReply, ") + refusal.label + ", leaves the body");
    }
    harness.Expect(getReply(handle, nullptr) == 2, "GetReply without a record gives 2");

    // Sends without a connection fail and leave the record as it was.
    for (const auto call : {aCallProgram, aCallProgramAndCommit}) {
        beginWrite(handle);
        setValue(handle, "k", "v");
        MessageControl record = ZeroedRecord();
        std::strcpy(record.msgId, "EARLIER");
        record.expiry = 1;
        const MessageControl before = record;
        harness.Expect(call(handle, "echo", &record) != 0, "an asynchronous call without a connection fails");
        harness.Expect(std::memcmp(&record, &before, sizeof record) == 0, "the failed call leaves the record");
        harness.Expect(harness.CommArea(handle) == "", "no answer came: the request is gone");
    }

    setCommArea(handle, "_CA=2.3&kept=1");
    const char body[] = {'a', '\0', 'b'};
    char* answer = nullptr;
    int answerLength = -3;
    harness.Expect(callEx(handle, "echo", 0, body, sizeof body, &answer, &answerLength) != 0,
                   "CallEx without a connection fails");
    harness.Expect(answer == nullptr && answerLength == -3, "the failed CallEx writes no out argument");
    harness.Expect(harness.CommArea(handle) == "", "the failed CallEx keeps no request");
    harness.CloseHandle(handle);
}

void CheckDriverEntrySizes(Harness& harness) {
    const auto setOptions = harness.Get<decltype(&TERVCLI_SetOptions)>("TERVCLI_SetOptions");
    const auto getOptions = harness.Get<decltype(&TERVCLI_GetOptions)>("TERVCLI_GetOptions");
    if (harness.MissingExports()) return;
    harness.Expect(sizeof(DriverEntry) == 1374, "a driver entry has 1374 bytes");
    TERVCLI_HANDLE handle = harness.NewHandle();
    if (handle == nullptr) return;
    DriverEntry table[2] = {NamedDriver("FIRST"), NamedDriver("SECOND")};
    harness.Expect(setOptions(handle, TERVCLI_OPT_DRIVER_ENTRY, table, 1373) == 1,
                   "a driver entry of 1373 bytes gives 1");
    harness.Expect(setOptions(handle, TERVCLI_OPT_DRIVER_TABLE, table, sizeof table) == 0, "the driver table is set");

    DriverEntry readTable[3];
    std::memset(readTable, 'x', sizeof readTable);
    int size = sizeof readTable;
    harness.Expect(getOptions(handle, TERVCLI_OPT_DRIVER_TABLE, readTable, &size) == 0 &&
                       size == static_cast<int>(sizeof readTable) && std::string(readTable[1].driverName) == "SECOND" &&
                       readTable[2].driverName[0] == '\0',
                   "the driver table reads back with an empty third entry");
    DriverEntry inUse;
    size = sizeof inUse;
    harness.Expect(getOptions(handle, TERVCLI_OPT_DRIVER_ENTRY, &inUse, &size) == 0 &&
                       std::string(inUse.driverName) == "FIRST" && std::string(inUse.libraryPath) == "driver.dll",
                   "the entry in use is the first");
    for (const int code : {TERVCLI_OPT_DRIVER_TABLE, TERVCLI_OPT_DRIVER_ENTRY}) {
        const std::string label = "code " + std::to_string(code) + " with 1373 bytes";
        std::memset(&inUse, 'x', sizeof inUse);
        size = 1373;
        harness.Expect(getOptions(handle, code, &inUse, &size) == 1, label + " gives 1");
        const char* bytes = reinterpret_cast<const char*>(&inUse);
        harness.Expect(bytes[0] == '\0' && bytes[1372] == '\0' && bytes[1373] == 'x',
                       label + " clears the given bytes and no more");
    }
    harness.CloseHandle(handle);
}

}  // namespace terv::win32test
