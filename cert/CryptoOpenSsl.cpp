// The cryptographic steps of the certificate functions over OpenSSL 3's libcrypto.
#include "cert/Crypto.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace terv::cert::crypto {

namespace {

struct BioFree {
    // Frees the whole chain, so a handle may own a BIO with others pushed onto it.
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct OpenSslFree {
    // X509_NAME_oneline allocates its text with OpenSSL's own allocator, so plain free or delete
    // would not match it.
    void operator()(char* memory) const { OPENSSL_free(memory); }
};
using BioHandle = std::unique_ptr<BIO, BioFree>;
using KeyContextHandle = std::unique_ptr<EVP_PKEY_CTX, KeyContextFree>;

// Hands the caller's pass phrase to the PEM reader; with no pass phrase the key cannot
// be read, rather than OpenSSL falling back to asking on the terminal.
int GivePassPhrase(char* buffer, int size, int, void* passPhrase) {
    if (passPhrase == nullptr) return -1;
    const std::size_t length = std::strlen(static_cast<const char*>(passPhrase));
    // A pass phrase that does not fit is refused, not cut short, since a shortened one would give
    // a wrong key. With size 8, eight characters pass and nine return -1. No terminator is copied
    // because the returned length marks the end.
    if (length > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buffer, passPhrase, length);
    return static_cast<int>(length);
}

void RegisterAlgorithms() { OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr); }

// Returns null if any step fails, which includes keys whose type cannot encrypt or decrypt. The
// padding can be set only after the init call has chosen the operation.
KeyContextHandle MakeRsaContext(EVP_PKEY* key, bool decrypt) {
    KeyContextHandle context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!context) return nullptr;
    const int initialised = decrypt ? EVP_PKEY_decrypt_init(context.get()) : EVP_PKEY_encrypt_init(context.get());
    if (initialised <= 0) return nullptr;
    // This padding takes at least 11 bytes of each block, so a 256-byte key carries at most 245
    // bytes of input.
    if (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0) return nullptr;
    return context;
}

struct NumberFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using Number = std::unique_ptr<BIGNUM, NumberFree>;
struct NumberContextFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};

Number KeyNumber(const EVP_PKEY* key, const std::string& name) {
    // Starting from null makes OpenSSL allocate the number, which the returned handle then owns. A
    // parameter the key lacks gives null, and RsaKeyConsistent uses that to find the last prime.
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name.c_str(), &number) != 1) return nullptr;
    return Number(number);
}

// Whether product modulo modulus is expected.
bool Congruent(const BIGNUM* product, const BIGNUM* expected, const BIGNUM* modulus, BN_CTX* context) {
    const Number remainder(BN_new());
    // The expected value must already be reduced: 7 modulo 3 matches 1 but not 4. A failed
    // allocation or division counts as not congruent.
    return remainder && BN_mod(remainder.get(), product, modulus, context) == 1 &&
           BN_cmp(remainder.get(), expected) == 0;
}

// False for an RSA key whose parts do not belong together: the modulus not the product
// of the primes, the private exponent not the inverse of the public one modulo each
// prime less one, a CRT exponent not the private one modulo its prime less one, or the
// first CRT coefficient not the inverse of the second prime modulo the first. Such a
// key encrypts blocks that it then fails to decrypt. Other keys pass unchecked.
bool RsaKeyConsistent(const EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "RSA") != 1) return true;
    const Number modulus = KeyNumber(key, OSSL_PKEY_PARAM_RSA_N);
    const Number publicExponent = KeyNumber(key, OSSL_PKEY_PARAM_RSA_E);
    const Number privateExponent = KeyNumber(key, OSSL_PKEY_PARAM_RSA_D);
    const std::unique_ptr<BN_CTX, NumberContextFree> context(BN_CTX_new());
    // The running product of the primes, the current prime less one, and room for products about
    // to be reduced.
    const Number product(BN_new()), order(BN_new()), scratch(BN_new());
    if (!modulus || !publicExponent || !privateExponent || !context || !product || !order || !scratch) return false;
    BN_one(product.get());
    std::vector<Number> primes;
    // "rsa-factor1", "rsa-factor2", ... with their "rsa-exponent1", ..., as many as the key has.
    for (int index = 1;; ++index) {
        Number prime = KeyNumber(key, "rsa-factor" + std::to_string(index));
        if (!prime) break;
        const Number crtExponent = KeyNumber(key, "rsa-exponent" + std::to_string(index));
        if (!crtExponent || BN_mul(product.get(), product.get(), prime.get(), context.get()) != 1) return false;
        // Rejects primes of 2 or less. A prime of 2 would give modulus 1, where every remainder is
        // 0 and none can equal 1; a prime of 1 would give a division by zero.
        if (BN_sub(order.get(), prime.get(), BN_value_one()) != 1 || BN_cmp(order.get(), BN_value_one()) <= 0)
            return false;
        // With primes 11 and 3, public exponent 3 and private exponent 7, the product 21 leaves 1
        // modulo both 10 and 2, and the CRT exponents must be 7 and 1. Checking each prime
        // separately accepts a private exponent reduced by either the product or the least common
        // multiple of the primes less one.
        if (BN_mul(scratch.get(), publicExponent.get(), privateExponent.get(), context.get()) != 1 ||
            !Congruent(scratch.get(), BN_value_one(), order.get(), context.get()) ||
            !Congruent(privateExponent.get(), crtExponent.get(), order.get(), context.get()))
            return false;
        // Kept for the coefficient check after the loop; the order of the factors matters there.
        primes.push_back(std::move(prime));
    }
    // A key that carries no factors stops the loop at once and is refused here. Passing this line
    // also guarantees that primes[0] and primes[1] exist below.
    if (primes.size() < 2 || BN_cmp(product.get(), modulus.get()) != 0) return false;
    const Number coefficient = KeyNumber(key, "rsa-coefficient1");
    // For primes 11 and 3 the coefficient is 4, as 4 times 3 is 12, which leaves 1 modulo 11.
    return coefficient && BN_mul(scratch.get(), coefficient.get(), primes[1].get(), context.get()) == 1 &&
           Congruent(scratch.get(), BN_value_one(), primes[0].get(), context.get());
}

}  // namespace

