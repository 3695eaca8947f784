// Result codes of the certificate functions, one family per function because each
// function numbers its failures in the order of its own steps. Every code comes back
// unchanged through the exported TERVCLI_SSL* functions; 0 is success everywhere.
#pragma once

namespace terv::cert {

// SSLVerifyCertPasswd.
enum VerifyResult : int {
    kVerifyOk = 0,
    kVerifyNullHandle = 1,     // the library handle is null
    kVerifyNoFileObject = 2,   // the file I/O object could not be made
    kVerifyFileNotOpened = 3,  // the key file could not be opened for reading
    kVerifyKeyNotRead = 4,     // no private key read (wrong pass phrase, no key block)
};

// SSLModifyCertPasswd.
enum ModifyResult : int {
    kModifyOk = 0,
    kModifyNullHandle = 1,        // the library handle is null
    kModifyFileNotOpened = 2,     // the key file could not be opened for reading and writing
    kModifySeekFailed = 3,        // the key file could not be measured or rewound
    kModifyNoMemory = 4,          // no memory for the text of the key file
    kModifyShortRead = 5,         // the key file gave fewer bytes than its size
    kModifyNoKeyBlock = 6,        // no "-----END RSA PRIVATE KEY-----" line ending in a line feed
    kModifyNoFileObject = 7,      // the file I/O object could not be made
    kModifyKeyFileNotOpened = 8,  // the key file could not be opened for reading the key
    kModifyKeyNotRead = 9,        // the key could not be read with the old pass phrase
    kModifyKeyNotWritten = 10,    // the key under the new pass phrase could not be written
    kModifyFileNotReplaced = 11,  // the rewritten file could not take the old file's place
    kModifyShortWrite = 12,       // the kept tail could not be written whole
};

// SSLEncrypt and SSLDecrypt.
enum CryptResult : int {
    kCryptOk = 0,
    kCryptNullHandle = 1,       // the library handle is null
    kCryptNoInput = 2,          // input length of 0 or less, or a null input or output pointer
    kCryptNoFileObject = 3,     // the file I/O object could not be made
    kCryptFileNotOpened = 4,    // the key file could not be opened for reading
    kCryptKeyNotRead = 5,       // no private key read (wrong pass phrase, no key block)
    kCryptLengthNotBlocks = 6,  // decryption input not a whole number of key-size blocks
    kCryptNoMemory = 7,         // no memory for the output (or its length beyond an int)
    kCryptBlockFailed = 8,      // a block failed to encrypt or decrypt
    kCryptNotRsaKey = 9,        // the key is not an RSA key
    kCryptNoKeySize = 10,       // the key's size is 0 or less
};

// FreeMemory.
enum FreeResult : int {
    kFreeOk = 0,
    kFreeNullHandle = 1,  // the library handle is null; nothing freed
};

// SSLGetCertInfo. Codes 1, 3, 4 and 5 come with a message in the caller's buffer.
enum CertInfoResult : int {
    kCertInfoOk = 0,
    kCertInfoNullHandle = 1,      // "Invalid parameter hHandle = %p"
    kCertInfoNoBuffer = 2,        // the answer buffer is null; nothing written
    kCertInfoFileNotOpened = 3,   // "Open CA certificate file %s error"
    kCertInfoNotCertificate = 4,  // "Unable load certificate file %s error"
    kCertInfoBadInfoType = 5,     // "Invalid parameter: nInfoType = %d"
};

// One line of text per code of each function; nullptr for a number it does not give.
const char* VerifyResultText(int code);
const char* ModifyResultText(int code);
const char* CryptResultText(int code);
const char* FreeResultText(int code);
const char* CertInfoResultText(int code);

}  // namespace terv::cert
