/*
 * Holds one client library handle and turns its request buffer into plain strings for tests. The
 * constructor obtains the handle and the readers pass it on to the library. A reader reports a
 * non-zero result as text such as "<4>", so a failed read shows up in the comparison that uses it.
 */
#include "tests/support/LibraryHandle.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace terv::test {
namespace {

std::string Failed(int result) { return "<" + std::to_string(result) + ">"; }

}  // namespace

Handle::Handle() {
    if (TERVCLI_Init(&handle_) != 0) throw std::runtime_error("TERVCLI_Init failed");
}

Handle::~Handle() { EXPECT_EQ(TERVCLI_Exit(handle_), 0); }

std::string Handle::Value(const char* key) const {
    std::vector<char> out(1 << 20);
    // The buffer starts zeroed and its last byte is not offered, so the text stays terminated when
    // the call fills the rest.
    const int result = TERVCLI_GetValue(handle_, key, out.data(), static_cast<int>(out.size()) - 1);
    return result == 0 ? std::string(out.data()) : Failed(result);
}

std::string Handle::Body() const {
    int length = 0;
    const int measured = TERVCLI_GetCommLen(handle_, &length);
    if (measured != 0) return Failed(measured);
    std::vector<char> out(static_cast<std::size_t>(length) + 1);
    // An empty body (length 0) still offers 1 byte, and the buffer then holds exactly that one.
    const int result = TERVCLI_GetValue(handle_, "", out.data(), length > 0 ? length : 1);
    return result == 0 ? std::string(out.data()) : Failed(result);
}

std::string Handle::SystemParam(int code) const {
    char out[64] = {};
    const int result = TERVCLI_GetSystemParam(handle_, code, out, 40);
    return result == 0 ? std::string(out) : Failed(result);
}

void Handle::Trace(std::string directory, bool on) const {
    TERVCLI_SetOptions(handle_, TERVCLI_OPT_TRACE_DIRECTORY, directory.data(), static_cast<int>(directory.size() + 1));
    int value = on ? 1 : 0;
    TERVCLI_SetOption(handle_, TERVCLI_OPT_TRACE, &value);
}

}  // namespace terv::test
