// Verify, change the pass phrase of, encrypt and decrypt with an RSA private key file.
#include "cert/CertFunctions.h"
#include "cert/OpenSslHandles.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace terv::cert {

namespace {

// The line that closes the traditional PEM block of an RSA private key.
constexpr std::string_view kKeyBlockEndLine = "-----END RSA PRIVATE KEY-----\n";
// Padding of PKCS #1 v1.5 encryption: each block carries at most k - 11 data bytes.
constexpr int kPaddingOverhead = 11;

// Hands the caller's pass phrase to the PEM reader; with no pass phrase the key cannot
// be read, rather than OpenSSL falling back to asking on the terminal.
int GivePassPhrase(char* buffer, int size, int, void* passPhrase) {
    if (passPhrase == nullptr) return -1;
    const std::size_t length = std::strlen(static_cast<const char*>(passPhrase));
    if (length > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buffer, passPhrase, length);
    return static_cast<int>(length);
}

void RegisterAlgorithms() { OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr); }

struct MemoryFree {
    void operator()(char* memory) const { std::free(memory); }
};
using OutputBlock = std::unique_ptr<char, MemoryFree>;

// The output pointers of Encrypt and Decrypt: null and 0 from the start, set only when
// the whole operation succeeded.
class CryptOutput {
public:
    CryptOutput(char** outData, int* outLength) : outData_(outData), outLength_(outLength) {
        if (outData_ != nullptr) *outData_ = nullptr;
        if (outLength_ != nullptr) *outLength_ = 0;
    }
    bool Usable() const { return outData_ != nullptr && outLength_ != nullptr; }
    void Deliver(OutputBlock block, int length) {
        *outData_ = block.release();
        *outLength_ = length;
    }

private:
    char** outData_;
    int* outLength_;
};

// Opens the key for Encrypt and Decrypt and makes an RSA context for it with PKCS #1
// v1.5 padding; gives the key size k.
int OpenRsaKey(const char* keyFile, const char* passPhrase, KeyHandle& key, int& keySize) {
    BioHandle bio;
    const int opened =
        OpenKey(keyFile, passPhrase, {kCryptNoFileObject, kCryptFileNotOpened, kCryptKeyNotRead}, bio, key);
    if (opened != kCryptOk) return opened;
    keySize = EVP_PKEY_get_size(key.get());
    if (keySize <= 0) return kCryptNoKeySize;
    return kCryptOk;
}

KeyContextHandle MakeRsaContext(EVP_PKEY* key, bool decrypt) {
    KeyContextHandle context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!context) return nullptr;
    const int initialised = decrypt ? EVP_PKEY_decrypt_init(context.get()) : EVP_PKEY_encrypt_init(context.get());
    if (initialised <= 0) return nullptr;
    if (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0) return nullptr;
    return context;
}

OutputBlock AllocateOutput(std::int64_t length) {
    if (length < 0 || length >= std::numeric_limits<int>::max()) return nullptr;
    OutputBlock block(static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1)));
    if (block) block.get()[length] = '\0';
    return block;
}

int Encrypt(const char* keyFile, const char* passPhrase, const unsigned char* input, int inputLength,
            CryptOutput& output) {
    KeyHandle key;
    int keySize = 0;
    const int opened = OpenRsaKey(keyFile, passPhrase, key, keySize);
    if (opened != kCryptOk) return opened;
    // A key too small to carry one data byte per block cannot encrypt anything.
    const int blockData = keySize - kPaddingOverhead;
    if (blockData <= 0) return kCryptBlockFailed;

    const std::int64_t blocks = (static_cast<std::int64_t>(inputLength) + blockData - 1) / blockData;
    const std::int64_t outputLength = blocks * keySize;
    OutputBlock block = AllocateOutput(outputLength);
    if (!block) return kCryptNoMemory;
    if (!EVP_PKEY_is_a(key.get(), "RSA")) return kCryptNotRsaKey;
    KeyContextHandle context = MakeRsaContext(key.get(), false);
    if (!context) return kCryptBlockFailed;

    auto* out = reinterpret_cast<unsigned char*>(block.get());
    for (std::int64_t index = 0; index < blocks; ++index) {
        const std::int64_t offset = index * blockData;
        const std::size_t length = static_cast<std::size_t>(std::min<std::int64_t>(blockData, inputLength - offset));
        std::size_t produced = static_cast<std::size_t>(keySize);
        if (EVP_PKEY_encrypt(context.get(), out + index * keySize, &produced, input + offset, length) <= 0 ||
            produced != static_cast<std::size_t>(keySize))
            return kCryptBlockFailed;
    }
    output.Deliver(std::move(block), static_cast<int>(outputLength));
    return kCryptOk;
}

