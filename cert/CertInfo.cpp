// Fields of an X.509 certificate read from a PEM file into the caller's buffer.
#include "cert/CertFunctions.h"
#include "cert/Crypto.h"
#include "platform/os/Os.h"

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

using crypto::Certificate;
using crypto::NameKind;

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

// The entry of the name with attribute number nameId, converted from UTF-8 to code
// page 936; empty when there is no such entry or its text cannot be converted.
std::string NameEntryText(const Certificate& certificate, NameKind kind, int nameId) {
    std::string utf8;
    if (!crypto::NameEntry(certificate, kind, nameId, utf8)) return {};
    std::string converted;
    if (!os::Utf8ToCodePage936(utf8, converted)) return {};
    return converted;
}

// The serial number read as a signed 32-bit integer: a serial outside that range reads
// as -1. Shown as unsigned, as the version is.
std::uint32_t SerialNumber32(const Certificate& certificate) {
    std::int64_t value = 0;
    if (!crypto::SerialNumber(certificate, value) || value < INT32_MIN || value > INT32_MAX) value = -1;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

void PutUnsigned(std::uint32_t value, char* buf, int bufLen) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%" PRIu32, value);
    PutText(digits, buf, bufLen);
}

// A certificate time without its zone letter: "YYMMDDHHMMSS" or "YYYYMMDDHHMMSS".
void PutTime(std::string_view time, char* buf, int bufLen) {
    if (time.empty()) return;
    PutText(time.substr(0, time.size() - 1), buf, bufLen);
}

int Answer(const Certificate& certificate, int infoType, int nameId, char* buf, int bufLen) {
    switch (infoType) {
    case kIssuerEntry:
        PutCodePage936Text(NameEntryText(certificate, NameKind::kIssuer, nameId), buf, bufLen);
        return kCertInfoOk;
    case kSubjectEntry:
        PutCodePage936Text(NameEntryText(certificate, NameKind::kSubject, nameId), buf, bufLen);
        return kCertInfoOk;
    case kVersion:
        PutUnsigned(static_cast<std::uint32_t>(crypto::Version(certificate)), buf, bufLen);
        return kCertInfoOk;
    case kSerialNumber: PutUnsigned(SerialNumber32(certificate), buf, bufLen); return kCertInfoOk;
    // The whole one-line form, cut like every other answer.
    case kIssuerOneLine: PutText(crypto::OneLineName(certificate, NameKind::kIssuer), buf, bufLen); return kCertInfoOk;
    case kSubjectOneLine:
        PutText(crypto::OneLineName(certificate, NameKind::kSubject), buf, bufLen);
        return kCertInfoOk;
    case kNotBefore: PutTime(crypto::NotBefore(certificate), buf, bufLen); return kCertInfoOk;
    case kNotAfter: PutTime(crypto::NotAfter(certificate), buf, bufLen); return kCertInfoOk;
    }
    if (bufLen > 0) std::snprintf(buf, static_cast<std::size_t>(bufLen), "Invalid parameter: nInfoType = %d", infoType);
    return kCertInfoBadInfoType;
}

}  // namespace

int SSLGetCertInfo(const char* certFile, int infoType, int nameId, char* buf, int bufLen) {
    if (buf == nullptr) return kCertInfoNoBuffer;
    if (bufLen > 0) buf[0] = '\0';
    crypto::ErrorScope errors;
    const char* shownName = certFile == nullptr ? "" : certFile;
    crypto::CertificateHandle certificate;
    crypto::CertificateRead read = crypto::CertificateRead::kNotRead;
    try {
        read = crypto::ReadCertificate(certFile, certificate);
    } catch (const std::bad_alloc&) {
        read = crypto::CertificateRead::kNotRead;
    }
    switch (read) {
    case crypto::CertificateRead::kRead: break;
    case crypto::CertificateRead::kFileNotOpened:
        if (bufLen > 0)
            std::snprintf(buf, static_cast<std::size_t>(bufLen), "Open CA certificate file %s error", shownName);
        return kCertInfoFileNotOpened;
    case crypto::CertificateRead::kNotRead:
        if (bufLen > 0)
            std::snprintf(buf, static_cast<std::size_t>(bufLen), "Unable load certificate file %s error", shownName);
        return kCertInfoNotCertificate;
    }
    try {
        return Answer(*certificate, infoType, nameId, buf, bufLen);
    } catch (const std::bad_alloc&) {
        return kCertInfoOk;
    }
}

}  // namespace terv::cert
