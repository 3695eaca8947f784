// The cryptographic steps of the certificate functions over libgcrypt, for the Win32
// build, which has no OpenSSL: PEM and DER are read here (cert/Pem.h, cert/Der.h),
// enciphered keys are opened with the key derivations and ciphers OpenSSL writes
// (traditional blocks: MD5 key derivation with DEK-Info; PKCS #8: PBES2 with PBKDF2
// or scrypt), and RSA runs in libgcrypt with PKCS #1 v1.5 padding.
#include "cert/Crypto.h"

#include <gcrypt.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "cert/Der.h"
#include "cert/Pem.h"
#include "util/GcryptReady.h"

namespace terv::cert::crypto {

namespace {

// The holders below give each libgcrypt object one owner, so that an early return on any failure
// releases what was made before it. A unique_ptr does not call its deleter for null.
struct SexpFree {
    void operator()(gcry_sexp* sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpFree>;
struct MpiFree {
    void operator()(gcry_mpi* mpi) const { gcry_mpi_release(mpi); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiFree>;
// gcry_cipher_hd_t is itself a pointer type, so the holder below strips the pointer to name what
// unique_ptr points to.
struct CipherFree {
    void operator()(gcry_cipher_hd_t cipher) const { gcry_cipher_close(cipher); }
};
using Cipher = std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, CipherFree>;
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads big-endian bytes as an unsigned number. The zero byte that DER puts before a number with
// its top bit set therefore changes nothing. Null when libgcrypt cannot take the bytes, which
// ReadRsaKey tests for all its numbers together.
Mpi MpiFromBytes(std::string_view bytes) {
    gcry_mpi_t mpi = nullptr;
    if (gcry_mpi_scan(&mpi, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr) != 0) return nullptr;
    return Mpi(mpi);
}

// A symmetric cipher in CBC mode, by its PEM (DEK-Info) name or its object identifier.
struct CipherKind {
    // Compared with the DEK-Info header on reading and written into it by EncipherKey.
    const char* pemName;
    const char* objectIdentifier;
    int algorithm;
    // In bytes; tells TraditionalKey and DerivedKey how much key to make.
    std::size_t keyLength;
    // In bytes; also the exact IV length that RunCipher demands.
    std::size_t blockLength;
};

// The only ciphers that keys can be opened with; a key under another one counts as not read.
// EncipherKey depends on the AES-256-CBC row being present.
constexpr CipherKind kCiphers[] = {
    {"AES-128-CBC", "2.16.840.1.101.3.4.1.2", GCRY_CIPHER_AES128, 16, 16},
    {"AES-192-CBC", "2.16.840.1.101.3.4.1.22", GCRY_CIPHER_AES192, 24, 16},
    {"AES-256-CBC", "2.16.840.1.101.3.4.1.42", GCRY_CIPHER_AES256, 32, 16},
    {"DES-EDE3-CBC", "1.2.840.113549.3.7", GCRY_CIPHER_3DES, 24, 8},
    {"DES-CBC", "1.3.14.3.2.7", GCRY_CIPHER_DES, 8, 8},
};

// The comparison is exact, case included, so "aes-256-cbc" finds nothing. The result points into
// the constant table and needs no release.
const CipherKind* CipherByPemName(std::string_view name) {
    for (const CipherKind& kind : kCiphers)
        if (name == kind.pemName) return &kind;
    return nullptr;
}

const CipherKind* CipherByObjectIdentifier(std::string_view identifier) {
    for (const CipherKind& kind : kCiphers)
        if (identifier == kind.objectIdentifier) return &kind;
    return nullptr;
}

// Runs the cipher over data in CBC mode; decryption also removes and checks the
// PKCS #7 padding (a wrong pass phrase almost always shows there), encryption adds it.
std::optional<std::string> RunCipher(const CipherKind& kind, std::string_view key, std::string_view iv,
                                     std::string data, bool encrypt) {
    // The IV comes from the key file and may have any length, so it is checked before libgcrypt
    // sees it.
    if (key.size() != kind.keyLength || iv.size() != kind.blockLength) return std::nullopt;
    gcry_cipher_hd_t opened = nullptr;
    if (gcry_cipher_open(&opened, kind.algorithm, GCRY_CIPHER_MODE_CBC, 0) != 0) return std::nullopt;
    Cipher cipher(opened);
    if (gcry_cipher_setkey(cipher.get(), key.data(), key.size()) != 0 ||
        gcry_cipher_setiv(cipher.get(), iv.data(), iv.size()) != 0)
        return std::nullopt;
    if (encrypt) {
        // Between 1 and a whole block is added, so that the padding can be told apart on reading:
        // with 16-byte blocks, 20 bytes get 12 bytes of value 12, and 32 bytes get 16 of value 16.
        const std::size_t padding = kind.blockLength - data.size() % kind.blockLength;
        data.append(padding, static_cast<char>(padding));
        // A null input with length 0 makes libgcrypt work in place, which is why data is taken by
        // value.
        if (gcry_cipher_encrypt(cipher.get(), data.data(), data.size(), nullptr, 0) != 0) return std::nullopt;
        return data;
    }
    // Padded data is at least one block long, so empty data is refused here, before back() is
    // called on it.
    if (data.empty() || data.size() % kind.blockLength != 0) return std::nullopt;
    if (gcry_cipher_decrypt(cipher.get(), data.data(), data.size(), nullptr, 0) != 0) return std::nullopt;
    const auto padding = static_cast<unsigned char>(data.back());
    // This range check also keeps the start index of the loop below from going under zero, since
    // data holds at least one block.
    if (padding == 0 || padding > kind.blockLength) return std::nullopt;
    // All the padding bytes must agree: a last byte of 5 needs five bytes of value 5 at the end.
    for (std::size_t i = data.size() - padding; i < data.size(); ++i)
        if (static_cast<unsigned char>(data[i]) != padding) return std::nullopt;
    data.resize(data.size() - padding);
    return data;
}

// The key of a traditional enciphered PEM block: MD5 rounds over the pass phrase and
// the first 8 bytes of the IV, one iteration each, as many as the key needs.
std::string TraditionalKey(std::string_view passPhrase, std::string_view salt, std::size_t length) {
    std::string key;
    std::string previous;
    // Each digest covers the one before it, the pass phrase and the salt; the first has nothing
    // before it. A 32-byte key takes two rounds of 16 bytes, and a 24-byte key takes the same two
    // and drops the last 8 bytes.
    while (key.size() < length) {
        const std::string input = previous + std::string(passPhrase) + std::string(salt);
        std::string digest(16, '\0');
        gcry_md_hash_buffer(GCRY_MD_MD5, digest.data(), input.data(), input.size());
        key += digest;
        previous = digest;
    }
    return key.substr(0, length);
}

// Two digits make one byte, so "1A2B" gives the two bytes 0x1A and 0x2B and an odd number of
// digits is refused. Empty text gives empty bytes, which TraditionalBlockData then rejects as too
// short an IV.
std::optional<std::string> HexBytes(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(std::string(hex.substr(i, 2)).c_str(), "%2x", &value) != 1) return std::nullopt;
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

std::string HexText(std::string_view bytes) {
    std::string text;
    char digits[3];
    for (const char byte : bytes) {
        // The cast matters where char is signed: 0x80 would otherwise be widened to FFFFFF80, and
        // the three-byte buffer would keep "FF" of it.
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(byte));
        text += digits;
    }
    return text;
}

// The DER of a traditional block, deciphered when its headers say it is enciphered.
std::optional<std::string> TraditionalBlockData(const pem::Block& block, const char* passPhrase) {
    // A block without this exact header is taken as plain DER, and the pass phrase is then not
    // looked at.
    if (pem::HeaderValue(block, "Proc-Type") != "4,ENCRYPTED") return block.der;
    if (passPhrase == nullptr) return std::nullopt;
    const std::string info = pem::HeaderValue(block, "DEK-Info");
    // The header has the form "cipher name,IV in hexadecimal"; both halves are needed.
    const std::size_t comma = info.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const CipherKind* kind = CipherByPemName(info.substr(0, comma));
    const std::optional<std::string> iv = HexBytes(info.substr(comma + 1));
    // The salt below is the first 8 bytes of the IV, so fewer are refused here. Whether the IV
    // fits the cipher is left to RunCipher: AES needs 16 bytes, DES 8.
    if (kind == nullptr || !iv || iv->size() < 8) return std::nullopt;
    const std::string key = TraditionalKey(passPhrase, iv->substr(0, 8), kind->keyLength);
    // The full IV goes to the cipher, although only its first 8 bytes went into the key.
    return RunCipher(*kind, key, *iv, block.der, false);
}

// Maps the HMAC identifiers of PBKDF2 to libgcrypt's hash numbers. 0 is no hash in libgcrypt, so
// it can stand for an identifier not supported here.
int PseudoRandomFunction(std::string_view identifier) {
    if (identifier == "1.2.840.113549.2.7") return GCRY_MD_SHA1;
    if (identifier == "1.2.840.113549.2.8") return GCRY_MD_SHA224;
    if (identifier == "1.2.840.113549.2.9") return GCRY_MD_SHA256;
    if (identifier == "1.2.840.113549.2.10") return GCRY_MD_SHA384;
    if (identifier == "1.2.840.113549.2.11") return GCRY_MD_SHA512;
    return 0;
}

constexpr std::string_view kPbes2 = "1.2.840.113549.1.5.13";
constexpr std::string_view kPbkdf2 = "1.2.840.113549.1.5.12";
constexpr std::string_view kScrypt = "1.3.6.1.4.1.11591.4.11";

// The key of PKCS #8 encryption from its key-derivation AlgorithmIdentifier.
std::optional<std::string> DerivedKey(std::string_view derivation, const char* passPhrase, std::size_t length) {
    // Both derivations begin with a salt and an INTEGER, so these are read once for both. The
    // INTEGER is the iteration count in PBKDF2 and the cost N in scrypt.
    der::Reader reader(derivation);
    der::Item identifier, parameters;
    if (!reader.Expect(der::kObjectIdentifier, identifier) || !reader.Expect(der::kSequence, parameters))
        return std::nullopt;
    const std::string name = der::ObjectIdentifierText(identifier.content);
    der::Reader fields(parameters.content);
    der::Item salt, count;
    if (!fields.Expect(der::kOctetString, salt) || !fields.Expect(der::kInteger, count)) return std::nullopt;
    std::int64_t iterations = 0;
    // Zero and negative counts are refused before the conversion to an unsigned type, where -1
    // would become a huge count.
    if (!der::IntegerValue(count.content, iterations) || iterations < 1) return std::nullopt;
    std::string key(length, '\0');
    // passPhrase must not be null here; DecipherPkcs8 has tested it.
    const std::size_t passLength = std::strlen(passPhrase);
    if (name == kPbkdf2) {
        der::Item keyLength, prf;
        bool hasKeyLength = false, hasPrf = false;
        // The optional key length is read to get past it to the hash choice. The length used is
        // the one that the cipher table asks for.
        if (!fields.Optional(der::kInteger, keyLength, hasKeyLength) || !fields.Optional(der::kSequence, prf, hasPrf))
            return std::nullopt;
        // PBKDF2 parameters that name no function mean HMAC with SHA-1, so this default belongs to
        // the format.
        int hash = GCRY_MD_SHA1;
        if (hasPrf) {
            der::Reader prfFields(prf.content);
            der::Item prfIdentifier;
            if (!prfFields.Expect(der::kObjectIdentifier, prfIdentifier)) return std::nullopt;
            hash = PseudoRandomFunction(der::ObjectIdentifierText(prfIdentifier.content));
            // An unknown function ends the reading; falling back to SHA-1 would only derive a
            // wrong key.
            if (hash == 0) return std::nullopt;
        }
        if (gcry_kdf_derive(passPhrase, passLength, GCRY_KDF_PBKDF2, hash, salt.content.data(), salt.content.size(),
                            static_cast<unsigned long>(iterations), length, key.data()) != 0)
            return std::nullopt;
        return key;
    }
    if (name == kScrypt) {
        // scrypt parameters: salt, cost N, block size r, parallelisation p.
        der::Item blockSize, parallel;
        // The order is fixed by the format: N has been read above as the count, then come r and p.
        // Another r than 8 is refused because the call below has no argument for it.
        std::int64_t r = 0, p = 0;
        if (!fields.Expect(der::kInteger, blockSize) || !fields.Expect(der::kInteger, parallel) ||
            !der::IntegerValue(blockSize.content, r) || !der::IntegerValue(parallel.content, p) || r != 8 || p < 1)
            return std::nullopt;
        // libgcrypt's scrypt takes N as the sub-algorithm and p as the iterations; r is 8.
        if (gcry_kdf_derive(passPhrase, passLength, GCRY_KDF_SCRYPT, static_cast<int>(iterations), salt.content.data(),
                            salt.content.size(), static_cast<unsigned long>(p), length, key.data()) != 0)
            return std::nullopt;
        return key;
    }
    return std::nullopt;
}

// The PrivateKeyInfo inside an EncryptedPrivateKeyInfo (PBES2 only).
std::optional<std::string> DecipherPkcs8(std::string_view encrypted, const char* passPhrase) {
    // Works inwards through the nested DER: the algorithm gives the PBES2 parameters, these give
    // one sequence for the key derivation and one for the cipher, and the OCTET STRING beside the
    // algorithm is the enciphered key.
    if (passPhrase == nullptr) return std::nullopt;
    der::Reader outer(encrypted);
    der::Item info;
    if (!outer.Expect(der::kSequence, info)) return std::nullopt;
    der::Reader fields(info.content);
    der::Item algorithm, data;
    if (!fields.Expect(der::kSequence, algorithm) || !fields.Expect(der::kOctetString, data)) return std::nullopt;
    der::Reader algorithmFields(algorithm.content);
    der::Item identifier, parameters;
    // The identifier is compared before the parameters are read, since their layout below holds
    // for PBES2 alone.
    if (!algorithmFields.Expect(der::kObjectIdentifier, identifier) ||
        der::ObjectIdentifierText(identifier.content) != kPbes2 || !algorithmFields.Expect(der::kSequence, parameters))
        return std::nullopt;
    der::Reader schemes(parameters.content);
    der::Item derivation, encryption;
    if (!schemes.Expect(der::kSequence, derivation) || !schemes.Expect(der::kSequence, encryption)) return std::nullopt;
    der::Reader encryptionFields(encryption.content);
    der::Item cipherIdentifier, iv;
    if (!encryptionFields.Expect(der::kObjectIdentifier, cipherIdentifier) ||
        !encryptionFields.Expect(der::kOctetString, iv))
        return std::nullopt;
    // The cipher has to be known before the key is derived, because it sets the key's length.
    const CipherKind* kind = CipherByObjectIdentifier(der::ObjectIdentifierText(cipherIdentifier.content));
    if (kind == nullptr) return std::nullopt;
    const std::optional<std::string> key = DerivedKey(derivation.content, passPhrase, kind->keyLength);
    if (!key) return std::nullopt;
    // A wrong pass phrase can still leave valid padding by chance; the result then has to pass
    // ReadPkcs8 as DER.
    return RunCipher(*kind, *key, iv.content, std::string(data.content), false);
}

constexpr std::string_view kRsaEncryption = "1.2.840.113549.1.1.1";

}  // namespace

// An RSA key as libgcrypt's public and private key expressions with its PKCS #1 DER,
// or another kind of key, which is only read.
struct Key {
    // Set by ReadRsaKey as its last step but for size and rsaDer; the block functions and
    // EncipherKey refuse a key where it is false.
    bool rsa = false;
    // In bytes. For RSA it is the block length k that EncryptBlock writes and DecryptBlock reads.
    int size = 0;
    // The key's DER exactly as read, so that EncipherKey can write it again without rebuilding it
    // and compare it after reading back.
    std::string rsaDer;
    // Both expressions are null unless rsa is true.
    Sexp publicKey;
    Sexp privateKey;
};

namespace {

// True when the private half belongs to the public one: n = p q and e d = 1 modulo
// p - 1 and modulo q - 1. libgcrypt decrypts in the CRT form from p, q and d without
// checking its result, so a key that fails this gives wrong plaintexts.
bool RsaKeyConsistent(gcry_mpi_t n, gcry_mpi_t e, gcry_mpi_t d, gcry_mpi_t p, gcry_mpi_t q) {
    // A small example that passes: p = 3, q = 11, n = 33, e = 3, d = 7. The product is 33, and e d
    // = 21 leaves 1 both modulo 2 and modulo 10.
    Mpi product(gcry_mpi_new(0));
    gcry_mpi_mul(product.get(), p, q);
    if (gcry_mpi_cmp(product.get(), n) != 0) return false;
    for (gcry_mpi_t prime : {p, q}) {
        Mpi order(gcry_mpi_new(0)), remainder(gcry_mpi_new(0));
        gcry_mpi_sub_ui(order.get(), prime, 1);
        // Primes of 2 or less are refused: p - 1 would be 1, where every remainder is 0, or 0 or
        // less, which is no modulus to divide by.
        if (gcry_mpi_cmp_ui(order.get(), 1) <= 0) return false;
        gcry_mpi_mulm(remainder.get(), e, d, order.get());
        if (gcry_mpi_cmp_ui(remainder.get(), 1) != 0) return false;
    }
    return true;
}

// Fills key from a PKCS #1 RSAPrivateKey; false when der is not one or its private
// half does not belong to its modulus.
bool ReadRsaKey(std::string_view der, Key& key) {
    der::Reader outer(der);
    der::Item sequence;
    // Bytes after the sequence are refused too, so the kept DER is one RSAPrivateKey and nothing
    // else.
    if (!outer.Expect(der::kSequence, sequence) || !outer.AtEnd()) return false;
    der::Reader fields(sequence.content);
    // version, n, e, d, p, q, d mod (p-1), d mod (q-1), q^-1 mod p
    der::Item items[9];
    // All nine numbers must be present, though only n, e, d, p and q are used. The CRT values of
    // the file follow its own order of p and q.
    for (der::Item& item : items)
        if (!fields.Expect(der::kInteger, item)) return false;
    Mpi n = MpiFromBytes(items[1].content), e = MpiFromBytes(items[2].content), d = MpiFromBytes(items[3].content);
    Mpi p = MpiFromBytes(items[4].content), q = MpiFromBytes(items[5].content);
    if (!n || !e || !d || !p || !q) return false;
    if (!RsaKeyConsistent(n.get(), e.get(), d.get(), p.get(), q.get())) return false;
    // libgcrypt wants p < q and u = p^-1 mod q for its CRT form.
    if (gcry_mpi_cmp(p.get(), q.get()) > 0) std::swap(p, q);
    // Worked out anew because the file holds q^-1 mod p, the opposite direction, and p and q may
    // just have been exchanged.
    Mpi u(gcry_mpi_new(0));
    // gcry_mpi_invm gives 0 when there is no inverse, as when p equals q.
    if (!gcry_mpi_invm(u.get(), p.get(), q.get())) return false;
    gcry_sexp_t publicKey = nullptr, privateKey = nullptr;
    // The expressions hold copies of the numbers, so the Mpi holders may release theirs on return.
    if (gcry_sexp_build(&publicKey, nullptr, "(public-key(rsa(n%m)(e%m)))", n.get(), e.get()) != 0) return false;
    // Handed to its owner at once, so that a failure to build the private expression does not leak
    // it.
    key.publicKey.reset(publicKey);
    if (gcry_sexp_build(&privateKey, nullptr, "(private-key(rsa(n%m)(e%m)(d%m)(p%m)(q%m)(u%m)))", n.get(), e.get(),
                        d.get(), p.get(), q.get(), u.get()) != 0)
        return false;
    key.privateKey.reset(privateKey);
    key.rsa = true;
    // Rounded up to whole bytes: 2048 bits give 256, 1025 bits give 129.
    key.size = static_cast<int>((gcry_mpi_get_nbits(n.get()) + 7) / 8);
    // A copy is needed, as der is a view into text that the caller releases.
    key.rsaDer = std::string(der);
    return true;
}

// An EC private key (RFC 5915): read, not used. Its size is that of the longest
// signature it makes, as OpenSSL gives it.
bool ReadEcKey(std::string_view der, Key& key) {
    der::Reader outer(der);
    der::Item sequence;
    if (!outer.Expect(der::kSequence, sequence)) return false;
    der::Reader fields(sequence.content);
    der::Item version, secret;
    std::int64_t number = 0;
    // Version 1 and a secret that is not empty are enough to accept the key; curve and public
    // point are not looked at. rsa stays false, so the key opens but cannot encrypt or decrypt
    // here.
    if (!fields.Expect(der::kInteger, version) || !der::IntegerValue(version.content, number) || number != 1 ||
        !fields.Expect(der::kOctetString, secret) || secret.content.empty())
        return false;
    // A 32-byte secret gives 2 * (32 + 3) + 2 = 72.
    key.size = static_cast<int>(2 * (secret.content.size() + 3) + 2);
    return true;
}

// Reads the plain PKCS #8 wrapper, whether it came from a "PRIVATE KEY" block or out of
// DecipherPkcs8. The algorithm identifier decides how the OCTET STRING is read: for RSA it holds
// the same PKCS #1 structure as a traditional block.
bool ReadPkcs8(std::string_view der, Key& key) {
    der::Reader outer(der);
    der::Item info;
    if (!outer.Expect(der::kSequence, info)) return false;
    der::Reader fields(info.content);
    der::Item version, algorithm, secret;
    if (!fields.Expect(der::kInteger, version) || !fields.Expect(der::kSequence, algorithm) ||
        !fields.Expect(der::kOctetString, secret))
        return false;
    der::Reader algorithmFields(algorithm.content);
    der::Item identifier;
    if (!algorithmFields.Expect(der::kObjectIdentifier, identifier)) return false;
    const std::string name = der::ObjectIdentifierText(identifier.content);
    if (name == kRsaEncryption) return ReadRsaKey(secret.content, key);
    if (name == "1.2.840.10045.2.1") return ReadEcKey(secret.content, key);
    // Any other kind of key is read but has no size of its own here.
    key.size = static_cast<int>(secret.content.size());
    return true;
}

// The first private-key block of text, opened with passPhrase.
KeyRead ReadKeyFromText(std::string_view text, const char* passPhrase, KeyHandle& key) {
    // Blocks with other labels, such as a certificate ahead of the key, are passed over. The first
    // block with a key label settles the result, even when a later one could be opened.
    for (const pem::Block& block : pem::ReadBlocks(text)) {
        // Filled apart from the caller's handle, so a reading that fails half way leaves that
        // handle as it was.
        auto read = std::make_unique<Key>();
        bool ok = false;
        if (block.label == "RSA PRIVATE KEY" || block.label == "EC PRIVATE KEY") {
            const std::optional<std::string> der = TraditionalBlockData(block, passPhrase);
            ok = der && (block.label == "RSA PRIVATE KEY" ? ReadRsaKey(*der, *read) : ReadEcKey(*der, *read));
        } else if (block.label == "PRIVATE KEY") {
            ok = ReadPkcs8(block.der, *read);
        } else if (block.label == "ENCRYPTED PRIVATE KEY") {
            const std::optional<std::string> der = DecipherPkcs8(block.der, passPhrase);
            ok = der && ReadPkcs8(*der, *read);
        } else {
            continue;
        }
        // Only the first key block counts, as with OpenSSL's PEM reader.
        if (!ok) return KeyRead::kNotRead;
        // KeyHandle has a deleter type of its own, so ownership moves by release and reset.
        key.reset(read.release());
        return KeyRead::kRead;
    }
    // No block had a key label; the caller gets the same answer as for a wrong pass phrase.
    return KeyRead::kNotRead;
}

// nullopt stands for a null path or a file that does not open, which both callers report as a file
// not opened. An empty file gives empty text, which then holds no block.
std::optional<std::string> ReadWholeFile(const char* path) {
    if (path == nullptr) return std::nullopt;
    // Binary mode keeps Windows from translating line ends or stopping at a Ctrl-Z byte.
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path, "rb"));
    if (!file) return std::nullopt;
    std::string text;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) text.append(chunk, got);
    return text;
}

}  // namespace

// libgcrypt returns its errors from each call and has no error queue, so there is nothing to save
// or put back.
ErrorScope::ErrorScope() = default;
ErrorScope::~ErrorScope() = default;

// Defined here because Key is an incomplete type to those who include only the header, and delete
// needs the whole one.
void KeyDelete::operator()(Key* key) const { delete key; }

KeyRead ReadPrivateKey(const char* keyFile, const char* passPhrase, KeyHandle& key) {
    // Must come before any other libgcrypt call, since the reading below already uses its numbers
    // and ciphers. This result is the only use of kNoFileObject here.
    if (!GcryptReady()) return KeyRead::kNoFileObject;
    const std::optional<std::string> text = ReadWholeFile(keyFile);
    if (!text) return KeyRead::kFileNotOpened;
    return ReadKeyFromText(*text, passPhrase, key);
}

int KeySize(const Key& key) { return key.size; }

bool IsRsaKey(const Key& key) { return key.rsa; }

bool EncryptBlock(const Key& key, const unsigned char* input, std::size_t length, unsigned char* output) {
    if (!key.rsa) return false;
    gcry_sexp_t data = nullptr, result = nullptr;
    // "%b" takes two arguments, a length of type int and a pointer, hence the cast. The pkcs1 flag
    // has libgcrypt add the random padding.
    if (gcry_sexp_build(&data, nullptr, "(data(flags pkcs1)(value %b))", static_cast<int>(length), input) != 0)
        return false;
    // Each raw expression gets its holder right after the call that made it, so all the returns
    // below release it.
    Sexp dataHolder(data);
    if (gcry_pk_encrypt(&result, data, key.publicKey.get()) != 0) return false;
    Sexp resultHolder(result);
    // The answer is nested as (enc-val(rsa(a ...))); the number after "a" is the ciphertext.
    Sexp token(gcry_sexp_find_token(result, "a", 0));
    if (!token) return false;
    Mpi value(gcry_sexp_nth_mpi(token.get(), 1, GCRYMPI_FMT_USG));
    if (!value) return false;
    const std::size_t size = static_cast<std::size_t>(key.size);
    std::vector<unsigned char> bytes(size);
    std::size_t written = 0;
    // The number is printed without leading zero bytes, so written can be below size. With a
    // 256-byte key and 255 bytes written, the output gets one zero and then the 255 bytes.
    if (gcry_mpi_print(GCRYMPI_FMT_USG, bytes.data(), bytes.size(), &written, value.get()) != 0 || written > size)
        return false;
    // The value is a number below the modulus: put it right-aligned into k bytes.
    std::memset(output, 0, size - written);
    std::memcpy(output + (size - written), bytes.data(), written);
    return true;
}

bool DecryptBlock(const Key& key, const unsigned char* block, unsigned char* output, std::size_t* length) {
    if (!key.rsa) return false;
    gcry_sexp_t data = nullptr, result = nullptr;
    // Takes exactly key.size bytes from block, whose length is not passed, so the caller must have
    // that many there.
    if (gcry_sexp_build(&data, nullptr, "(enc-val(flags pkcs1)(rsa(a%b)))", key.size, block) != 0) return false;
    Sexp dataHolder(data);
    if (gcry_pk_decrypt(&result, data, key.privateKey.get()) != 0) return false;
    Sexp resultHolder(result);
    // The flags in the request make libgcrypt strip the padding and answer with a (value ...)
    // list.
    Sexp token(gcry_sexp_find_token(result, "value", 0));
    if (!token) return false;
    std::size_t plainLength = 0;
    // Points into token's memory and is good only while token lives, so the bytes are copied out
    // below.
    const char* plain = gcry_sexp_nth_data(token.get(), 1, &plainLength);
    // *length is still the room in output at this point; a longer plaintext is refused before
    // anything is written, and *length keeps its value on each failure.
    if (plain == nullptr || plainLength > *length) return false;
    std::memcpy(output, plain, plainLength);
    *length = plainLength;
    return true;
}

// Enciphers the kept DER under a fresh IV, wraps it as PEM and opens the result again through the
// normal reading path. block is already filled when that last check runs, so it is to be used only
// when the answer is true.
bool EncipherKey(const Key& key, const char* passPhrase, std::string& block) {
    if (!key.rsa || passPhrase == nullptr || !GcryptReady()) return false;
    // The look-up cannot give null, as the table has this name.
    const CipherKind& kind = *CipherByPemName("AES-256-CBC");
    std::string iv(kind.blockLength, '\0');
    // New random bytes for each call, so the same key and pass phrase give a different block each
    // time. The first 8 bytes also serve as the salt below.
    gcry_randomize(iv.data(), iv.size(), GCRY_STRONG_RANDOM);
    const std::string cipherKey = TraditionalKey(passPhrase, iv.substr(0, 8), kind.keyLength);
    const std::optional<std::string> enciphered = RunCipher(kind, cipherKey, iv, key.rsaDer, true);
    if (!enciphered) return false;
    // These are the two headers that TraditionalBlockData looks up; the IV is written whole, as
    // deciphering needs all 16 bytes.
    pem::Block pemBlock{"RSA PRIVATE KEY",
                        {{"Proc-Type", "4,ENCRYPTED"}, {"DEK-Info", std::string(kind.pemName) + "," + HexText(iv)}},
                        *enciphered};
    block = pem::WriteBlock(pemBlock);
    KeyHandle reread;
    // Comparing the DER shows that the very same key comes back, beyond the mere fact that some
    // key could be read.
    return ReadKeyFromText(block, passPhrase, reread) == KeyRead::kRead && reread->rsaDer == key.rsaDer;
}

// The fields of a certificate's TBSCertificate that the certificate functions read.
struct Certificate {
    struct Entry {
        // In dotted form, as ObjectIdentifierText gives it, to be compared with kAttributes.
        std::string objectIdentifier;
        // The content bytes alone; the string type they had in the certificate is not kept.
        std::string value;
    };
    // Stays 0 when the optional field is absent, which means version 1.
    long version = 0;
    // The raw bytes of the INTEGER. They are turned into a number only when asked for, so a serial
    // too long for 64 bits does not stop the certificate from being read.
    std::string serial;
    std::vector<Entry> issuer;
    std::vector<Entry> subject;
    // Both times keep their zone letter, which CertInfo.cpp cuts off.
    std::string notBefore;
    std::string notAfter;
};

void CertificateDelete::operator()(Certificate* certificate) const { delete certificate; }

namespace {

// The entries of a Name, in order: each RDN's attributes one after another.
bool ReadName(const der::Item& name, std::vector<Certificate::Entry>& entries) {
    der::Reader names(name.content);
    // A Name is a sequence of sets, each with one or more attributes. Flattening them keeps the
    // file's order, on which NameEntry's first match and the one-line form depend. A malformed
    // part gives false and may leave earlier entries in place.
    while (!names.AtEnd()) {
        der::Item set;
        if (!names.Expect(der::kSet, set)) return false;
        der::Reader attributes(set.content);
        while (!attributes.AtEnd()) {
            der::Item attribute, type, value;
            if (!attributes.Expect(der::kSequence, attribute)) return false;
            der::Reader fields(attribute.content);
            // The value is read with Next because it may be any of several string types.
            if (!fields.Expect(der::kObjectIdentifier, type) || !fields.Next(value)) return false;
            entries.push_back({der::ObjectIdentifierText(type.content), std::string(value.content)});
        }
    }
    return true;
}

// Takes the next item of reader and moves on, so two calls in a row give the start and then the
// end of validity. Either time format is accepted, and the text is not parsed.
bool ReadTime(der::Reader& reader, std::string& time) {
    der::Item item;
    if (!reader.Next(item) || (item.tag != der::kUtcTime && item.tag != der::kGeneralizedTime)) return false;
    time = std::string(item.content);
    return true;
}

bool ReadCertificateDer(std::string_view der, Certificate& certificate) {
    der::Reader outer(der);
    der::Item whole, tbs;
    if (!outer.Expect(der::kSequence, whole)) return false;
    der::Reader parts(whole.content);
    if (!parts.Expect(der::kSequence, tbs)) return false;
    der::Reader fields(tbs.content);
    der::Item version, serial, signature, issuer, validity, subject;
    bool hasVersion = false;
    // The version sits inside a context tag of its own and may be left out; the serial number is
    // then the first field.
    if (!fields.Optional(der::kContextZero, version, hasVersion)) return false;
    if (hasVersion) {
        der::Reader inner(version.content);
        der::Item number;
        std::int64_t value = 0;
        if (!inner.Expect(der::kInteger, number) || !der::IntegerValue(number.content, value)) return false;
        certificate.version = static_cast<long>(value);
    }
    // The fields are found by position alone, so signature has to be read to reach the issuer
    // although it is not used. Reading stops after the subject.
    if (!fields.Expect(der::kInteger, serial) || !fields.Expect(der::kSequence, signature) ||
        !fields.Expect(der::kSequence, issuer) || !fields.Expect(der::kSequence, validity) ||
        !fields.Expect(der::kSequence, subject))
        return false;
    certificate.serial = std::string(serial.content);
    der::Reader times(validity.content);
    // The order of the two ReadTime calls matters, as they share one reader; && evaluates them
    // from left to right.
    return ReadName(issuer, certificate.issuer) && ReadName(subject, certificate.subject) &&
           ReadTime(times, certificate.notBefore) && ReadTime(times, certificate.notAfter);
}

// OpenSSL's numbers and short names of the name attributes certificates carry.
struct Attribute {
    int number;
    const char* shortName;
    const char* objectIdentifier;
};

// number is what callers pass as nameId, and shortName is what OneLineName prints. An attribute
// missing here cannot be asked for by number but still shows in the one-line form under its dotted
// identifier.
constexpr Attribute kAttributes[] = {
    {13, "CN", "2.5.4.3"},
    {14, "C", "2.5.4.6"},
    {15, "L", "2.5.4.7"},
    {16, "ST", "2.5.4.8"},
    {17, "O", "2.5.4.10"},
    {18, "OU", "2.5.4.11"},
    {48, "emailAddress", "1.2.840.113549.1.9.1"},
    {49, "unstructuredName", "1.2.840.113549.1.9.2"},
    {99, "GN", "2.5.4.42"},
    {100, "SN", "2.5.4.4"},
    {101, "initials", "2.5.4.43"},
    {105, "serialNumber", "2.5.4.5"},
    {106, "title", "2.5.4.12"},
    {107, "description", "2.5.4.13"},
    {173, "name", "2.5.4.41"},
    {174, "dnQualifier", "2.5.4.46"},
    {391, "DC", "0.9.2342.19200300.100.1.25"},
    {458, "UID", "0.9.2342.19200300.100.1.1"},
    {509, "generationQualifier", "2.5.4.44"},
    {510, "pseudonym", "2.5.4.65"},
    {660, "street", "2.5.4.9"},
    {661, "postalCode", "2.5.4.17"},
    {860, "businessCategory", "2.5.4.15"},
};

// Returns a reference into certificate, which must outlive its use.
const std::vector<Certificate::Entry>& NameOf(const Certificate& certificate, NameKind kind) {
    return kind == NameKind::kIssuer ? certificate.issuer : certificate.subject;
}

}  // namespace

CertificateRead ReadCertificate(const char* file, CertificateHandle& certificate) {
    const std::optional<std::string> text = ReadWholeFile(file);
    if (!text) return CertificateRead::kFileNotOpened;
    for (const pem::Block& block : pem::ReadBlocks(*text)) {
        // Other blocks are skipped, so a private key may stand ahead of the certificate in the
        // same file.
        if (block.label != "CERTIFICATE" && block.label != "X509 CERTIFICATE") continue;
        auto read = std::make_unique<Certificate>();
        // A first certificate that does not parse ends the search; later ones are not tried.
        if (!ReadCertificateDer(block.der, *read)) return CertificateRead::kNotRead;
        certificate.reset(read.release());
        return CertificateRead::kRead;
    }
    return CertificateRead::kNotRead;
}

bool NameEntry(const Certificate& certificate, NameKind kind, int nameId, std::string& bytes) {
    const char* wanted = nullptr;
    for (const Attribute& attribute : kAttributes)
        if (attribute.number == nameId) wanted = attribute.objectIdentifier;
    if (wanted == nullptr) return false;
    for (const Certificate::Entry& entry : NameOf(certificate, kind)) {
        if (entry.objectIdentifier == wanted) {
            bytes = entry.value;
            return true;
        }
    }
    return false;
}

std::string OneLineName(const Certificate& certificate, NameKind kind) {
    std::string line;
    for (const Certificate::Entry& entry : NameOf(certificate, kind)) {
        // Starts as the dotted identifier and is replaced when the table has a short name for it.
        std::string attributeName = entry.objectIdentifier;
        for (const Attribute& attribute : kAttributes)
            if (entry.objectIdentifier == attribute.objectIdentifier) attributeName = attribute.shortName;
        line += "/" + attributeName + "=";
        for (const char byte : entry.value) {
            // Unsigned, so that a byte such as 0xE4 prints as \xE4 and not as a widened negative
            // number.
            const auto c = static_cast<unsigned char>(byte);
            if (c < ' ' || c > '~') {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                line += escaped;
            } else {
                // "/" and "+" get a backslash because "/" also separates entries: an organisation
                // A/B in country DE shows as /C=DE/O=A\/B.
                if (c == '/' || c == '+') line += '\\';
                line += byte;
            }
        }
    }
    return line;
}

long Version(const Certificate& certificate) { return certificate.version; }

// false leaves the choice to the caller; SerialNumber32 in CertInfo.cpp then uses -1.
bool SerialNumber(const Certificate& certificate, std::int64_t& value) {
    return der::IntegerValue(certificate.serial, value);
}

std::string NotBefore(const Certificate& certificate) { return certificate.notBefore; }

std::string NotAfter(const Certificate& certificate) { return certificate.notAfter; }

}  // namespace terv::cert::crypto
