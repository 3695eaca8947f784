// Calls every export once with arguments of its declared shape and measures, in
// assembly, how many bytes of arguments the callee removed from the stack. A __stdcall
// function removes exactly the bytes its decorated name states; a function built with
// another convention (which leaves them) or with other arguments shows a difference.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "Harness.h"

// int MeasuredCall(function, words, count, &left): pushes count 32-bit words (words[0]
// last, so it is the first argument), calls function, and stores in left the bytes
// the callee left on the stack; returns the callee's result. Restores the stack
// itself, so a wrong convention is reported instead of crashing the program.
extern "C" int MeasuredCall(const void* function, const std::uint32_t* words, int count, int* left);
asm(R"(
    .text
    .globl _MeasuredCall
_MeasuredCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl %esp, %edi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  call *8(%ebp)
    movl %edi, %ecx
    subl %esp, %ecx
    movl %edi, %esp
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

namespace terv::win32test {

namespace {

// Argument shapes, one letter a word: H a live handle, X a handle the call destroys,
// N the address where a new handle is written, S a short text, B a zeroed scratch
// area, I the integer 1, Z a null pointer, R a whole connect-option record by value.
const std::map<std::string, std::string>& Shapes() {
    static const std::map<std::string, std::string> shapes = {
        {"TERVCLI_Init", "N"},
        {"TERVCLI_Exit", "X"},
        {"TERVCLI_FreeMemory", "HZ"},
        {"TERVCLI_GetVersion", "HB"},
        {"TERVCLI_ConnectServer", "HSSS"},
        {"TERVCLI_SQLConnect", "HSSS"},
        {"TERVCLI_DisConnect", "H"},
        {"TERVCLI_SQLDisconnect", "H"},
        {"TERVCLI_DisConnectForce", "H"},
        {"TERVCLI_BeginWrite", "H"},
        {"TERVCLI_CallProgram", "HS"},
        {"TERVCLI_CallProgramAndCommit", "HS"},
        {"TERVCLI_SQLExecute", "HS"},
        {"TERVCLI_Commit", "H"},
        {"TERVCLI_RollBack", "H"},
        {"TERVCLI_SQLEndTran", "HI"},
        {"TERVCLI_SQLCloseCursor", "H"},
        {"TERVCLI_GetCommLen", "HB"},
        {"TERVCLI_SetCliTimeOut", "HI"},
        {"TERVCLI_ACallProgram", "HSB"},
        {"TERVCLI_ACallProgramAndCommit", "HSB"},
        {"TERVCLI_GetReply", "HB"},
        {"TERVCLI_Cancel", "HI"},
        {"_TERVCLI_CallEx@28", "HSISIBB"},
        {"_TERVCLI_GetCommArea@8", "HB"},
        {"_TERVCLI_SetCommArea@8", "HS"},
        {"TERVCLI_SetOption", "HIB"},
        {"TERVCLI_GetOption", "HIB"},
        {"TERVCLI_SetOptions", "HIBI"},
        {"TERVCLI_GetOptions", "HIBB"},
        {"TERVCLI_SetConnectOption", "HR"},
        {"TERVCLI_GetConnectOption", "HB"},
        {"TERVCLI_SetSystemParam", "HIS"},
        {"TERVCLI_GetSystemParam", "HIBI"},
        {"TERVCLI_SetValue", "HSS"},
        {"TERVCLI_GetValue", "HSBI"},
        {"TERVCLI_SetVal", "HSSI"},
        {"TERVCLI_GetVal", "HSBB"},
        {"TERVCLI_GetErr", "HBB"},
        {"TERVCLI_GetErrorCode", "HB"},
        {"TERVCLI_GetErrorMsg", "HB"},
        {"TERVCLI_RsCreate", "HSIS"},
        {"TERVCLI_RsNewTable", "HSIS"},
        {"TERVCLI_RsAddRow", "H"},
        {"TERVCLI_RsSaveRow", "H"},
        {"TERVCLI_RsSetCol", "HIS"},
        {"TERVCLI_RsSetColByName", "HSS"},
        {"TERVCLI_RsSetVal", "HISI"},
        {"TERVCLI_RsSetValByName", "HSSI"},
        {"TERVCLI_RsOpen", "H"},
        {"TERVCLI_RsMore", "H"},
        {"TERVCLI_RsClose", "H"},
        {"TERVCLI_RsFetchRow", "H"},
        {"TERVCLI_RsFetchRowScroll", "HII"},
        {"TERVCLI_RsGetCol", "HIB"},
        {"TERVCLI_RsGetColByName", "HSB"},
        {"TERVCLI_RsGetVal", "HIBB"},
        {"TERVCLI_RsGetValByName", "HSBB"},
        {"TERVCLI_RsGetColName", "HIBI"},
        {"TERVCLI_RsGetColNames", "HBI"},
        {"TERVCLI_RsGetColNum", "HB"},
        {"TERVCLI_RsGetRowNum", "HB"},
        {"TERVCLI_RsGetCursorName", "HBI"},
        {"TERVCLI_RsGetTableColNum", "HIB"},
        {"TERVCLI_RsGetTableRowNum", "HIB"},
        {"TERVCLI_SQLFetch", "H"},
        {"TERVCLI_SQLFetchScroll", "HII"},
        {"TERVCLI_SQLMoreResults", "H"},
        {"TERVCLI_SQLNumResultCols", "HB"},
        {"TERVCLI_SQLGetCursorName", "HBI"},
        {"TERVCLI_SQLGetColNames", "HBI"},
        {"TERVCLI_SQLGetColName", "HIBI"},
        {"TERVCLI_Subscribe", "HBSS"},
        {"TERVCLI_Unsubscribe", "HB"},
        {"TERVCLI_RegisterPublisher", "HBS"},
        {"TERVCLI_DeregisterPublisher", "HB"},
        {"TERVCLI_Publish", "HBSSI"},
        {"TERVCLI_ReceivePublication", "HBBI"},
        {"TERVCLI_Convert", "HSIBIIBII"},
        {"TERVCLI_SSLVerifyCertPasswd", "HSS"},
        {"TERVCLI_SSLModifyCertPasswd", "HSSS"},
        {"TERVCLI_SSLEncrypt", "HSSSIBB"},
        {"TERVCLI_SSLDecrypt", "HSSSIBB"},
        {"TERVCLI_SSLGetCertInfo", "HSIIBI"},
    };
    return shapes;
}

constexpr int kRecordWords = (sizeof(tagTERVConnectOption) + 3) / 4;

struct Arguments {
    std::vector<std::uint32_t> words;
    TERVCLI_HANDLE created = nullptr;  // written by a shape N call
};

}  // namespace

void CheckStackBalance(Harness& harness) {
    static_assert(sizeof(tagTERVConnectOption) == 173, "the connect-option record is packed");
    TERVCLI_HANDLE handle = harness.NewHandle();
    if (handle == nullptr) return;
    // Scratch areas large enough for every output an export writes with these inputs.
    static char scratch[4][65536];
    static const char text[] = "x";
    tagTERVConnectOption record{};
    std::strcpy(record.serverName, "S");
    std::uint32_t recordWords[kRecordWords] = {};
    std::memcpy(recordWords, &record, sizeof record);

    int measured = 0;
    for (const ExportEntry& entry : harness.Table()) {
        const FARPROC function = harness.Find(entry.name);
        if (function == nullptr) continue;
        const auto shape = Shapes().find(entry.name);
        if (shape == Shapes().end()) {
            harness.Expect(false, entry.name + " has no argument shape in the stack test");
            continue;
        }
        std::memset(scratch, 0, sizeof scratch);
        Arguments arguments;
        int scratchUsed = 0;
        for (const char kind : shape->second) {
            switch (kind) {
            case 'H': arguments.words.push_back(reinterpret_cast<std::uint32_t>(handle)); break;
            case 'X': arguments.words.push_back(reinterpret_cast<std::uint32_t>(harness.NewHandle())); break;
            case 'N': arguments.words.push_back(reinterpret_cast<std::uint32_t>(&arguments.created)); break;
            case 'S': arguments.words.push_back(reinterpret_cast<std::uint32_t>(text)); break;
            case 'B': arguments.words.push_back(reinterpret_cast<std::uint32_t>(scratch[scratchUsed++ % 4])); break;
            case 'I': arguments.words.push_back(1); break;
            case 'Z': arguments.words.push_back(0); break;
            case 'R': arguments.words.insert(arguments.words.end(), recordWords, recordWords + kRecordWords); break;
            }
        }
        const int bytes = static_cast<int>(arguments.words.size() * 4);
        harness.Expect(bytes == entry.argumentBytes, entry.name + ": the shape has " + std::to_string(bytes) +
                                                         " bytes, TERVCli.def " + std::to_string(entry.argumentBytes));
        int left = -1;
        MeasuredCall(reinterpret_cast<const void*>(function), arguments.words.data(),
                     static_cast<int>(arguments.words.size()), &left);
        harness.Expect(left == 0, entry.name + " left " + std::to_string(left) + " bytes of its " +
                                      std::to_string(bytes) + " on the stack");
        if (arguments.created != nullptr) harness.CloseHandle(arguments.created);
        ++measured;
    }
    harness.CloseHandle(handle);
    harness.Note("stack balance measured on " + std::to_string(measured) + " exports");
}

}  // namespace terv::win32test
