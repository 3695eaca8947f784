// Pass phrase checks and changes, and RSA encryption and decryption, on key files made
// by the openssl command.
#include "cert/CertFunctions.h"
#include "tests/cert/PemFixture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace terv::cert::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUnprivilegedUser = 65534;

// A folder of its own for each test that changes files.
class WorkFolder {
public:
    explicit WorkFolder(const std::string& name) : path_(PemFiles::Directory() / name) {
        fs::remove_all(path_);
        fs::create_directory(path_);
        fs::permissions(path_, fs::perms(0755));
    }
    ~WorkFolder() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms(0755), ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }
    fs::path Copy(const fs::path& from, const std::string& name) const {
        const fs::path to = path_ / name;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

// Runs body in a child process and returns its result (0 to 255), or -1 when the child
// did not end normally. With asUnprivileged the child first becomes user 65534 when
// the test runs as root, so that file permissions apply to it.
int RunInChild(const std::function<int()>& body, bool asUnprivileged) {
    const pid_t child = fork();
    if (child == 0) {
        if (asUnprivileged && geteuid() == 0 && (setgid(kUnprivilegedUser) != 0 || setuid(kUnprivilegedUser) != 0))
            _exit(255);
        _exit(body() & 0xFF);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Runs Modify in a child whose files may not grow beyond maximumFileSize bytes.
int ModifyWithFileSizeLimit(const fs::path& keyFile, rlim_t maximumFileSize) {
    return RunInChild(
        [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{maximumFileSize, maximumFileSize};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 254;
            return SSLModifyCertPasswd(keyFile.c_str(), kPassPhrase, kOtherPassPhrase);
        },
        false);
}

struct KeyFileCase {
    const char* name;
    fs::path (*make)(int bits);
    int bits;
};

const KeyFileCase kKeyFiles[] = {
    {"traditional 1024", PemFiles::TraditionalKey, 1024},
    {"traditional 2048", PemFiles::TraditionalKey, 2048},
    {"PKCS #8 1024", PemFiles::Pkcs8Key, 1024},
    {"PKCS #8 2048", PemFiles::Pkcs8Key, 2048},
};

// ---- SSLVerifyCertPasswd ----

TEST(SSLVerifyCertPasswd, RightAndWrongPassPhraseOnEveryKeyForm) {
    for (const KeyFileCase& key : kKeyFiles) {
        SCOPED_TRACE(key.name);
        const fs::path file = key.make(key.bits);
        EXPECT_EQ(SSLVerifyCertPasswd(file.c_str(), kPassPhrase), kVerifyOk);
        EXPECT_EQ(SSLVerifyCertPasswd(file.c_str(), kOtherPassPhrase), kVerifyKeyNotRead);
        EXPECT_EQ(SSLVerifyCertPasswd(file.c_str(), ""), kVerifyKeyNotRead);
        EXPECT_EQ(SSLVerifyCertPasswd(file.c_str(), nullptr), kVerifyKeyNotRead);
    }
}

TEST(SSLVerifyCertPasswd, MissingFileAndFileWithoutKey) {
    const fs::path missing = PemFiles::Directory() / "no such file.pem";
    EXPECT_EQ(SSLVerifyCertPasswd(missing.c_str(), kPassPhrase), kVerifyFileNotOpened);
    EXPECT_EQ(SSLVerifyCertPasswd(PemFiles::CaCertificate().c_str(), kPassPhrase), kVerifyKeyNotRead);
}

TEST(SSLVerifyCertPasswd, KeyAfterOtherBlocksIsFound) {
    WorkFolder folder("verify_after_certificate");
    const fs::path file = folder.Path() / "certificate_then_key.pem";
    WriteFile(file, ReadFile(PemFiles::CaCertificate()) + ReadFile(PemFiles::TraditionalKey(1024)));
    EXPECT_EQ(SSLVerifyCertPasswd(file.c_str(), kPassPhrase), kVerifyOk);
    EXPECT_EQ(SSLVerifyCertPasswd(file.c_str(), kOtherPassPhrase), kVerifyKeyNotRead);
}

// ---- SSLModifyCertPasswd ----

TEST(SSLModifyCertPasswd, ChangesPassPhraseAndKeepsTailByteForByte) {
    for (int bits : {1024, 2048}) {
        SCOPED_TRACE(bits);
        WorkFolder folder("modify_" + std::to_string(bits));
        const std::string tail = ReadFile(PemFiles::CaCertificate()) + "trailing text\r\n\x01\xff";
        const fs::path file = folder.Path() / "key.pem";
        WriteFile(file, ReadFile(PemFiles::TraditionalKey(bits)) + tail);
        fs::permissions(file, fs::perms(0640));

        ASSERT_EQ(SSLModifyCertPasswd(file.c_str(), kPassPhrase, kOtherPassPhrase), kModifyOk);
        const std::string text = ReadFile(file);
        EXPECT_EQ(text.rfind("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
                             "DEK-Info: AES-256-CBC,",
                             0),
                  0u);
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        EXPECT_EQ(SSLVerifyCertPasswd(file.c_str(), kOtherPassPhrase), kVerifyOk);
        EXPECT_EQ(SSLVerifyCertPasswd(file.c_str(), kPassPhrase), kVerifyKeyNotRead);
        EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"key.pem"});

        // The key is the same key: the openssl command reads it and finds the same modulus.
        const std::string modulus =
            RunCommand("openssl rsa -noout -modulus -passin 'pass:" + std::string(kOtherPassPhrase) + "' -in '" +
                       file.string() + "'");
        EXPECT_EQ(modulus, RunCommand("openssl rsa -noout -modulus -in '" + PemFiles::PlainKey(bits).string() + "'"));

        // And back again: the file written is one the function accepts itself.
        ASSERT_EQ(SSLModifyCertPasswd(file.c_str(), kOtherPassPhrase, kPassPhrase), kModifyOk);
        EXPECT_EQ(SSLVerifyCertPasswd(file.c_str(), kPassPhrase), kVerifyOk);
        EXPECT_EQ(ReadFile(file).substr(ReadFile(file).size() - tail.size()), tail);
    }
}

TEST(SSLModifyCertPasswd, TextBeforeTheKeyBlockIsNotKept) {
    WorkFolder folder("modify_head");
    const fs::path file = folder.Path() / "key.pem";
    WriteFile(file, "Bag Attributes: head text\n" + ReadFile(PemFiles::TraditionalKey(1024)) + "tail\n");
    ASSERT_EQ(SSLModifyCertPasswd(file.c_str(), kPassPhrase, kOtherPassPhrase), kModifyOk);
    const std::string text = ReadFile(file);
    EXPECT_EQ(text.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(text.find("head text"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 5), "tail\n");
}

TEST(SSLModifyCertPasswd, ThroughSymbolicLinkChangesTheFileItPointsTo) {
    WorkFolder folder("modify_link");
    const fs::path file = folder.Copy(PemFiles::TraditionalKey(1024), "key.pem");
    const fs::path link = folder.Path() / "link.pem";
    fs::create_symlink(file, link);
    ASSERT_EQ(SSLModifyCertPasswd(link.c_str(), kPassPhrase, kOtherPassPhrase), kModifyOk);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(SSLVerifyCertPasswd(file.c_str(), kOtherPassPhrase), kVerifyOk);
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"key.pem", "link.pem"}));
}

