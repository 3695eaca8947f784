// Owning handles for the OpenSSL objects and C files the certificate functions make,
// and the pieces every key function shares: opening the key and keeping the calling
// thread's OpenSSL error queue as the caller left it. Used only inside cert/.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

namespace terv::cert {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using BioHandle = std::unique_ptr<BIO, BioFree>;
using KeyHandle = std::unique_ptr<EVP_PKEY, KeyFree>;
using KeyContextHandle = std::unique_ptr<EVP_PKEY_CTX, KeyContextFree>;
using CertificateHandle = std::unique_ptr<X509, CertificateFree>;
using FileHandle = std::unique_ptr<std::FILE, FileClose>;

// Errors that OpenSSL queues while a certificate function runs are dropped when it
// returns, so that the application's own use of OpenSSL does not see them.
class ErrorQueueScope {
public:
    ErrorQueueScope() { ERR_set_mark(); }
    ~ErrorQueueScope() { ERR_pop_to_mark(); }
    ErrorQueueScope(const ErrorQueueScope&) = delete;
    ErrorQueueScope& operator=(const ErrorQueueScope&) = delete;
};

// The codes a function gives for the three ways opening the key can fail.
struct OpenKeyCodes {
    int noFileObject;
    int fileNotOpened;
    int keyNotRead;
};

// Makes a file I/O object on keyFile and reads the first private key in it (traditional
// or PKCS #8 PEM) with passPhrase, which is never asked for interactively. Returns 0
// and fills bio and key, or one of codes.
int OpenKey(const char* keyFile, const char* passPhrase, const OpenKeyCodes& codes, BioHandle& bio, KeyHandle& key);

}  // namespace terv::cert