// The key and, made at their first use, one context for each direction.
struct Key {
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    // Mutable so that EncryptBlock and DecryptBlock can fill them through a const Key. Those calls
    // therefore change the key, and concurrent use of one Key needs a lock.
    mutable KeyContextHandle encryptContext;
    mutable KeyContextHandle decryptContext;
};

// Owns the X509 but has no destructor, so it must be released through CertificateDelete; a plain
// delete would leak the X509.
struct Certificate {
    X509* certificate;
};

// Errors queued during the scope are dropped at its end, while those queued before it stay.
ErrorScope::ErrorScope() { ERR_set_mark(); }
ErrorScope::~ErrorScope() { ERR_pop_to_mark(); }

void KeyDelete::operator()(Key* key) const { delete key; }

void CertificateDelete::operator()(Certificate* certificate) const {
    X509_free(certificate->certificate);
    delete certificate;
}

// The handle keeps its former content if the file cannot be opened or parsed, but is emptied if
// the parsed key proves inconsistent.
KeyRead ReadPrivateKey(const char* keyFile, const char* passPhrase, KeyHandle& key) {
    RegisterAlgorithms();
    BioHandle bio(BIO_new(BIO_s_file()));
    if (!bio) return KeyRead::kNoFileObject;
    if (keyFile == nullptr || BIO_read_filename(bio.get(), keyFile) <= 0) return KeyRead::kFileNotOpened;
    // GivePassPhrase is called only for an encrypted key, so an unencrypted one reads even with a
    // null pass phrase. It only reads the text, which makes the const_cast acceptable.
    EVP_PKEY* read = PEM_read_bio_PrivateKey(bio.get(), nullptr, GivePassPhrase, const_cast<char*>(passPhrase));
    if (read == nullptr) return KeyRead::kNotRead;
    key.reset(new Key);
    key->key.reset(read);
    if (!RsaKeyConsistent(read)) {
        key.reset();
        return KeyRead::kNotRead;
    }
    return KeyRead::kRead;
}

int KeySize(const Key& key) { return EVP_PKEY_get_size(key.key.get()); }

bool IsRsaKey(const Key& key) { return EVP_PKEY_is_a(key.key.get(), "RSA") == 1; }

// The output must have room for KeySize bytes. The context is made once and reused; if making it
// fails, the handle stays null and the next call tries again.
bool EncryptBlock(const Key& key, const unsigned char* input, std::size_t length, unsigned char* output) {
    if (!key.encryptContext) key.encryptContext = MakeRsaContext(key.key.get(), false);
    if (!key.encryptContext) return false;
    const std::size_t size = static_cast<std::size_t>(KeySize(key));
    // Holds the output capacity on entry and the number of bytes written on return.
    std::size_t produced = size;
    return EVP_PKEY_encrypt(key.encryptContext.get(), output, &produced, input, length) > 0 && produced == size;
}