// Failures that leave the file exactly as it was.
TEST(SSLModifyCertPasswd, RefusalsBeforeWritingLeaveTheFileUnchanged) {
    WorkFolder folder("modify_refusals");
    struct Case {
        const char* name;
        std::string content;
        const char* oldPassPhrase;
        int expected;
    };
    std::string crlfKey;
    for (char c : ReadFile(PemFiles::TraditionalKey(1024))) {
        if (c == '\n') crlfKey += '\r';
        crlfKey += c;
    }
    const Case cases[] = {
        {"wrong old pass phrase", ReadFile(PemFiles::TraditionalKey(2048)), kOtherPassPhrase, kModifyKeyNotRead},
        {"no key block", ReadFile(PemFiles::CaCertificate()), kPassPhrase, kModifyNoKeyBlock},
        {"PKCS #8 key block", ReadFile(PemFiles::Pkcs8Key(1024)), kPassPhrase, kModifyNoKeyBlock},
        {"lines ending in CR LF", crlfKey, kPassPhrase, kModifyNoKeyBlock},
        {"end line without key", "-----END RSA PRIVATE KEY-----\nrest\n", kPassPhrase, kModifyKeyNotRead},
        {"empty file", "", kPassPhrase, kModifyNoKeyBlock},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path file = folder.Path() / "key.pem";
        WriteFile(file, test.content);
        EXPECT_EQ(SSLModifyCertPasswd(file.c_str(), test.oldPassPhrase, kOtherPassPhrase), test.expected);
        EXPECT_EQ(ReadFile(file), test.content);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"key.pem"});
    }
}

