/*
 * Prepares a folder, a broker and a server for one session. The constructor copies the ini files
 * and fills options_; over Redis it first starts redis-server, whose port goes into both.
 * StartServer then launches tervd from those options.
 */
#include "tests/support/ExampleSession.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace terv::test {

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The key matches only at the start of a line, and $1 puts the newline before it back: with 6400
// for QMgrPort, the line QMgrPort=1 becomes QMgrPort=6400. A text without the key comes back
// unchanged.
std::string WithIniValue(const std::string& text, const std::string& key, const std::string& value) {
    return std::regex_replace(text, std::regex("(^|\n)" + key + "=[^\n]*"), "$1" + key + "=" + value);
}

ExampleSession::ExampleSession(bool overRedis, std::vector<std::pair<std::string, std::string>> users,
                               const std::string& examplesFolder) {
    for (const char* name : {"TERVCli.ini", "vmsgapi.ini"})
        std::filesystem::copy_file(examplesFolder + "/" + name, folder_.File(name));
    options_.requestQueue = "BANK.REQ";
    options_.users = std::move(users);
    if (!overRedis) {
        options_.broker = "file:" + folder_.File("queues.db");
        // redis_ stays null here, which is how OverRedis tells the two brokers apart.
        return;
    }
    redis_ = std::make_unique<vmsg::test::RedisServer>();
    if (!redis_->Start()) throw std::runtime_error("redis-server did not start");
    std::string ini = WithIniValue(ReadText(folder_.File("vmsgapi.ini")), "QMgrIp", "127.0.0.1");
    folder_.Write("vmsgapi.ini", WithIniValue(ini, "QMgrPort", std::to_string(redis_->port())));
    options_.broker = "127.0.0.1";
    options_.brokerPort = redis_->port();
}

bool ExampleSession::StartServer(std::string* error) {
    server_ = std::make_unique<TervdProcess>(options_);
    return server_->Start(error);
}

}  // namespace terv::test
