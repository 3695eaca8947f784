#include "Harness.h"

#include <fstream>
#include <sstream>

namespace terv::win32test {

namespace {

std::vector<std::string> Words(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

}  // namespace

bool Harness::Load() {
    library_ = LoadLibraryA("TERVCli.dll");
    Expect(library_ != nullptr, "LoadLibraryA(\"TERVCli.dll\")");
    if (library_ == nullptr) return false;

    // "    EXPORT = FUNCTION@BYTES" lines of the module-definition table.
    std::ifstream definitions("TERVCli.def");
    for (std::string line; std::getline(definitions, line);) {
        if (line.rfind("    ", 0) != 0) continue;
        const std::vector<std::string> words = Words(line);
        const std::size_t at = words.size() == 3 ? words[2].rfind('@') : std::string::npos;
        if (at == std::string::npos) continue;
        table_.push_back({words[0], std::stoi(words[2].substr(at + 1))});
    }
    Expect(table_.size() == 84, "TERVCli.def lists 84 exports (" + std::to_string(table_.size()) + ")");

    std::ifstream notBuilt("not_built.txt");
    for (std::string line; std::getline(notBuilt, line);)
        if (!line.empty()) notBuilt_.push_back(line);

    std::ifstream expected("expected.txt");
    for (std::string line; std::getline(expected, line);) {
        std::vector<std::string> words = Words(line);
        if (!words.empty()) expected_.push_back(std::move(words));
    }
    return !table_.empty();
}

Harness::~Harness() {
    if (library_ != nullptr) FreeLibrary(library_);
}

bool Harness::NotBuiltYet(const std::string& exportName) const {
    for (const std::string& name : notBuilt_)
        if (name == exportName) return true;
    return false;
}

void Harness::ResolveAll() {
    int resolved = 0;
    std::string pending;
    for (const ExportEntry& entry : table_) {
        const FARPROC address = GetProcAddress(library_, entry.name.c_str());
        if (address != nullptr) {
            exports_[entry.name] = address;
            ++resolved;
            Expect(!NotBuiltYet(entry.name), entry.name + " is exported but listed as not built yet");
        } else if (NotBuiltYet(entry.name)) {
            pending += " " + entry.name;
        } else {
            Expect(false, "GetProcAddress(\"" + entry.name + "\")");
        }
    }
    Note("resolved " + std::to_string(resolved) + " exports by name; not built yet:" + pending);
}

FARPROC Harness::Find(const std::string& exportName) const {
    const auto found = exports_.find(exportName);
    return found == exports_.end() ? nullptr : found->second;
}

std::string Harness::Expected(const std::string& key) const {
    for (const std::vector<std::string>& words : expected_)
        if (words.size() >= 2 && words[0] == key) return words[1];
    return {};
}

std::vector<std::vector<std::string>> Harness::ExpectedLines(const std::string& key) const {
    std::vector<std::vector<std::string>> lines;
    for (const std::vector<std::string>& words : expected_)
        if (words[0] == key) lines.emplace_back(words.begin() + 1, words.end());
    return lines;
}

TERVCLI_HANDLE Harness::NewHandle() {
    const auto init = Get<decltype(&TERVCLI_Init)>("TERVCLI_Init");
    if (MissingExports()) return nullptr;
    TERVCLI_HANDLE handle = nullptr;
    Expect(init != nullptr && init(&handle) == 0 && handle != nullptr, "TERVCLI_Init gives a handle");
    return handle;
}

std::string Harness::Body(TERVCLI_HANDLE handle) {
    const auto getCommLen = Get<decltype(&TERVCLI_GetCommLen)>("TERVCLI_GetCommLen");
    const auto getValue = Get<decltype(&TERVCLI_GetValue)>("TERVCLI_GetValue");
    if (MissingExports()) return {};
    int length = 0;
    Expect(getCommLen(handle, &length) == 0, "GetCommLen gives 0");
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    Expect(getValue(handle, "", text.data(), length > 0 ? length : 1) == 0, "GetValue of the whole body");
    return text.data();
}

std::string Harness::CommArea(TERVCLI_HANDLE handle) {
    const auto getCommArea = Get<decltype(&TERVCLI_GetCommArea)>("_TERVCLI_GetCommArea@8");
    if (MissingExports()) return {};
    char* pointer = nullptr;
    const int result = getCommArea(handle, &pointer);
    if (result != 0 || pointer == nullptr) return "<" + std::to_string(result) + ">";
    return pointer;
}

void Harness::CloseHandle(TERVCLI_HANDLE handle) {
    const auto exit = Get<decltype(&TERVCLI_Exit)>("TERVCLI_Exit");
    if (exit != nullptr && handle != nullptr) Expect(exit(handle) == 0, "TERVCLI_Exit gives 0");
}

}  // namespace terv::win32test

namespace terv::win32test {

void CheckExportsResolve(Harness& harness) { harness.ResolveAll(); }

}  // namespace terv::win32test