TEST(SSLModifyCertPasswd, MissingFileGivesTwo) {
    const fs::path missing = PemFiles::Directory() / "missing.pem";
    EXPECT_EQ(SSLModifyCertPasswd(missing.c_str(), kPassPhrase, kOtherPassPhrase), kModifyFileNotOpened);
    EXPECT_FALSE(fs::exists(missing));
}

// A file its user may not write is refused before anything else; as root, the call runs
// in a child under an unprivileged user, for whom the permissions hold.
TEST(SSLModifyCertPasswd, ReadOnlyFileGivesTwo) {
    WorkFolder folder("modify_read_only");
    const fs::path file = folder.Copy(PemFiles::TraditionalKey(1024), "key.pem");
    fs::permissions(file, fs::perms(0444));
    const std::string before = ReadFile(file);
    EXPECT_EQ(RunInChild([&] { return SSLModifyCertPasswd(file.c_str(), kPassPhrase, kOtherPassPhrase); }, true),
              kModifyFileNotOpened);
    EXPECT_EQ(ReadFile(file), before);
}

// A file that cannot be measured or rewound: a named pipe.
TEST(SSLModifyCertPasswd, UnseekableFileGivesThree) {
    WorkFolder folder("modify_fifo");
    const fs::path pipe = folder.Path() / "pipe.pem";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(SSLModifyCertPasswd(pipe.c_str(), kPassPhrase, kOtherPassPhrase), kModifySeekFailed);
}

// No new pass phrase at all is refused before the file is touched; an empty one is a
// pass phrase like any other.
TEST(SSLModifyCertPasswd, NullNewPassPhraseIsRefusedEmptyOneWorks) {
    WorkFolder folder("modify_empty_new");
    const fs::path file = folder.Copy(PemFiles::TraditionalKey(1024), "key.pem");
    const std::string before = ReadFile(file);
    EXPECT_EQ(SSLModifyCertPasswd(file.c_str(), kPassPhrase, nullptr), kModifyKeyNotWritten);
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"key.pem"});
    EXPECT_EQ(SSLModifyCertPasswd(file.c_str(), kPassPhrase, ""), kModifyOk);
    EXPECT_EQ(SSLVerifyCertPasswd(file.c_str(), ""), kVerifyOk);
    EXPECT_EQ(SSLVerifyCertPasswd(file.c_str(), kPassPhrase), kVerifyKeyNotRead);
}

