// The texts and families of every result code, built from the families' own tables:
// the library's operation groups (codes/LibraryCodes.h), the transport, the
// middleware's reasons, the driver transport and the certificate functions. A number
// that several tables know gets all their meanings, joined once and kept for the rest
// of the program. Nothing here throws across the C functions of TERVCliCodes.h.
#include <map>
#include <mutex>
#include <string>

#include "TERVCliCodes.h"
#include "cert/CertResult.h"
#include "codes/LibraryCodes.h"
#include "transport/DriverCodes.h"
#include "transport/TransportCodes.h"
#include "transport/vmsgapi.h"

namespace {

// One table of codes: the family it belongs to, where its codes come from, and its
// text function (nullptr for a number the table does not have).
struct CodeTable {
    int family;
    const char* source;
    const char* (*text)(int code);
};

const char* MiddlewareText(int code) { return terv::VmsgReasonMeaning(code); }

constexpr CodeTable kCodeTables[] = {
    {TERV_FAMILY_LIBRARY, "any export", terv::InterfaceResultText},
    {TERV_FAMILY_LIBRARY, "GetVersion, GetCommLen", terv::OutputResultText},
    {TERV_FAMILY_LIBRARY, "BeginWrite and the calls", terv::CallResultText},
    {TERV_FAMILY_LIBRARY, "DisConnect", terv::DisconnectResultText},
    {TERV_FAMILY_LIBRARY, "reply receive (GetReply)", terv::ReplyResultText},
    {TERV_FAMILY_LIBRARY, "options", terv::OptionResultText},
    {TERV_FAMILY_LIBRARY, "system parameters", terv::SystemParamResultText},
    {TERV_FAMILY_LIBRARY, "SetValue", terv::SetValueResultText},
    {TERV_FAMILY_LIBRARY, "GetValue", terv::GetValueResultText},
    {TERV_FAMILY_LIBRARY, "SetVal", terv::SetValResultText},
    {TERV_FAMILY_LIBRARY, "GetVal", terv::GetValResultText},
    {TERV_FAMILY_LIBRARY, "GetErrorCode, GetErrorMsg", terv::ErrorFieldResultText},
    {TERV_FAMILY_LIBRARY, "request tables", terv::TableResultText},
    {TERV_FAMILY_LIBRARY, "opening result sets", terv::OpenResultText},
    {TERV_FAMILY_LIBRARY, "fetching rows", terv::FetchResultText},
    {TERV_FAMILY_LIBRARY, "reading columns", terv::ColumnResultText},
    {TERV_FAMILY_LIBRARY, "publish/subscribe", terv::PublishResultText},
    {TERV_FAMILY_LIBRARY, "Convert", terv::ConvertResultText},
    {TERV_FAMILY_TRANSPORT, "transport", terv::TransportCodeText},
    {TERV_FAMILY_MIDDLEWARE, "middleware", MiddlewareText},
    {TERV_FAMILY_DRIVER, "driver", terv::DriverCodeText},
    {TERV_FAMILY_CERTIFICATE, "SSLVerifyCertPasswd", terv::cert::VerifyResultText},
    {TERV_FAMILY_CERTIFICATE, "SSLModifyCertPasswd", terv::cert::ModifyResultText},
    {TERV_FAMILY_CERTIFICATE, "SSLEncrypt, SSLDecrypt", terv::cert::CryptResultText},
    {TERV_FAMILY_CERTIFICATE, "FreeMemory", terv::cert::FreeResultText},
    {TERV_FAMILY_CERTIFICATE, "SSLGetCertInfo", terv::cert::CertInfoResultText},
};

constexpr const char* kSuccessText = "success";
constexpr const char* kServerText = "the server's return code: its meaning is in the answer's \"_ERRMSG\"";
constexpr const char* kNoMemoryText = "(no memory for the text of this code)";

std::string JoinedMeanings(int code) {
    std::string joined;
    for (const CodeTable& table : kCodeTables) {
        const char* text = table.text(code);
        if (text == nullptr) continue;
        if (!joined.empty()) joined += "; ";
        joined += table.source;
        joined += ": ";
        joined += text;
    }
    return joined;
}

}  // namespace

extern "C" {

int TERVCodeFamilies(int nCode) {
    if (nCode == 0) return 0;
    int families = 0;
    for (const CodeTable& table : kCodeTables) {
        if (table.text(nCode) != nullptr) families |= table.family;
    }
    return families != 0 ? families : TERV_FAMILY_SERVER;
}

const char* TERVFamilyName(int nFamily) {
    switch (nFamily) {
    case TERV_FAMILY_LIBRARY: return "library";
    case TERV_FAMILY_TRANSPORT: return "transport";
    case TERV_FAMILY_MIDDLEWARE: return "middleware";
    case TERV_FAMILY_DRIVER: return "driver";
    case TERV_FAMILY_CERTIFICATE: return "certificate";
    case TERV_FAMILY_SERVER: return "server";
    default: return "";
    }
}

const char* TERVCodeText(int nCode) {
    if (nCode == 0) return kSuccessText;
    if (TERVCodeFamilies(nCode) == TERV_FAMILY_SERVER) return kServerText;
    static std::mutex lock;
    static std::map<int, std::string> texts;
    try {
        const std::lock_guard<std::mutex> guard(lock);
        auto found = texts.find(nCode);
        if (found == texts.end()) found = texts.emplace(nCode, JoinedMeanings(nCode)).first;
        return found->second.c_str();
    } catch (...) {
        return kNoMemoryText;
    }
}

}  // extern "C"
