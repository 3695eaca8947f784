/*
 * Turns the result numbers of the certificate functions into fixed English texts. Each family has
 * its own look-up because the same number means different things: 3 is "key file not opened" for a
 * verify result but "key file not measured or rewound" for a modify result, so a code must go to
 * the look-up of the function that gave it. The texts are string literals: they stay valid for the
 * whole run and are not to be freed.
 */
#include "cert/CertResult.h"

namespace terv::cert {

const char* VerifyResultText(int code) {
    // The enum's underlying type is int, so the cast is defined for any number. The switch has no
    // default, which lets a compiler warn when a new code gets no text.
    switch (static_cast<VerifyResult>(code)) {
    case kVerifyOk: return "success";
    case kVerifyNullHandle: return "null handle";
    case kVerifyNoFileObject: return "file I/O object not made";
    case kVerifyFileNotOpened: return "key file not opened";
    case kVerifyKeyNotRead: return "key not read (wrong pass phrase or no key)";
    }
    // Reached by a number outside the family, such as 5 or -1; a caller that prints the text must
    // test for null first.
    return nullptr;
}

const char* ModifyResultText(int code) {
    switch (static_cast<ModifyResult>(code)) {
    case kModifyOk: return "success";
    case kModifyNullHandle: return "null handle";
    case kModifyFileNotOpened: return "key file not opened for reading and writing";
    case kModifySeekFailed: return "key file not measured or rewound";
    case kModifyNoMemory: return "no memory for the key file text";
    case kModifyShortRead: return "short read of the key file";
    case kModifyNoKeyBlock: return "end line of the RSA private key block not found";
    case kModifyNoFileObject: return "file I/O object not made";
    case kModifyKeyFileNotOpened: return "key file not opened";
    case kModifyKeyNotRead: return "key not read with the old pass phrase";
    case kModifyKeyNotWritten: return "key not written under the new pass phrase";
    case kModifyFileNotReplaced: return "rewritten key file not put in place";
    case kModifyShortWrite: return "short write of the kept tail";
    }
    return nullptr;
}

// Serves encryption and decryption alike; code 6 belongs to decryption, whose input must be whole
// blocks.
const char* CryptResultText(int code) {
    switch (static_cast<CryptResult>(code)) {
    case kCryptOk: return "success";
    case kCryptNullHandle: return "null handle";
    case kCryptNoInput: return "no input";
    case kCryptNoFileObject: return "file I/O object not made";
    case kCryptFileNotOpened: return "key file not opened";
    case kCryptKeyNotRead: return "key not read (wrong pass phrase or no key)";
    case kCryptLengthNotBlocks: return "input length not a multiple of the key size";
    case kCryptNoMemory: return "no memory for the output";
    case kCryptBlockFailed: return "a block failed to encrypt or decrypt";
    case kCryptNotRsaKey: return "not an RSA key";
    case kCryptNoKeySize: return "key size 0 or less";
    }
    return nullptr;
}

const char* FreeResultText(int code) {
    switch (static_cast<FreeResult>(code)) {
    case kFreeOk: return "success";
    case kFreeNullHandle: return "null handle";
    }
    return nullptr;
}

const char* CertInfoResultText(int code) {
    switch (static_cast<CertInfoResult>(code)) {
    case kCertInfoOk: return "success";
    case kCertInfoNullHandle: return "null handle";
    case kCertInfoNoBuffer: return "null answer buffer";
    case kCertInfoFileNotOpened: return "certificate file not opened";
    case kCertInfoNotCertificate: return "certificate not read";
    case kCertInfoBadInfoType: return "information type outside 0 to 7";
    }
    return nullptr;
}

}  // namespace terv::cert
