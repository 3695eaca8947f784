// The tervd of an end-to-end benchmark and the handles that talk to it: a session over
// Redis with a started server, and a handle connected to it as the test login. Used by
// the benchmark programs of this folder; a failure throws, ending the program.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "TERVCli.h"
#include "tests/e2e/SessionFixture.h"

namespace terv::bench {

inline std::unique_ptr<e2e::Session> StartedRedisSession() {
    auto session = std::make_unique<e2e::Session>(e2e::Backend::Redis);
    session->WriteConfiguration({session->GoodServer()});
    std::string error;
    if (!session->StartServer(&error, {"--quiet"})) throw std::runtime_error(error);
    return session;
}

inline TERVCLI_HANDLE ConnectedHandle() {
    TERVCLI_HANDLE handle = nullptr;
    TERVCLI_Init(&handle);
    if (TERVCLI_ConnectServer(handle, "BANK", "tester", "secret") != 0) throw std::runtime_error("connect failed");
    return handle;
}

}  // namespace terv::bench
