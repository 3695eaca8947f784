/*
 * Keeps open transactions in a map from id to an owned entry, under one mutex. Add registers an
 * entry; each request then takes it with Acquire, which sets busy, and ends with Release or
 * Remove. The rollback methods share RollbackWhere, which passes over busy entries, so a
 * connection is not rolled back here while a request is using it. Entries are held by pointer, so
 * the one Acquire hands out stays valid while other ids come and go.
 */
#include "server/Transactions.h"

#include <cstdio>
#include <random>
#include <vector>

namespace terv::server {

Transactions::Transactions(int serverNumber) : serverNumber_(serverNumber) {
    // Six random letters per run: ids of a restarted server are not those of the run before.
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    // The array has 36 characters and an ending zero, so sizeof is 37 and the last index drawn is
    // 35.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
    for (int i = 0; i < 6; ++i) runMark_ += kLetters[pick(device)];
}

bool Transactions::NamesTransaction(std::string_view id) { return !id.empty() && id.front() == 'T'; }

std::string Transactions::NewId() {
    // "T" server number "-" run mark "-" counter: at most 1 + 5 + 1 + 6 + 1 + 12 = 26.
    char id[kTransactionIdWidth + 1];
    // The remainders keep the id within its field. Server 7 with run mark K3ZQ9A gives T7-K3ZQ9A-1
    // first. Runs with mutex_ held by Add, which guards counter_.
    std::snprintf(id, sizeof id, "T%d-%s-%llu", serverNumber_ % 100000, runMark_.c_str(),
                  static_cast<unsigned long long>(++counter_ % 1000000000000ULL));
    return id;
}

std::string Transactions::Add(std::int64_t loginNumber, const std::string& user,
                              std::unique_ptr<DatabaseConnection> connection, WriteTurn::Hold writeTurn,
                              Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto transaction = std::make_unique<Transaction>();
    transaction->id = NewId();
    transaction->loginNumber = loginNumber;
    transaction->user = user;
    transaction->connection = std::move(connection);
    transaction->writeTurn.emplace(std::move(writeTurn));
    transaction->lastUsed = now;
    const std::string id = transaction->id;
    open_.emplace(id, std::move(transaction));
    return id;
}

Transactions::AcquireResult Transactions::Acquire(const std::string& id, std::int64_t loginNumber,
                                                  const std::string& user, Transaction** transaction) {
    std::lock_guard lock(mutex_);
    const auto found = open_.find(id);
    // Another login's id gets the same answer as an id that does not exist, and *transaction is
    // left as it was.
    if (found == open_.end() || found->second->loginNumber != loginNumber || found->second->user != user)
        return AcquireResult::Unknown;
    if (found->second->busy) return AcquireResult::Busy;
    found->second->busy = true;
    *transaction = found->second.get();
    return AcquireResult::Acquired;
}

void Transactions::Release(Transaction* transaction, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // Idle time counts from the end of the request, not its start.
    transaction->lastUsed = now;
    transaction->busy = false;
}

std::unique_ptr<Transactions::Transaction> Transactions::Remove(Transaction* transaction) {
    std::lock_guard lock(mutex_);
    // The transaction has to be acquired: its busy flag keeps RollbackWhere from taking it out
    // first, so the id is still in the map here.
    const auto found = open_.find(transaction->id);
    std::unique_ptr<Transaction> ended = std::move(found->second);
    open_.erase(found);
    return ended;
}

namespace {

template <typename Predicate>
std::size_t RollbackWhere(std::mutex& mutex, std::map<std::string, std::unique_ptr<Transactions::Transaction>>& open,
                          Predicate predicate) {
    // Taken out under the lock, rolled back outside it: a rollback may wait on the disk.
    // Each gives its write turn back once rolled back.
    std::vector<std::unique_ptr<Transactions::Transaction>> ended;
    {
        std::lock_guard lock(mutex);
        for (auto it = open.begin(); it != open.end();) {
            if (!it->second->busy && predicate(*it->second)) {
                ended.push_back(std::move(it->second));
                // erase gives the next position, so the walk goes on without touching the erased
                // one.
                it = open.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& transaction : ended) transaction->connection->Rollback();
    return ended.size();
}

}  // namespace

std::size_t Transactions::RollbackIdle(Clock::time_point now, Clock::duration idle) {
    return RollbackWhere(mutex_, open_, [&](const Transaction& t) { return now - t.lastUsed > idle; });
}

std::size_t Transactions::RollbackLogin(std::int64_t loginNumber, const std::string& user) {
    return RollbackWhere(mutex_, open_,
                         [&](const Transaction& t) { return t.loginNumber == loginNumber && t.user == user; });
}

std::vector<std::pair<std::int64_t, std::string>> Transactions::Owners() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::int64_t, std::string>> owners;
    // A login with several open transactions appears once for each.
    for (const auto& [id, transaction] : open_) owners.emplace_back(transaction->loginNumber, transaction->user);
    return owners;
}

std::size_t Transactions::RollbackAll() {
    // Busy entries stay even here, so a request still running keeps its transaction.
    return RollbackWhere(mutex_, open_, [](const Transaction&) { return true; });
}

std::size_t Transactions::Count() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

}  // namespace terv::server
