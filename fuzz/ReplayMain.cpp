// Replays fuzz inputs without libFuzzer, for the builds that have none (gcc): every
// argument is a file or a folder of files, and each file goes once through the
// target's LLVMFuzzerTestOneInput. The test suite runs it over each target's seed
// corpus and regression inputs. It fails when it finds no input at all, so that a
// wrong folder cannot pass for a clean replay; a missing folder alone is skipped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional in a target, as with libFuzzer.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool ReplayFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    // An input of its own allocation and exact size, so that the sanitizers see a read
    // past its end.
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    input.shrink_to_fit();
    LLVMFuzzerTestOneInput(input.data(), input.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    std::size_t replayed = 0;
    bool readable = true;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path argument(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(argument, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(argument)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                readable = ReplayFile(file) && readable;
                ++replayed;
            }
        } else if (std::filesystem::is_regular_file(argument, error)) {
            readable = ReplayFile(argument) && readable;
            ++replayed;
        } else {
            std::printf("skipped %s (not there)\n", argv[i]);
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return replayed > 0 && readable ? 0 : 1;
}
