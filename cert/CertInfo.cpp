// Fields of an X.509 certificate read from a PEM file into the caller's buffer.
#include "cert/CertFunctions.h"
#include "cert/OpenSslHandles.h"
#include "platform/os/Os.h"

#include <openssl/asn1.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace terv::cert {

namespace {

struct OpenSslFree {
    void operator()(char* memory) const { OPENSSL_free(memory); }
};

// Copies text into buf, cut to bufLen - 1 bytes, with a NUL after it.
void PutText(std::string_view text, char* buf, int bufLen) {
    if (bufLen < 1) return;
    const std::size_t kept = std::min(text.size(), static_cast<std::size_t>(bufLen) - 1);
    std::memcpy(buf, text.data(), kept);
    buf[kept] = '\0';
}

// Copies code page 936 text into buf like PutText, but never keeps the first byte of a
// double-byte character without its second.
void PutCodePage936Text(std::string_view text, char* buf, int bufLen) {
    if (bufLen < 1) return;
    const std::size_t room = static_cast<std::size_t>(bufLen) - 1;
    std::size_t kept = 0;
    while (kept < text.size()) {
        const auto lead = static_cast<unsigned char>(text[kept]);
        const std::size_t width = (lead >= 0x81 && lead <= 0xFE) ? 2 : 1;
        if (kept + width > room || kept + width > text.size()) break;
        kept += width;
    }
    PutText(text.substr(0, kept), buf, bufLen);
}

// The entry of name with attribute number nameId, converted from UTF-8 to code page 936;
// empty when there is no such entry or its text cannot be converted.
std::string NameEntryText(const X509_NAME* name, int nameId) {
    const int index = X509_NAME_get_index_by_NID(name, nameId, -1);
    if (index < 0) return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    if (data == nullptr) return {};
    const std::string_view utf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                                static_cast<std::size_t>(ASN1_STRING_length(data)));
    std::string converted;
    if (!os::Utf8ToCodePage936(utf8, converted)) return {};
    return converted;
}

// The serial number read as a signed 32-bit integer: a serial outside that range reads
// as -1. Shown as unsigned, as the version is.
std::uint32_t SerialNumber32(const ASN1_INTEGER* serial) {
    std::int64_t value = 0;
    if (serial == nullptr || ASN1_INTEGER_get_int64(&value, serial) != 1 || value < INT32_MIN || value > INT32_MAX)
        value = -1;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

void PutUnsigned(std::uint32_t value, char* buf, int bufLen) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%" PRIu32, value);
    PutText(digits, buf, bufLen);
}

// A certificate time without its zone letter: "YYMMDDHHMMSS" or "YYYYMMDDHHMMSS".
void PutTime(const ASN1_TIME* time, char* buf, int bufLen) {
    const int length = time == nullptr ? 0 : ASN1_STRING_length(time);
    if (length < 1) return;
    PutText(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                             static_cast<std::size_t>(length) - 1),
            buf, bufLen);
}

// The whole one-line form, cut like every other answer (OpenSSL's own cutting would
// drop whole entries).
void PutOneLine(const X509_NAME* name, char* buf, int bufLen) {
    std::unique_ptr<char, OpenSslFree> line(X509_NAME_oneline(name, nullptr, 0));
    if (line) PutText(line.get(), buf, bufLen);
}

int Answer(const X509* certificate, int infoType, int nameId, char* buf, int bufLen) {
    switch (infoType) {
    case kIssuerEntry:
        PutCodePage936Text(NameEntryText(X509_get_issuer_name(certificate), nameId), buf, bufLen);
        return kCertInfoOk;
    case kSubjectEntry:
        PutCodePage936Text(NameEntryText(X509_get_subject_name(certificate), nameId), buf, bufLen);
        return kCertInfoOk;
    case kVersion:
        PutUnsigned(static_cast<std::uint32_t>(X509_get_version(certificate)), buf, bufLen);
        return kCertInfoOk;
    case kSerialNumber:
        PutUnsigned(SerialNumber32(X509_get0_serialNumber(certificate)), buf, bufLen);
        return kCertInfoOk;
    case kIssuerOneLine: PutOneLine(X509_get_issuer_name(certificate), buf, bufLen); return kCertInfoOk;
    case kSubjectOneLine: PutOneLine(X509_get_subject_name(certificate), buf, bufLen); return kCertInfoOk;
    case kNotBefore: PutTime(X509_get0_notBefore(certificate), buf, bufLen); return kCertInfoOk;
    case kNotAfter: PutTime(X509_get0_notAfter(certificate), buf, bufLen); return kCertInfoOk;
    }
    if (bufLen > 0) std::snprintf(buf, static_cast<std::size_t>(bufLen), "Invalid parameter: nInfoType = %d", infoType);
    return kCertInfoBadInfoType;
}

}  // namespace

int SSLGetCertInfo(const char* certFile, int infoType, int nameId, char* buf, int bufLen) {
    if (buf == nullptr) return kCertInfoNoBuffer;
    if (bufLen > 0) buf[0] = '\0';
    ErrorQueueScope errors;
    const char* shownName = certFile == nullptr ? "" : certFile;

    BioHandle bio(certFile == nullptr ? nullptr : BIO_new_file(certFile, "r"));
    if (!bio) {
        if (bufLen > 0)
            std::snprintf(buf, static_cast<std::size_t>(bufLen), "Open CA certificate file %s error", shownName);
        return kCertInfoFileNotOpened;
    }
    CertificateHandle certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) {
        if (bufLen > 0)
            std::snprintf(buf, static_cast<std::size_t>(bufLen), "Unable load certificate file %s error", shownName);
        return kCertInfoNotCertificate;
    }
    try {
        return Answer(certificate.get(), infoType, nameId, buf, bufLen);
    } catch (const std::bad_alloc&) {
        return kCertInfoOk;
    }
}

}  // namespace terv::cert
