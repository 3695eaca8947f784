// A fresh folder under the system's temporary directory (TMPDIR when set) for one
// test, fixture or process, removed with everything in it when the object goes; files
// are named and written in it by name. Header-only, so that any test program can use
// it without linking the rest of the test support (which builds tervd).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace terv::test {

class TemporaryFolder {
public:
    // Throws std::runtime_error when no folder can be made, so that the test fails
    // there and not later in a confusing place. `mode` widens the owner-only access
    // for tests whose children run under another user.
    explicit TemporaryFolder(const std::string& prefix = "terv-test",
                             std::filesystem::perms mode = std::filesystem::perms::owner_all) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder " + pattern);
        path_ = pattern;
        if (mode != std::filesystem::perms::owner_all) std::filesystem::permissions(path_, mode);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& Path() const { return path_; }
    // The path of `name` inside the folder (it may name sub-folders).
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    // Writes `bytes` exactly (binary) into the file `name`; returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string file = File(name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return file;
    }

private:
    std::filesystem::path path_;
};

// Makes a directory the current one for the life of the object.
class CurrentDirectoryScope {
public:
    explicit CurrentDirectoryScope(const std::filesystem::path& path) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    CurrentDirectoryScope(const CurrentDirectoryScope&) = delete;
    CurrentDirectoryScope& operator=(const CurrentDirectoryScope&) = delete;
    ~CurrentDirectoryScope() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }

private:
    std::filesystem::path previous_;
};

}  // namespace terv::test