// Failures after writing began (codes 10 to 12) keep the old file whole and leave no
// half-written file behind.
TEST(SSLModifyCertPasswd, FailuresWhileWritingKeepTheOldFile) {
    WorkFolder folder("modify_write_failures");
    const std::string tail = ReadFile(PemFiles::CaCertificate());
    const std::string original = ReadFile(PemFiles::TraditionalKey(2048)) + tail;

    // The size of the rewritten key block, from one rewrite that succeeds.
    const fs::path probe = folder.Path() / "probe.pem";
    WriteFile(probe, original);
    ASSERT_EQ(SSLModifyCertPasswd(probe.c_str(), kPassPhrase, kOtherPassPhrase), kModifyOk);
    const rlim_t keyBlockSize = fs::file_size(probe) - tail.size();
    fs::remove(probe);

    const fs::path file = folder.Path() / "key.pem";
    WriteFile(file, original);
    // No room for the key block.
    EXPECT_EQ(ModifyWithFileSizeLimit(file, 100), kModifyKeyNotWritten);
    EXPECT_EQ(ReadFile(file), original);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"key.pem"});
    // Room for the key block but not for the whole tail.
    EXPECT_EQ(ModifyWithFileSizeLimit(file, keyBlockSize + tail.size() / 2), kModifyShortWrite);
    EXPECT_EQ(ReadFile(file), original);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"key.pem"});
}

TEST(SSLModifyCertPasswd, FolderWithoutRoomForTheNewFileGivesTen) {
    WorkFolder folder("modify_closed_folder");
    const fs::path file = folder.Copy(PemFiles::TraditionalKey(1024), "key.pem");
    fs::permissions(file, fs::perms(0666));
    fs::permissions(folder.Path(), fs::perms(0555));
    const std::string before = ReadFile(file);
    EXPECT_EQ(RunInChild([&] { return SSLModifyCertPasswd(file.c_str(), kPassPhrase, kOtherPassPhrase); }, true),
              kModifyKeyNotWritten);
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"key.pem"});
}

// In a sticky folder a user may create files but not replace another user's file.
TEST(SSLModifyCertPasswd, NewFileThatCannotReplaceTheOldGivesEleven) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own the file and become another user";
    WorkFolder folder("modify_sticky_folder");
    const fs::path file = folder.Copy(PemFiles::TraditionalKey(1024), "key.pem");
    fs::permissions(file, fs::perms(0666));
    fs::permissions(folder.Path(), fs::perms(01777));
    const std::string before = ReadFile(file);
    EXPECT_EQ(RunInChild([&] { return SSLModifyCertPasswd(file.c_str(), kPassPhrase, kOtherPassPhrase); }, true),
              kModifyFileNotReplaced);
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"key.pem"});
}

// ---- SSLEncrypt, SSLDecrypt, FreeMemory ----

struct Output {
    char* data = reinterpret_cast<char*>(1);
    int length = -7;
    ~Output() { FreeMemory(data == reinterpret_cast<char*>(1) ? nullptr : data); }
    std::string Bytes() const { return std::string(data, static_cast<std::size_t>(length)); }
};

