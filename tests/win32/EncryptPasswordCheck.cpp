// tervcrypt.dll's EncryptPassword against the texts the openssl command computed on
// the build machine for the same users and passwords (expected.txt lines
// "encrypt USER PASSWORD SIZE TEXT").
#include "Harness.h"
#include "platform/tervcrypt/tervcrypt.h"

namespace terv::win32test {

void CheckEncryptPassword(Harness& harness) {
    HMODULE library = LoadLibraryA("tervcrypt.dll");
    harness.Expect(library != nullptr, "LoadLibraryA(\"tervcrypt.dll\")");
    if (library == nullptr) return;
    const auto encrypt = reinterpret_cast<decltype(&EncryptPassword)>(
        reinterpret_cast<void*>(GetProcAddress(library, "EncryptPassword")));
    harness.Expect(encrypt != nullptr, "GetProcAddress(\"EncryptPassword\")");
    const auto cases = harness.ExpectedLines("encrypt");
    harness.Expect(!cases.empty(), "expected.txt holds EncryptPassword cases");
    for (const auto& words : cases) {
        if (encrypt == nullptr || words.size() != 4) continue;
        const int size = std::stoi(words[2]);
        std::string out(static_cast<std::size_t>(size) + 1, '#');
        const int result = encrypt(words[0].c_str(), words[1].c_str(), out.data(), size);
        harness.Expect(
            result == TERVCRYPT_OK && std::string(out.c_str()) == words[3],
            "EncryptPassword(" + words[0] + ", size " + words[2] + ") gives " + words[3] + ", got " + out.c_str());
    }
    char out[8];
    if (encrypt != nullptr)
        harness.Expect(encrypt(nullptr, "p", out, 4) == TERVCRYPT_INVALID_ARGUMENT, "a null user is refused");
    FreeLibrary(library);
}

}  // namespace terv::win32test