int Decrypt(const char* keyFile, const char* passPhrase, const unsigned char* input, int inputLength,
            CryptOutput& output) {
    KeyHandle key;
    int keySize = 0;
    const int opened = OpenRsaKey(keyFile, passPhrase, key, keySize);
    if (opened != kCryptOk) return opened;
    if (inputLength % keySize != 0) return kCryptLengthNotBlocks;

    OutputBlock block = AllocateOutput(inputLength);
    if (!block) return kCryptNoMemory;
    if (!EVP_PKEY_is_a(key.get(), "RSA")) return kCryptNotRsaKey;
    KeyContextHandle context = MakeRsaContext(key.get(), true);
    if (!context) return kCryptBlockFailed;

    auto* out = reinterpret_cast<unsigned char*>(block.get());
    std::size_t outputLength = 0;
    for (int offset = 0; offset < inputLength; offset += keySize) {
        // Each plaintext is shorter than its block, so the room left is never below k.
        std::size_t produced = static_cast<std::size_t>(inputLength) - outputLength;
        if (EVP_PKEY_decrypt(context.get(), out + outputLength, &produced, input + offset,
                             static_cast<std::size_t>(keySize)) <= 0)
            return kCryptBlockFailed;
        outputLength += produced;
    }
    out[outputLength] = '\0';
    output.Deliver(std::move(block), static_cast<int>(outputLength));
    return kCryptOk;
}

// A file created beside the key file for its new text; removed again unless it has
// been renamed into the key file's place.
class ReplacementFile {
public:
    ReplacementFile() = default;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile() {
        file_.reset();
        if (!path_.empty() && !placed_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }

    // Creates a new file next to target, with target's permission bits, under a name
    // that no file has yet.
    bool Create(const std::filesystem::path& target) {
        std::error_code error;
        const std::filesystem::perms permissions = std::filesystem::status(target, error).permissions();
        if (error) return false;
        try {
            std::random_device randomSource;
            for (int attempt = 0; attempt < 16 && !file_; ++attempt) {
                std::filesystem::path candidate = target;
                candidate += ".new" + std::to_string(randomSource() % 1000000u);
                file_.reset(std::fopen(candidate.c_str(), "wbx"));
                if (file_) path_ = std::move(candidate);
            }
        } catch (const std::system_error&) {
            return false;
        }
        if (!file_) return false;
        std::filesystem::permissions(path_, permissions, std::filesystem::perm_options::replace, error);
        return !error;
    }

    // Writes bytes and pushes them to the file; false unless all of them went out.
    bool Write(std::string_view bytes) {
        return std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) == bytes.size() && std::fflush(file_.get()) == 0;
    }

    bool Close() { return std::fclose(file_.release()) == 0; }

    bool PlaceAt(const std::filesystem::path& target) {
        std::error_code error;
        std::filesystem::rename(path_, target, error);
        placed_ = !error;
        return placed_;
    }

private:
    FileHandle file_;
    std::filesystem::path path_;
    bool placed_ = false;
};