std::string Pattern(int length) {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    for (int i = 0; i < length; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((i * 131 + 7) % 256);
    return bytes;
}

TEST(SSLEncrypt, RoundTripForEveryLengthAndKey) {
    for (const KeyFileCase& key : kKeyFiles) {
        const fs::path file = key.make(key.bits);
        const int keySize = key.bits / 8;
        for (int length : {1, 117, 118, 1000, 100000}) {
            SCOPED_TRACE(testing::Message() << key.name << " length " << length);
            const std::string input = Pattern(length);
            Output encrypted;
            ASSERT_EQ(SSLEncrypt(file.c_str(), kPassPhrase, input.data(), length, &encrypted.data, &encrypted.length),
                      kCryptOk);
            const int blocks = (length + keySize - 12) / (keySize - 11);
            EXPECT_EQ(encrypted.length, blocks * keySize);
            EXPECT_EQ(encrypted.data[encrypted.length], '\0');

            Output decrypted;
            ASSERT_EQ(SSLDecrypt(file.c_str(), kPassPhrase, encrypted.data, encrypted.length, &decrypted.data,
                                 &decrypted.length),
                      kCryptOk);
            EXPECT_EQ(decrypted.Bytes(), input);
            EXPECT_EQ(decrypted.data[decrypted.length], '\0');
        }
    }
}

TEST(SSLEncrypt, OutputSizesWithA1024BitKey) {
    const fs::path file = PemFiles::TraditionalKey(1024);
    for (const auto& [length, expected] : {std::pair{1, 128}, {117, 128}, {118, 256}, {234, 256}, {235, 384}}) {
        Output encrypted;
        const std::string input = Pattern(length);
        ASSERT_EQ(SSLEncrypt(file.c_str(), kPassPhrase, input.data(), length, &encrypted.data, &encrypted.length),
                  kCryptOk);
        EXPECT_EQ(encrypted.length, expected) << length;
    }
}

// Encryption is randomised padding, so the same input gives different blocks each time.
TEST(SSLEncrypt, PaddingIsRandomised) {
    const fs::path file = PemFiles::TraditionalKey(1024);
    Output first;
    Output second;
    ASSERT_EQ(SSLEncrypt(file.c_str(), kPassPhrase, "same", 4, &first.data, &first.length), kCryptOk);
    ASSERT_EQ(SSLEncrypt(file.c_str(), kPassPhrase, "same", 4, &second.data, &second.length), kCryptOk);
    EXPECT_NE(first.Bytes(), second.Bytes());
}

// Block by block, the library and the openssl command understand each other.
TEST(SSLEncrypt, InteroperatesWithOpensslPkeyutl) {
    WorkFolder folder("pkeyutl");
    for (int bits : {1024, 2048}) {
        SCOPED_TRACE(bits);
        const int keySize = bits / 8;
        const std::string input = Pattern(3 * (keySize - 11) - 5);

        Output encrypted;
        ASSERT_EQ(SSLEncrypt(PemFiles::Pkcs8Key(bits).c_str(), kPassPhrase, input.data(),
                             static_cast<int>(input.size()), &encrypted.data, &encrypted.length),
                  kCryptOk);
        ASSERT_EQ(encrypted.length, 3 * keySize);
        std::string decryptedByCommand;
        for (int block = 0; block < 3; ++block) {
            const fs::path in = folder.Path() / "in.bin";
            WriteFile(in, encrypted.Bytes().substr(static_cast<std::size_t>(block * keySize),
                                                   static_cast<std::size_t>(keySize)));
            decryptedByCommand += RunCommand("openssl pkeyutl -decrypt -pkeyopt rsa_padding_mode:pkcs1 -inkey '" +
                                             PemFiles::PlainKey(bits).string() + "' -in '" + in.string() + "'");
        }
        EXPECT_EQ(decryptedByCommand, input);

        std::string encryptedByCommand;
        for (int block = 0; block < 3; ++block) {
            const fs::path in = folder.Path() / "in.bin";
            WriteFile(in, input.substr(static_cast<std::size_t>(block * (keySize - 11)),
                                       static_cast<std::size_t>(keySize - 11)));
            encryptedByCommand +=
                RunCommand("openssl pkeyutl -encrypt -pubin -pkeyopt rsa_padding_mode:pkcs1 -inkey '" +
                           PemFiles::PublicKey(bits).string() + "' -in '" + in.string() + "'");
        }
        ASSERT_EQ(encryptedByCommand.size(), static_cast<std::size_t>(3 * keySize));
        Output decrypted;
        ASSERT_EQ(SSLDecrypt(PemFiles::TraditionalKey(bits).c_str(), kPassPhrase, encryptedByCommand.data(),
                             static_cast<int>(encryptedByCommand.size()), &decrypted.data, &decrypted.length),
                  kCryptOk);
        EXPECT_EQ(decrypted.Bytes(), input);
    }
}

using CryptFunction = int (*)(const char*, const char*, const char*, int, char**, int*);

struct CryptFailureCase {
    const char* name;
    CryptFunction function;
    fs::path (*file)();
    const char* passPhrase;
    int inputLength;
    int expected;
};

fs::path Key1024() { return PemFiles::TraditionalKey(1024); }
fs::path Key2048() { return PemFiles::Pkcs8Key(2048); }
fs::path Missing() { return PemFiles::Directory() / "missing.pem"; }
fs::path Certificate() { return PemFiles::CaCertificate(); }
fs::path EcKey() { return PemFiles::EcKey(); }
fs::path TinyKey() { return PemFiles::TinyRsaKey(); }

TEST(SSLEncrypt, FailuresLeaveNullOutput) {
    const CryptFailureCase cases[] = {
        {"encrypt nothing", SSLEncrypt, Key1024, kPassPhrase, 0, kCryptNoInput},
        {"encrypt negative length", SSLEncrypt, Key1024, kPassPhrase, -1, kCryptNoInput},
        {"decrypt nothing", SSLDecrypt, Key1024, kPassPhrase, 0, kCryptNoInput},
        {"encrypt missing file", SSLEncrypt, Missing, kPassPhrase, 10, kCryptFileNotOpened},
        {"decrypt missing file", SSLDecrypt, Missing, kPassPhrase, 128, kCryptFileNotOpened},
        {"encrypt wrong pass phrase", SSLEncrypt, Key1024, kOtherPassPhrase, 10, kCryptKeyNotRead},
        {"decrypt wrong pass phrase", SSLDecrypt, Key2048, kOtherPassPhrase, 256, kCryptKeyNotRead},
        {"encrypt without key", SSLEncrypt, Certificate, kPassPhrase, 10, kCryptKeyNotRead},
        {"decrypt 127 bytes", SSLDecrypt, Key1024, kPassPhrase, 127, kCryptLengthNotBlocks},
        {"decrypt 129 bytes", SSLDecrypt, Key1024, kPassPhrase, 129, kCryptLengthNotBlocks},
        {"decrypt 128 with 2048", SSLDecrypt, Key2048, kPassPhrase, 128, kCryptLengthNotBlocks},
        {"encrypt with EC key", SSLEncrypt, EcKey, kPassPhrase, 10, kCryptNotRsaKey},
        {"decrypt with EC key", SSLDecrypt, EcKey, kPassPhrase, 72, kCryptNotRsaKey},
        {"encrypt with 2-byte key", SSLEncrypt, TinyKey, kPassPhrase, 1, kCryptBlockFailed},
        {"decrypt with 2-byte key", SSLDecrypt, TinyKey, kPassPhrase, 2, kCryptBlockFailed},
    };
    const std::string input(1024, '\x5a');
    for (const CryptFailureCase& test : cases) {
        SCOPED_TRACE(test.name);
        Output output;
        EXPECT_EQ(test.function(test.file().c_str(), test.passPhrase, input.data(), test.inputLength, &output.data,
                                &output.length),
                  test.expected);
        EXPECT_EQ(output.data, nullptr);
        EXPECT_EQ(output.length, 0);
    }
    // A block whose plaintext is not of the encryption block type, alone and behind a
    // good block: refused whatever key this run made.
    const std::string bad = ReadFile(PemFiles::BadlyPaddedBlock(1024));
    ASSERT_EQ(bad.size(), 128u);
    Output good;
    ASSERT_EQ(SSLEncrypt(Key1024().c_str(), kPassPhrase, "0123456789", 10, &good.data, &good.length), kCryptOk);
    const std::string goodThenBad = good.Bytes() + bad;
    for (const std::string& blocks : {bad, goodThenBad}) {
        SCOPED_TRACE(blocks.size());
        Output output;
        EXPECT_EQ(SSLDecrypt(Key1024().c_str(), kPassPhrase, blocks.data(), static_cast<int>(blocks.size()),
                             &output.data, &output.length),
                  kCryptBlockFailed);
        EXPECT_EQ(output.data, nullptr);
        EXPECT_EQ(output.length, 0);
    }
}

// An output longer than an int can count is refused before any input byte is read.
TEST(SSLEncrypt, OutputBeyondIntRangeGivesNoMemory) {
    Output output;
    const char oneByte = 'x';
    EXPECT_EQ(SSLEncrypt(Key2048().c_str(), kPassPhrase, &oneByte, INT_MAX, &output.data, &output.length),
              kCryptNoMemory);
    EXPECT_EQ(output.data, nullptr);
    EXPECT_EQ(output.length, 0);
}

TEST(SSLDecrypt, TamperedBlockAmongGoodOnesFails) {
    // A flipped bit turns the second block into a random number whose PKCS #1 v1.5
    // padding is invalid, except with a chance of about one in 65,536: the padding cannot
    // show every change. So the tampering is tried on up to three fresh encryptions (each
    // with new random padding); a tampered text never decrypts to the original bytes.
    const std::string input = Pattern(300);
    bool refused = false;
    for (int attempt = 0; attempt < 3 && !refused; ++attempt) {
        Output encrypted;
        ASSERT_EQ(SSLEncrypt(Key1024().c_str(), kPassPhrase, input.data(), 300, &encrypted.data, &encrypted.length),
                  kCryptOk);
        std::string tampered = encrypted.Bytes();
        tampered[128 + 5] = static_cast<char>(tampered[128 + 5] ^ 0x40);
        Output decrypted;
        const int result = SSLDecrypt(Key1024().c_str(), kPassPhrase, tampered.data(),
                                      static_cast<int>(tampered.size()), &decrypted.data, &decrypted.length);
        if (result == kCryptOk) {
            EXPECT_NE(decrypted.Bytes(), input);
            continue;
        }
        refused = true;
        EXPECT_EQ(result, kCryptBlockFailed);
        EXPECT_EQ(decrypted.data, nullptr);
        EXPECT_EQ(decrypted.length, 0);
    }
    EXPECT_TRUE(refused);
}

// A key file whose modulus, exponents, primes or CRT parts do not belong together: the key is
// refused, or what is encrypted with it decrypts to the same bytes; never a plaintext
// that differs, nor a failure to decrypt what it encrypted.
TEST(SSLDecrypt, KeyWithMismatchedPartsIsRefusedOrStillRight) {
    const std::string input = Pattern(300);
    for (const int integer : {1, 3, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE(testing::Message() << "integer " << integer);
        const fs::path file = PemFiles::MismatchedRsaKey(integer);
        Output encrypted;
        const int encryptResult =
            SSLEncrypt(file.c_str(), kPassPhrase, input.data(), 300, &encrypted.data, &encrypted.length);
        if (encryptResult == kCryptKeyNotRead) {
            EXPECT_EQ(SSLVerifyCertPasswd(file.c_str(), kPassPhrase), kVerifyKeyNotRead);
            continue;
        }
        ASSERT_EQ(encryptResult, kCryptOk);
        for (int attempt = 0; attempt < 4; ++attempt) {
            Output decrypted;
            ASSERT_EQ(SSLDecrypt(file.c_str(), kPassPhrase, encrypted.data, encrypted.length, &decrypted.data,
                                 &decrypted.length),
                      kCryptOk);
            EXPECT_EQ(decrypted.Bytes(), input);
        }
    }
}

TEST(SSLEncrypt, NullPointersAreRefused) {
    Output output;
    EXPECT_EQ(SSLEncrypt(Key1024().c_str(), kPassPhrase, nullptr, 5, &output.data, &output.length), kCryptNoInput);
    EXPECT_EQ(output.data, nullptr);
    EXPECT_EQ(output.length, 0);
    EXPECT_EQ(SSLEncrypt(Key1024().c_str(), kPassPhrase, "abc", 3, nullptr, &output.length), kCryptNoInput);
    EXPECT_EQ(SSLDecrypt(Key1024().c_str(), kPassPhrase, "abc", 3, &output.data, nullptr), kCryptNoInput);
    EXPECT_EQ(output.data, nullptr);
}

}  // namespace
}  // namespace terv::cert::test
