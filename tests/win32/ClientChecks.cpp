// The areas of TERVCli.dll that need no middleware: version and handles, the
// parameter-list codec, options and system parameters, the client identity, the
// struct converter and the trace log's dated folders.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Harness.h"

namespace terv::win32test {

namespace {

std::string Hex8(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The working-directory hash of the client identity, computed here independently.
unsigned DirectoryHash(const std::string& directory) {
    unsigned hash = 0;
    for (const char byte : directory.substr(0, 255)) {
        const int c = static_cast<signed char>(byte);
        hash = (static_cast<unsigned>(c * c) + hash) << 8;
    }
    return hash;
}

std::string TodayText() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", now.wYear, now.wMonth, now.wDay);
    return text;
}

bool IsDirectory(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void CheckVersionAndHandles(Harness& harness) {
    const auto init = harness.Get<decltype(&TERVCLI_Init)>("TERVCLI_Init");
    const auto exit = harness.Get<decltype(&TERVCLI_Exit)>("TERVCLI_Exit");
    const auto getVersion = harness.Get<decltype(&TERVCLI_GetVersion)>("TERVCLI_GetVersion");
    if (harness.MissingExports()) return;
    if (init == nullptr || exit == nullptr || getVersion == nullptr) return;
    TERVCLI_HANDLE handle = reinterpret_cast<TERVCLI_HANDLE>(1);
    harness.Expect(init(&handle) == 0 && handle != nullptr, "Init gives 0 and a handle");
    int version = 0;
    harness.Expect(getVersion(handle, &version) == 0 && version == 1, "GetVersion writes 1 and gives 0");
    TERVCLI_HANDLE second = nullptr;
    harness.Expect(init(&second) == 0 && second != handle, "a second Init gives another handle");
    harness.Expect(exit(second) == 0, "Exit of the second handle gives 0");
    harness.Expect(exit(handle) == 0, "Exit gives 0");
    harness.Expect(exit(nullptr) == 1, "Exit of a null handle gives 1");
    harness.Expect(init(nullptr) == 1, "Init without a handle variable gives 1");
}

void CheckParameterList(Harness& harness) {
    const auto beginWrite = harness.Get<decltype(&TERVCLI_BeginWrite)>("TERVCLI_BeginWrite");
    const auto setValue = harness.Get<decltype(&TERVCLI_SetValue)>("TERVCLI_SetValue");
    const auto getValue = harness.Get<decltype(&TERVCLI_GetValue)>("TERVCLI_GetValue");
    const auto setVal = harness.Get<decltype(&TERVCLI_SetVal)>("TERVCLI_SetVal");
    const auto getVal = harness.Get<decltype(&TERVCLI_GetVal)>("TERVCLI_GetVal");
    const auto getErr = harness.Get<decltype(&TERVCLI_GetErr)>("TERVCLI_GetErr");
    if (harness.MissingExports()) return;
    TERVCLI_HANDLE handle = harness.NewHandle();
    if (handle == nullptr) return;
    harness.Expect(beginWrite(handle) == 0, "BeginWrite gives 0");
    harness.Expect(harness.Body(handle) == "_CA=2.3&_ENDIAN=0", "BeginWrite writes the two start pairs");
    harness.Expect(setValue(handle, "note", "50% A&B=X@Y") == 0, "SetValue gives 0");
    const unsigned char photo[] = {1, 2};
    harness.Expect(setVal(handle, "photo", photo, 2) == 0, "SetVal gives 0");
    harness.Expect(
        harness.Body(handle) == "_CA=2.3&_ENDIAN=0&note=50@25 A@26B@3DX@40Y&photo=_BASE64_photo&_BASE64_photo=AQI@3D",
        "the body holds the escaped text and the Base64 bytes");
    char value[32] = {};
    harness.Expect(getValue(handle, "note", value, sizeof value - 1) == 0 && std::string(value) == "50% A&B=X@Y",
                   "GetValue gives the text back unescaped");
    char* data = nullptr;
    int length = 0;
    harness.Expect(getVal(handle, "photo", &data, &length) == 0 && length == 2 && data[0] == 1 && data[1] == 2,
                   "GetVal gives the bytes back");
    harness.Expect(setValue(handle, "", "_ERRNO=17&_ERRMSG=no such account@26more") == 0, "a whole answer body");
    int number = 0;
    std::vector<char> message(32001);
    harness.Expect(getErr(handle, &number, message.data()) == 0 && number == 17 &&
                       std::string(message.data()) == "no such account&more",
                   "GetErr reads the error number and message");
    harness.CloseHandle(handle);
}

void CheckOptionsAndSystemParameters(Harness& harness) {
    const auto setOption = harness.Get<decltype(&TERVCLI_SetOption)>("TERVCLI_SetOption");
    const auto getOption = harness.Get<decltype(&TERVCLI_GetOption)>("TERVCLI_GetOption");
    const auto setSystemParam = harness.Get<decltype(&TERVCLI_SetSystemParam)>("TERVCLI_SetSystemParam");
    const auto getSystemParam = harness.Get<decltype(&TERVCLI_GetSystemParam)>("TERVCLI_GetSystemParam");
    const auto setConnectOption = harness.Get<decltype(&TERVCLI_SetConnectOption)>("TERVCLI_SetConnectOption");
    const auto getConnectOption = harness.Get<decltype(&TERVCLI_GetConnectOption)>("TERVCLI_GetConnectOption");
    if (harness.MissingExports()) return;
    TERVCLI_HANDLE handle = harness.NewHandle();
    if (handle == nullptr) return;
    int value = -5;
    harness.Expect(setOption(handle, TERVCLI_OPT_TIMEOUT, &value) == 0, "SetOption of the time-out");
    value = 0;
    harness.Expect(getOption(handle, TERVCLI_OPT_TIMEOUT, &value) == 0 && value == -5, "GetOption gives it back");

    char text[16];
    std::memset(text, '#', sizeof text);
    harness.Expect(
        getSystemParam(handle, TERVCLI_PARAM_LOGIN_NUMBER, text, 10) == 0 && std::string(text, 11) == "         0#",
        "the login number reads as %10d");
    harness.Expect(getSystemParam(handle, TERVCLI_PARAM_LOGIN_NUMBER, text, 9) == 1, "9 bytes are too few for it");
    harness.Expect(setSystemParam(handle, TERVCLI_PARAM_TRANSACTION_ID, std::string(33, 't').c_str()) == 1,
                   "a 33-character transaction id is refused");
    harness.Expect(setSystemParam(handle, TERVCLI_PARAM_TRANSACTION_ID, "T-42") == 0, "a transaction id is set");
    char transaction[40] = {};
    harness.Expect(getSystemParam(handle, TERVCLI_PARAM_TRANSACTION_ID, transaction, sizeof transaction - 1) == 0 &&
                       std::string(transaction) == "T-42",
                   "the transaction id reads back");
    harness.Expect(setSystemParam(handle, TERVCLI_PARAM_MESSAGE_ID, "x") == 2, "the message id is read only");

    // The record goes by value: 173 bytes copied onto the argument list.
    tagTERVConnectOption record{};
    std::strcpy(record.serverName, "S1");
    std::strcpy(record.groupName, "G1");
    std::strcpy(record.qmgrIp, "file:q.db");
    record.qmgrPort = 6379;
    harness.Expect(setConnectOption(handle, record) == 0, "SetConnectOption gives 0");
    std::strcpy(record.serverName, "changed");
    tagTERVConnectOption back{};
    harness.Expect(getConnectOption(handle, &back) == 0 && std::string(back.serverName) == "S1" &&
                       std::string(back.groupName) == "G1" && std::string(back.qmgrIp) == "file:q.db" &&
                       back.qmgrPort == 6379,
                   "GetConnectOption gives the record that was set");
    harness.CloseHandle(handle);
}

void CheckClientIdentity(Harness& harness) {
    const auto getOption = harness.Get<decltype(&TERVCLI_GetOption)>("TERVCLI_GetOption");
    if (harness.MissingExports()) return;
    char saved[MAX_PATH + 1] = {};
    GetCurrentDirectoryA(sizeof saved, saved);
    // Each handle builds its identity from the working directory of its creation.
    for (const std::string& directory : {std::string(saved), std::string("C:\\")}) {
        SetCurrentDirectoryA(directory.c_str());
        TERVCLI_HANDLE handle = harness.NewHandle();
        if (handle == nullptr) continue;
        char identity[25] = {};
        harness.Expect(getOption(handle, TERVCLI_OPT_CLIENT_IDENTITY, identity) == 0, "GetOption of the identity");
        const std::string text(identity);
        harness.Expect(text.size() == 24, "the identity has 24 characters: " + text);
        harness.Expect(text.substr(8, 8) == Hex8(GetCurrentProcessId()), "the identity holds the process id: " + text);
        harness.Expect(text.substr(16, 8) == Hex8(DirectoryHash(directory)),
                       "the identity holds the hash of " + directory + ": " + text);
        harness.CloseHandle(handle);
    }
    SetCurrentDirectoryA(saved);
    // The worked value: C:\ hashes to 96451000.
    harness.Expect(Hex8(DirectoryHash("C:\\")) == "96451000", "C:\\ hashes to 96451000");
}

void CheckStructConverter(Harness& harness) {
    const auto convert = harness.Get<decltype(&TERVCLI_Convert)>("TERVCLI_Convert");
    if (harness.MissingExports()) return;
    TERVCLI_HANDLE handle = harness.NewHandle();
    if (handle == nullptr) return;
    const char* declaration = "struct r { short s; char c[2]; int i; };";
    const unsigned char big[] = {0x00, 0x01, 'x', 'y', 0x00, 0x00, 0x00, 0x02};
    unsigned char little[8] = {};
    harness.Expect(convert(handle, declaration, 1, big, 8, 0, little, 8, 12345) == 0, "Convert gives 0");
    const unsigned char expected[] = {0x01, 0x00, 'x', 'y', 0x02, 0x00, 0x00, 0x00};
    harness.Expect(std::memcmp(little, expected, 8) == 0, "Convert turns the byte order of each field");
    harness.Expect(convert(handle, declaration, 1, big, 8, 0, little, 4, 0) == -1, "a short output gives -1");
    harness.CloseHandle(handle);
}

void CheckTraceDirectories(Harness& harness) {
    const auto setOption = harness.Get<decltype(&TERVCLI_SetOption)>("TERVCLI_SetOption");
    const auto getOptions = harness.Get<decltype(&TERVCLI_GetOptions)>("TERVCLI_GetOptions");
    if (harness.MissingExports()) return;
    TERVCLI_HANDLE handle = harness.NewHandle();
    if (handle == nullptr) return;
    char temporary[MAX_PATH + 1] = {};
    GetTempPathA(sizeof temporary, temporary);
    std::string base = temporary;
    base += "tervcli-trace-" + std::to_string(GetCurrentProcessId());
    // Written with forward slashes and blanks around; a drive path ("C:...").
    std::string given = "  " + base + "/logs/$d  ";
    for (char& c : given)
        if (c == '\\') c = '/';
    harness.Expect(base.size() > 2 && base[1] == ':', "the temporary folder has a drive prefix: " + base);
    char directory[261];
    std::strcpy(directory, given.c_str());
    harness.Expect(setOption(handle, TERVCLI_OPT_TRACE_DIRECTORY, directory) == 0, "SetOption of the directory");
    char expanded[262] = {};
    int length = 261;
    harness.Expect(getOptions(handle, TERVCLI_OPT_TRACE_DIRECTORY, expanded, &length) == 0,
                   "GetOptions of the directory");
    const std::string wanted = base + "\\logs\\" + TodayText() + "\\";
    harness.Expect(std::string(expanded) == wanted, "the dated folder is " + wanted + ", got " + expanded);
    harness.Expect(IsDirectory(base + "\\logs") && IsDirectory(base + "\\logs\\" + TodayText()),
                   "both folders are created");
    RemoveDirectoryA((base + "\\logs\\" + TodayText()).c_str());
    RemoveDirectoryA((base + "\\logs").c_str());
    RemoveDirectoryA(base.c_str());
    harness.CloseHandle(handle);
}

void CheckWithoutMiddleware(Harness& harness) {
    const auto connect = harness.Get<decltype(&TERVCLI_ConnectServer)>("TERVCLI_ConnectServer");
    if (harness.MissingExports()) return;
    harness.Expect(GetModuleHandleA("vmsgapi.dll") == nullptr && LoadLibraryA("vmsgapi.dll") == nullptr,
                   "vmsgapi.dll is not there");
    char saved[MAX_PATH + 1] = {};
    GetCurrentDirectoryA(sizeof saved, saved);
    const std::string folder = "no-middleware";
    CreateDirectoryA(folder.c_str(), nullptr);
    SetCurrentDirectoryA(folder.c_str());
    std::FILE* clients = std::fopen("TERVCli.ini", "w");
    std::fputs("[TELLER1]\nGroupName=BANK\nVMSGQManager=QM1\nRequestQName=BANK.REQ\nAnswerQName=BANK.ANS\n", clients);
    std::fclose(clients);
    std::FILE* managers = std::fopen("vmsgapi.ini", "w");
    std::fputs("[QMgr]\nQMgrName=QM1\nQMgrIp=file:queues.db\nQMgrPort=0\n", managers);
    std::fclose(managers);
    TERVCLI_HANDLE handle = harness.NewHandle();
    if (handle != nullptr) {
        harness.Expect(connect(handle, "NOGROUP", "teller", "secret") == -1, "an unknown group gives -1");
        const int result = connect(handle, "BANK", "teller", "secret");
        harness.Expect(result == 9999, "a group without the middleware library gives 9999: " + std::to_string(result));
        harness.CloseHandle(handle);
    }
    DeleteFileA("TERVCli.ini");
    DeleteFileA("vmsgapi.ini");
    SetCurrentDirectoryA(saved);
    RemoveDirectoryA(folder.c_str());
}

}  // namespace terv::win32test