// The key's new PEM block, checked by reading it back with the new pass phrase so that
// a pass phrase that could not open it again is refused before the file is touched.
bool EncipherKey(EVP_PKEY* key, const char* newPassPhrase, std::string& block) {
    if (newPassPhrase == nullptr) return false;
    BioHandle memory(BIO_new(BIO_s_mem()));
    if (!memory) return false;
    const int written = PEM_write_bio_PrivateKey_traditional(
        memory.get(), key, EVP_aes_256_cbc(), reinterpret_cast<const unsigned char*>(newPassPhrase),
        static_cast<int>(std::strlen(newPassPhrase)), nullptr, nullptr);
    if (written <= 0) return false;
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(memory.get(), &bytes);
    if (length <= 0) return false;
    block.assign(bytes, static_cast<std::size_t>(length));

    BioHandle check(BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
    if (!check) return false;
    KeyHandle reread(PEM_read_bio_PrivateKey(check.get(), nullptr, GivePassPhrase, const_cast<char*>(newPassPhrase)));
    return reread && EVP_PKEY_eq(reread.get(), key) == 1;
}

int Modify(const char* keyFile, const char* oldPassPhrase, const char* newPassPhrase) {
    if (keyFile == nullptr) return kModifyFileNotOpened;
    // Opening for reading and writing refuses a file the caller may not change.
    FileHandle file(std::fopen(keyFile, "r+b"));
    if (!file) return kModifyFileNotOpened;
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return kModifySeekFailed;
    const long fileLength = std::ftell(file.get());
    if (fileLength < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return kModifySeekFailed;
    std::string text;
    try {
        text.resize(static_cast<std::size_t>(fileLength));
    } catch (const std::bad_alloc&) {
        return kModifyNoMemory;
    }
    if (std::fread(text.data(), 1, text.size(), file.get()) != text.size()) return kModifyShortRead;
    file.reset();

    const std::size_t endLine = text.find(kKeyBlockEndLine);
    if (endLine == std::string::npos) return kModifyNoKeyBlock;
    const std::string_view keptTail = std::string_view(text).substr(endLine + kKeyBlockEndLine.size());

    BioHandle bio;
    KeyHandle key;
    const int opened =
        OpenKey(keyFile, oldPassPhrase, {kModifyNoFileObject, kModifyKeyFileNotOpened, kModifyKeyNotRead}, bio, key);
    if (opened != kModifyOk) return opened;
    bio.reset();

    std::string keyBlock;
    if (!EncipherKey(key.get(), newPassPhrase, keyBlock)) return kModifyKeyNotWritten;
    // The new file goes beside the file itself, not beside a symbolic link to it.
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(keyFile, error);
    if (error) return kModifyKeyNotWritten;
    ReplacementFile replacement;
    if (!replacement.Create(target) || !replacement.Write(keyBlock)) return kModifyKeyNotWritten;
    if (!replacement.Write(keptTail) || !replacement.Close()) return kModifyShortWrite;
    if (!replacement.PlaceAt(target)) return kModifyFileNotReplaced;
    return kModifyOk;
}

}  // namespace

int OpenKey(const char* keyFile, const char* passPhrase, const OpenKeyCodes& codes, BioHandle& bio, KeyHandle& key) {
    RegisterAlgorithms();
    bio.reset(BIO_new(BIO_s_file()));
    if (!bio) return codes.noFileObject;
    if (keyFile == nullptr || BIO_read_filename(bio.get(), keyFile) <= 0) return codes.fileNotOpened;
    key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, GivePassPhrase, const_cast<char*>(passPhrase)));
    if (!key) return codes.keyNotRead;
    return 0;
}

int SSLVerifyCertPasswd(const char* certFile, const char* passwd) {
    ErrorQueueScope errors;
    BioHandle bio;
    KeyHandle key;
    return OpenKey(certFile, passwd, {kVerifyNoFileObject, kVerifyFileNotOpened, kVerifyKeyNotRead}, bio, key);
}

int SSLModifyCertPasswd(const char* certFile, const char* oldPasswd, const char* newPasswd) {
    ErrorQueueScope errors;
    try {
        return Modify(certFile, oldPasswd, newPasswd);
    } catch (const std::bad_alloc&) {
        return kModifyNoMemory;
    }
}

int SSLEncrypt(const char* certFile, const char* passwd, const char* inData, int inLen, char** outData, int* outLen) {
    CryptOutput output(outData, outLen);
    if (inLen <= 0 || inData == nullptr || !output.Usable()) return kCryptNoInput;
    ErrorQueueScope errors;
    return Encrypt(certFile, passwd, reinterpret_cast<const unsigned char*>(inData), inLen, output);
}

int SSLDecrypt(const char* certFile, const char* passwd, const char* inData, int inLen, char** outData, int* outLen) {
    CryptOutput output(outData, outLen);
    if (inLen <= 0 || inData == nullptr || !output.Usable()) return kCryptNoInput;
    ErrorQueueScope errors;
    return Decrypt(certFile, passwd, reinterpret_cast<const unsigned char*>(inData), inLen, output);
}

void FreeMemory(void* memory) { std::free(memory); }

}  // namespace terv::cert