// The block must be KeySize bytes long. On entry length gives the capacity of output, and on
// success the size of the recovered data.
bool DecryptBlock(const Key& key, const unsigned char* block, unsigned char* output, std::size_t* length) {
    if (!key.decryptContext) key.decryptContext = MakeRsaContext(key.key.get(), true);
    if (!key.decryptContext) return false;
    return EVP_PKEY_decrypt(key.decryptContext.get(), output, length, block, static_cast<std::size_t>(KeySize(key))) >
           0;
}

// Writes the key as encrypted PEM text, then reads it back to prove that the same pass phrase
// recovers the same key. The block is filled before that proof, so its content counts only when
// the result is true.
bool EncipherKey(const Key& key, const char* passPhrase, std::string& block) {
    if (passPhrase == nullptr) return false;
    BioHandle memory(BIO_new(BIO_s_mem()));
    if (!memory) return false;
    const int written = PEM_write_bio_PrivateKey_traditional(
        memory.get(), key.key.get(), EVP_aes_256_cbc(), reinterpret_cast<const unsigned char*>(passPhrase),
        static_cast<int>(std::strlen(passPhrase)), nullptr, nullptr);
    if (written <= 0) return false;
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(memory.get(), &bytes);
    if (length <= 0) return false;
    // The bytes belong to the memory BIO, so they are copied out before it is freed.
    block.assign(bytes, static_cast<std::size_t>(length));

    // This BIO reads the string in place, so block must not change until the check is over.
    BioHandle check(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
    if (!check) return false;
    std::unique_ptr<EVP_PKEY, KeyFree> reread(
        PEM_read_bio_PrivateKey(check.get(), nullptr, GivePassPhrase, const_cast<char*>(passPhrase)));
    // Compared with 1 because EVP_PKEY_eq also returns negative values for keys it cannot compare.
    // A pass phrase too long for GivePassPhrase fails here too, as the reread yields no key.
    return reread && EVP_PKEY_eq(reread.get(), key.key.get()) == 1;
}

CertificateRead ReadCertificate(const char* file, CertificateHandle& certificate) {
    BioHandle bio(file == nullptr ? nullptr : BIO_new_file(file, "r"));
    if (!bio) return CertificateRead::kFileNotOpened;
    // Takes the first certificate in the file; further ones are not read.
    X509* read = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (read == nullptr) return CertificateRead::kNotRead;
    certificate.reset(new Certificate{read});
    return CertificateRead::kRead;
}

namespace {

// The returned name belongs to the certificate and must not be freed or outlive it.
const X509_NAME* NameOf(const Certificate& certificate, NameKind kind) {
    return kind == NameKind::kIssuer ? X509_get_issuer_name(certificate.certificate)
                                     : X509_get_subject_name(certificate.certificate);
}

std::string TimeText(const ASN1_TIME* time) {
    if (time == nullptr) return {};
    // Copies the encoded characters unconverted, so the year has two digits in a UTCTime and four
    // in a GeneralizedTime.
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                       static_cast<std::size_t>(ASN1_STRING_length(time)));
}

}  // namespace

bool NameEntry(const Certificate& certificate, NameKind kind, int nameId, std::string& bytes) {
    const X509_NAME* name = NameOf(certificate, kind);
    // Starting after -1 searches from the beginning, so the first of several matching entries
    // wins. A negative result covers both an absent entry and an unknown identifier.
    const int index = X509_NAME_get_index_by_NID(name, nameId, -1);
    if (index < 0) return false;
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    if (data == nullptr) return false;
    // The bytes stay in the entry's own string encoding, so a BMPString yields two bytes for each
    // character.
    bytes.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                 static_cast<std::size_t>(ASN1_STRING_length(data)));
    return true;
}

std::string OneLineName(const Certificate& certificate, NameKind kind) {
    // With a null buffer OpenSSL allocates a string of the needed size, so long names are not cut.
    std::unique_ptr<char, OpenSslFree> line(X509_NAME_oneline(NameOf(certificate, kind), nullptr, 0));
    return line ? std::string(line.get()) : std::string();
}

// The encoded number is one less than the usual name: a v3 certificate gives 2.
long Version(const Certificate& certificate) { return X509_get_version(certificate.certificate); }

bool SerialNumber(const Certificate& certificate, std::int64_t& value) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate.certificate);
    // False also for a serial number beyond 64 bits, which certificates may well carry.
    return serial != nullptr && ASN1_INTEGER_get_int64(&value, serial) == 1;
}

std::string NotBefore(const Certificate& certificate) { return TimeText(X509_get0_notBefore(certificate.certificate)); }

std::string NotAfter(const Certificate& certificate) { return TimeText(X509_get0_notAfter(certificate.certificate)); }

}  // namespace terv::cert::crypto
