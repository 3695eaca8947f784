// The trace log of a whole session holds no credential: neither the password nor its
// enciphered text, which tervd accepts in place of the password (in every request
// header, and in full in the subscriber address of a subscription). The session runs
// against the real tervd with the trace switched on from before the connect.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/tervcrypt/tervcrypt.h"
#include "tests/e2e/SessionFixture.h"
#include "transport/MessageHeader.h"

namespace terv::e2e {
namespace {

constexpr const char* kUser = "tracer";
constexpr const char* kPassword = "Tr4ce-pass-w0rd";

std::string Enciphered(int size) {
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    EncryptPassword(kUser, kPassword, text.data(), size);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Every trace file of the folder, joined.
std::string TraceText(const std::filesystem::path& folder) {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
}

MessageControl ZeroedRecord() {
    MessageControl control;
    std::memset(&control, 0, sizeof control);
    return control;
}

TEST(TraceSecrets, ASessionTracedFromItsConnectHoldsNeitherThePasswordNorItsEncipheredText) {
    Session session(Backend::Sqlite);
    session.WriteConfiguration({session.GoodServer()});
    test::TervdOptions options = session.ServerOptions({"--quiet"});
    options.users = {{kUser, kPassword}};
    std::string error;
    ASSERT_TRUE(session.StartServerWith(options, &error)) << error;
    const std::string folder = session.Folder() + "/trace";
    {
        Handle handle;
        handle.Trace(folder);
        ASSERT_EQ(TERVCLI_ConnectServer(handle.get(), "BANK", kUser, kPassword), 0);
        TERVCLI_BeginWrite(handle.get());
        TERVCLI_SetValue(handle.get(), "note", "traced");
        ASSERT_EQ(TERVCLI_CallProgramAndCommit(handle.get(), "echo"), 0);
        MessageControl subscription = ZeroedRecord();
        ASSERT_EQ(TERVCLI_Subscribe(handle.get(), &subscription, "rates", ""), 0) << handle.Body();
        ASSERT_EQ(TERVCLI_Unsubscribe(handle.get(), &subscription), 0);
        ASSERT_EQ(TERVCLI_DisConnect(handle.get()), 0);
    }
    const std::string trace = TraceText(folder);
    // The session is there: its requests, with the user, and the echoed value.
    EXPECT_NE(trace.find("send:"), std::string::npos);
    EXPECT_NE(trace.find("note=traced"), std::string::npos);
    EXPECT_NE(trace.find(kUser), std::string::npos);
    EXPECT_NE(trace.find("rates"), std::string::npos);
    // The header's password field is shown as stars.
    const std::vector<std::string> passwords = test::SentHeaderFields(folder, {header_field::kPassword});
    ASSERT_GE(passwords.size(), 4u);
    for (const std::string& field : passwords) EXPECT_EQ(field, std::string(header_field::kPassword.width, '*'));
    EXPECT_EQ(trace.find(kPassword), std::string::npos);
    const std::string header = Enciphered(static_cast<int>(header_field::kPassword.width));
    ASSERT_EQ(header.size(), header_field::kPassword.width);
    EXPECT_EQ(trace.find(header), std::string::npos) << "the header's enciphered password";
    // Any long piece of the subscriber address's enciphered text would be as good as it.
    const std::string address = Enciphered(42);
    for (std::size_t at = 0; at + 8 <= address.size(); ++at)
        EXPECT_EQ(trace.find(address.substr(at, 8)), std::string::npos) << "the address's text from " << at;
}

}  // namespace
}  // namespace terv::e2e
