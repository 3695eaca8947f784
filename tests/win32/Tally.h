// The count of passed and failed checks of a Win32 test program, which prints each
// failure and closes with one "N passed, M failed" line.
#pragma once

#include <cstdio>
#include <string>

namespace terv::win32test {

class Tally {
public:
    void Expect(bool passed, const std::string& what) {
        if (passed) {
            ++passed_;
            return;
        }
        ++failed_;
        std::printf("FAIL: %s\n", what.c_str());
    }
    void Note(const std::string& text) const { std::printf("%s\n", text.c_str()); }
    int Passed() const { return passed_; }
    int Failed() const { return failed_; }
    // Prints the closing line; the program's exit code.
    int Close(const char* program) const {
        std::printf("%s: %d passed, %d failed\n", program, passed_, failed_);
        return failed_ == 0 ? 0 : 1;
    }

private:
    int passed_ = 0;
    int failed_ = 0;
};

}  // namespace terv::win32test
