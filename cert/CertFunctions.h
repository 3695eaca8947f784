// RSA and certificate services over PEM files: check and change the pass phrase of an
// enciphered RSA private key, encrypt and decrypt data of any length with it, and read
// fields of an X.509 certificate. Called by the exported TERVCLI_SSL* functions after
// their handle check. Each call opens its file, frees everything it made before it
// returns and keeps no state; no function here throws or prompts for a pass phrase.
#pragma once

#include "cert/CertResult.h"

namespace terv::cert {

// Answer types of SSLGetCertInfo.
enum CertInfoType : int {
    kIssuerEntry = 0,     // issuer name entry with attribute number nameId, in code page 936
    kSubjectEntry = 1,    // subject name entry with attribute number nameId, in code page 936
    kVersion = 2,         // version field in decimal: 0 for version 1, 2 for version 3
    kSerialNumber = 3,    // serial number in unsigned decimal, read as a signed 32-bit integer
    kIssuerOneLine = 4,   // issuer name as "/attribute=value/..."
    kSubjectOneLine = 5,  // subject name as "/attribute=value/..."
    kNotBefore = 6,       // start of validity: the time digits without the zone letter
    kNotAfter = 7,        // end of validity, the same way
};

// 0 when passwd opens the first private key in certFile; otherwise a VerifyResult.
int SSLVerifyCertPasswd(const char* certFile, const char* passwd);

// Rewrites certFile so that it holds its RSA private key (traditional "RSA PRIVATE KEY"
// block, AES-256-CBC) under newPasswd, followed byte for byte by everything that
// followed the old "-----END RSA PRIVATE KEY-----\n" line; text before the old key
// block is not kept. The new text is written to a file beside the old one and put in
// its place in one rename, so a failure at any step leaves the old file as it was.
// Returns a ModifyResult.
int SSLModifyCertPasswd(const char* certFile, const char* oldPasswd, const char* newPasswd);

// Encrypts inLen bytes in blocks of k - 11 bytes (k: the key's size in bytes) with the
// public half of the key, PKCS #1 v1.5 padding, k output bytes per block. On success
// *outData is a block of *outLen bytes and one NUL after them, to be released with
// FreeMemory; on failure *outData is null and *outLen 0. Returns a CryptResult.
int SSLEncrypt(const char* certFile, const char* passwd, const char* inData, int inLen, char** outData, int* outLen);

// Decrypts inLen bytes (a multiple of k) block by block with the private key; the output
// is the concatenation of the blocks' plaintexts and one NUL after them, released with
// FreeMemory. Same output rules and results as SSLEncrypt.
int SSLDecrypt(const char* certFile, const char* passwd, const char* inData, int inLen, char** outData, int* outLen);

// Releases a block of SSLEncrypt or SSLDecrypt; a null memory is allowed.
void FreeMemory(void* memory);

// Puts the answer of infoType (a CertInfoType) for the first certificate in certFile
// into buf, or a message on failure, never writing more than bufLen bytes and always
// ending with a NUL when bufLen is at least 1. Answers and messages longer than
// bufLen - 1 bytes are cut; a code page 936 answer is cut before a double-byte
// character that would not fit whole. Returns a CertInfoResult (never kCertInfoNullHandle).
int SSLGetCertInfo(const char* certFile, int infoType, int nameId, char* buf, int bufLen);

}  // namespace terv::cert
