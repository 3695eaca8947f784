/*
 * Runs each request to its end inside the call that brings it and keeps the answer as finished
 * messages in one queue. Open checks the files and builds the server; Take assembles a message,
 * has the handler answer or refuse it and passes the result to Queue; Next hands out from the
 * front. The answer number ties the packages of one answer together, so that Take can drop an
 * answer the client has started. No lock guards the queue, so calls on one server must not run at
 * the same time.
 */
#include "drivers/inprocess/InProcessServer.h"

#include <algorithm>

#include "server/RequestAssembler.h"
#include "transport/MessageHeader.h"

namespace terv::inprocess {
namespace {

// The largest request taken, as tervd's default.
constexpr std::size_t kMaxRequestBytes = 16 * 1024 * 1024;

}  // namespace

bool ParseOpenText(std::string_view openText, ServerFiles* files, std::string* error) {
    *files = ServerFiles{};
    while (!openText.empty()) {
        const std::size_t end = std::min(openText.find(';'), openText.size());
        const std::string_view pair = openText.substr(0, end);
        // Drops the pair and its separator; min keeps a last pair without ';' from removing more
        // than is left. For data=a;users=b the first turn removes 7 characters and the second the
        // remaining 7.
        openText.remove_prefix(std::min(end + 1, openText.size()));
        if (pair.empty()) continue;
        // Only the first '=' splits, so a value may contain others. Without one the whole pair is
        // the key and its value is empty. A repeated key overwrites the earlier value.
        const std::size_t equals = pair.find('=');
        const std::string_view key = pair.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
        if (key == "data") {
            files->dataFile = value;
        } else if (key == "users") {
            files->usersFile = value;
        } else {
            *error = "unknown key '" + std::string(key) + "' in the open text";
            return false;
        }
    }
    if (files->dataFile.empty() || files->usersFile.empty()) {
        *error = "the open text names no data file or no users file";
        return false;
    }
    return true;
}

std::unique_ptr<InProcessServer> InProcessServer::Open(const ServerFiles& files, std::string* error) {
    std::optional<server::Credentials> credentials = server::Credentials::Load(files.usersFile, error);
    if (!credentials) return nullptr;
    // The connection is discarded at once: opening it here reports an unusable data file before a
    // server exists.
    if (!server::DatabaseConnection::Open(files.dataFile, 10000, error)) return nullptr;
    server::HandlerSettings settings;
    settings.databasePath = files.dataFile;
    // A client talking to a driver sends no login: its requests come with login
    // number 0. Every request's user and enciphered password are still checked.
    settings.acceptWithoutLogin = true;
    // The constructor is private, so make_unique could not call it.
    return std::unique_ptr<InProcessServer>(new InProcessServer(std::move(settings), std::move(*credentials)));
}

InProcessServer::InProcessServer(server::HandlerSettings settings, server::Credentials credentials)
    : handler_(std::move(settings), std::move(credentials)) {}

// Stops the handler while the database member, destroyed only after this body, still exists.
InProcessServer::~InProcessServer() { handler_.Stop(); }

void InProcessServer::Take(std::span<const char> message) {
    // A close cursor or cancel names an answer the client began to read: it goes here.
    std::erase_if(answers_, [](const Package& package) { return package.begun; });
    server::RequestAssembler assembler(kMaxRequestBytes);
    server::Answer answer;
    if (assembler.AddWholeMessage(message) == server::RequestAssembler::Status::Complete) {
        answer = handler_.Handle(assembler.TakeRequest(), database_);
    } else {
        // A refusal is queued and finished like any other answer, so a message that does not
        // assemble still gets a reply.
        answer = handler_.Refuse(assembler.FirstHeader(), assembler.RefusalCode(), assembler.RefusalDetail());
    }
    Queue(answer, (assembler.FirstHeader().transactionState & server::kStateSendOnly) == 0);
    // Queue only reads the answer, so it is still whole here.
    handler_.FinishAnswer(answer, database_, true);
}

void InProcessServer::Queue(const server::Answer& answer, bool waitedFor) {
    const std::size_t count = 1 + answer.laterPackages.size();
    const unsigned long long number = ++answerCount_;
    std::vector<Package> packages;
    packages.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        const std::string& package = index == 0 ? answer.body : answer.laterPackages[index - 1];
        MessageHeader header = answer.header;
        // Every package but the last ends a batch; the client asks for the next one.
        header.chunkSequence = static_cast<int>(index);
        // Of three packages the first two carry the batch mark and the third the last flag; a lone
        // package is the last one at once.
        header.chunkFlags = index + 1 == count ? kChunkFlagLast : kChunkFlagBatchMark;
        header.bodyLength = static_cast<int>(package.size());
        std::string text(kHeaderSize, ' ');
        WriteHeader(header, text.data());
        text += package;
        // Stored after the body is appended, because it is computed over the whole message.
        StoreChecksum(text.data(), text.size());
        packages.push_back(Package{std::move(text), number});
    }
    // The block goes in as one, so its packages keep their order: a waited-for answer of two
    // packages put before a waiting X gives 0, 1, X.
    const auto position = waitedFor ? answers_.begin() : answers_.end();
    answers_.insert(position, std::make_move_iterator(packages.begin()), std::make_move_iterator(packages.end()));
}

bool InProcessServer::Next(std::string* message) {
    if (answers_.empty()) return false;
    const unsigned long long answer = answers_.front().answer;
    *message = std::move(answers_.front().message);
    answers_.pop_front();
    // Marks what is left of this answer for the next Take to drop; after its last package nothing
    // matches.
    for (Package& package : answers_)
        if (package.answer == answer) package.begun = true;
    return true;
}

}  // namespace terv::inprocess
