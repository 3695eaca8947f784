// The test driver library loaded by a test itself, for the record of what the driver
// saw: holding it loaded keeps the record alive across the transport's unloads. Used
// by the tests that drive the test driver; it only loads, looks up and unloads.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "drivers/testdriver/TestDriver.h"

namespace terv::test {

class TestDriverLibrary {
public:
    // Throws std::runtime_error when the library or its record function is missing.
    explicit TestDriverLibrary(const char* path) : library_(dlopen(path, RTLD_NOW)) {
        if (library_ == nullptr) throw std::runtime_error(std::string("cannot load the test driver: ") + dlerror());
        const auto record =
            reinterpret_cast<TestDriverObservations* (*)()>(dlsym(library_, "TestDriverObservationsRecord"));
        if (record == nullptr) {
            dlclose(library_);
            throw std::runtime_error("the test driver has no record");
        }
        observations_ = record();
    }
    ~TestDriverLibrary() { dlclose(library_); }
    TestDriverLibrary(const TestDriverLibrary&) = delete;
    TestDriverLibrary& operator=(const TestDriverLibrary&) = delete;

    // Reset by every call of one of the driver's factories.
    TestDriverObservations* Observations() const { return observations_; }

private:
    void* library_;
    TestDriverObservations* observations_ = nullptr;
};

}  // namespace terv::test
