// Verify, change the pass phrase of, encrypt and decrypt with an RSA private key file.
#include "cert/CertFunctions.h"
#include "cert/Crypto.h"
#include "platform/os/Os.h"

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

using crypto::KeyHandle;
using crypto::KeyRead;

// The line that closes the traditional PEM block of an RSA private key.
constexpr std::string_view kKeyBlockEndLine = "-----END RSA PRIVATE KEY-----\n";
// Padding of PKCS #1 v1.5 encryption: each block carries at most k - 11 data bytes.
constexpr int kPaddingOverhead = 11;

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileClose>;

// The codes a function gives for the three ways reading the key can fail.
struct OpenKeyCodes {
    int noFileObject;
    int fileNotOpened;
    int keyNotRead;
};

// Reads the first private key of keyFile with passPhrase; 0 or one of codes.
int OpenKey(const char* keyFile, const char* passPhrase, const OpenKeyCodes& codes, KeyHandle& key) {
    switch (crypto::ReadPrivateKey(keyFile, passPhrase, key)) {
    case KeyRead::kRead: return 0;
    case KeyRead::kNoFileObject: return codes.noFileObject;
    case KeyRead::kFileNotOpened: return codes.fileNotOpened;
    case KeyRead::kNotRead: return codes.keyNotRead;
    }
    return codes.keyNotRead;
}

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

// Opens the key for Encrypt and Decrypt; gives the key size k.
int OpenRsaKey(const char* keyFile, const char* passPhrase, KeyHandle& key, int& keySize) {
    const int opened = OpenKey(keyFile, passPhrase, {kCryptNoFileObject, kCryptFileNotOpened, kCryptKeyNotRead}, key);
    if (opened != kCryptOk) return opened;
    keySize = crypto::KeySize(*key);
    if (keySize <= 0) return kCryptNoKeySize;
    return kCryptOk;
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
    if (!crypto::IsRsaKey(*key)) return kCryptNotRsaKey;

    auto* out = reinterpret_cast<unsigned char*>(block.get());
    for (std::int64_t index = 0; index < blocks; ++index) {
        const std::int64_t offset = index * blockData;
        const std::size_t length = static_cast<std::size_t>(std::min<std::int64_t>(blockData, inputLength - offset));
        if (!crypto::EncryptBlock(*key, input + offset, length, out + index * keySize)) return kCryptBlockFailed;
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
    if (!crypto::IsRsaKey(*key)) return kCryptNotRsaKey;

    auto* out = reinterpret_cast<unsigned char*>(block.get());
    std::size_t outputLength = 0;
    for (int offset = 0; offset < inputLength; offset += keySize) {
        // Each plaintext is shorter than its block, so the room left is never below k.
        std::size_t produced = static_cast<std::size_t>(inputLength) - outputLength;
        if (!crypto::DecryptBlock(*key, input + offset, out + outputLength, &produced)) return kCryptBlockFailed;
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
                file_.reset(os::CreateNewFile(candidate.string().c_str()));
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

    KeyHandle key;
    const int opened =
        OpenKey(keyFile, oldPassPhrase, {kModifyNoFileObject, kModifyKeyFileNotOpened, kModifyKeyNotRead}, key);
    if (opened != kModifyOk) return opened;

    std::string keyBlock;
    if (!crypto::EncipherKey(*key, newPassPhrase, keyBlock)) return kModifyKeyNotWritten;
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

int SSLVerifyCertPasswd(const char* certFile, const char* passwd) {
    crypto::ErrorScope errors;
    KeyHandle key;
    return OpenKey(certFile, passwd, {kVerifyNoFileObject, kVerifyFileNotOpened, kVerifyKeyNotRead}, key);
}

int SSLModifyCertPasswd(const char* certFile, const char* oldPasswd, const char* newPasswd) {
    crypto::ErrorScope errors;
    try {
        return Modify(certFile, oldPasswd, newPasswd);
    } catch (const std::bad_alloc&) {
        return kModifyNoMemory;
    }
}

int SSLEncrypt(const char* certFile, const char* passwd, const char* inData, int inLen, char** outData, int* outLen) {
    CryptOutput output(outData, outLen);
    if (inLen <= 0 || inData == nullptr || !output.Usable()) return kCryptNoInput;
    crypto::ErrorScope errors;
    return Encrypt(certFile, passwd, reinterpret_cast<const unsigned char*>(inData), inLen, output);
}

int SSLDecrypt(const char* certFile, const char* passwd, const char* inData, int inLen, char** outData, int* outLen) {
    CryptOutput output(outData, outLen);
    if (inLen <= 0 || inData == nullptr || !output.Usable()) return kCryptNoInput;
    crypto::ErrorScope errors;
    return Decrypt(certFile, passwd, reinterpret_cast<const unsigned char*>(inData), inLen, output);
}

void FreeMemory(void* memory) { std::free(memory); }

}  // namespace terv::cert
