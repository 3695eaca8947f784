/*
 * Serves one publish/subscribe request, picked by the "function" parameter, with SQL statements on
 * the subscription and publisher tables. RunSystem reads the clock and a SystemProgram object
 * carries that one time through the whole request, so expiry is judged alike in each statement.
 * Publishing depends on an earlier registration: its message id, user and topic must match a live
 * publisher row. The topic's live subscriptions are then filtered one by one, and the resulting
 * publications are handed back in the result. Bad input becomes a refusal, a failed statement a
 * database failure.
 */
#include "server/PubSub.h"

#include <charconv>
#include <climits>
#include <ctime>
#include <optional>
#include <string>

#include "server/AnswerBody.h"
#include "server/ServerCodes.h"

namespace terv::server {
namespace {

// The two tables number their rows independently, so the prefix tells the ids apart: row 7 is "S7"
// as a subscription and "P7" as a publisher.
constexpr char kSubscriptionPrefix = 'S';
constexpr char kPublisherPrefix = 'P';
// Appended to a statement that already has a WHERE. The number 9 stays clear of the statement's
// own parameters, and each user of this text must also bind 9 to the current time. An entry whose
// expiry equals now is already dead, which matches what RemoveExpired deletes.
constexpr const char* kLive = " AND (expires = 0 OR expires > ?9)";
// Room for the pairs of a publication besides its escaped message.
constexpr std::size_t kPublicationOverhead = 1024;

std::string IdText(char prefix, long long number) { return prefix + std::to_string(number); }

// The row number of an id text of that prefix; none for any other text.
std::optional<long long> RowOf(std::string_view id, char prefix) {
    if (id.size() < 2 || id.front() != prefix) return std::nullopt;
    long long number = 0;
    const auto [end, error] = std::from_chars(id.data() + 1, id.data() + id.size(), number);
    // The whole rest must be a positive number that fits: "S12" gives 12, while "S12x" stops
    // early, "S-3" is not positive and an overflowing number sets the error.
    if (error != std::errc() || end != id.data() + id.size() || number <= 0) return std::nullopt;
    return number;
}

AnswerBody Opening(ServerCode code, std::string_view id, std::string_view detail = {}) {
    std::string message = ServerCodeText(code);
    if (!detail.empty()) message += std::string(": ") + std::string(detail);
    AnswerBody body;
    body.Add("_ERRNO", ToInt(code));
    // Success carries an empty message text; a detail shows up only with other codes.
    body.Add("_ERRMSG", code == ServerCode::Ok ? std::string() : message);
    body.Add("id", id);
    return body;
}

// A refusal: the code in "_ERRNO" only, so that the caller's record updates happen.
ProgramResult Refusal(ServerCode code, std::string_view id, std::string_view detail = {}) {
    return {0, Opening(code, id, detail).TakeText(), {}};
}

// Unlike Refusal, this puts the code into the return code as well, which is what the request
// handler goes by when it commits or rolls back.
ProgramResult DatabaseFailure(DatabaseConnection& database, std::string_view id) {
    return {ToInt(ServerCode::DatabaseFailure),
            Opening(ServerCode::DatabaseFailure, id, database.LastError()).TakeText(),
            {}};
}

// "expiry", "flags" and "priority": signed 32-bit decimals, 0 when absent.
std::optional<long long> Integer32(const RequestParameters& parameters, std::string_view key) {
    if (!parameters.Get(key)) return 0;
    return parameters.GetInteger(key, INT_MIN, INT_MAX);
}

// An expiry of S seconds ends the entry S seconds from now; 0 or less: never.
long long ExpiresAt(long long expirySeconds, std::int64_t now) { return expirySeconds > 0 ? now + expirySeconds : 0; }

class SystemProgram {
public:
    // The database pointer is dereferenced here, before Run checks anything, so the context must
    // hold a connection. The object keeps references and must not outlive the context.
    SystemProgram(ProgramContext& context, std::int64_t now)
        : context_(context), parameters_(context.parameters), database_(*context.database), now_(now) {}

    ProgramResult Run() {
        const std::string function = parameters_.Get("function").value_or("");
        // Checked before the function name, so even an unknown function gets this refusal inside a
        // transaction. Deliveries wait for the commit, and commitAfterAnswer is defined only for
        // work outside a transaction.
        if (context_.insideTransaction) return Refusal(ServerCode::OutsideTransactionsOnly, "");
        if (function == "subscribe") return Subscribe();
        if (function == "unsubscribe")
            return Remove("subscription", kSubscriptionPrefix, ServerCode::NoSuchSubscription);
        if (function == "registerpublisher") return RegisterPublisher();
        if (function == "deregisterpublisher")
            return Remove("publisher", kPublisherPrefix, ServerCode::NoSuchPublisher);
        if (function == "publish") return Publish();
        return Refusal(ServerCode::UnknownFunction, "", function);
    }

private:
    // The address is this user's, with the enciphered password of the users file.
    bool AddressAccepted(const std::optional<pubsub::SubscriberAddress>& address, std::string_view user) const {
        // The user comparison keeps a user from subscribing with another user's address. A context
        // without credentials accepts no address.
        return address && address->userName == user && context_.credentials != nullptr &&
               context_.credentials->CheckAddressText(address->userName, address->enciphered);
    }

    // Runs before each insert. Between inserts dead rows may remain in the tables, so Remove and
    // Publish exclude them through kLive instead of relying on this cleanup.
    bool RemoveExpired() {
        std::optional<Statement> subscriptions =
            database_.Prepare("DELETE FROM subscription WHERE expires <> 0 AND expires <= ?1");
        std::optional<Statement> publishers =
            database_.Prepare("DELETE FROM publisher WHERE expires <> 0 AND expires <= ?1");
        return subscriptions && publishers && subscriptions->Bind(1, now_) && publishers->Bind(1, now_) &&
               subscriptions->Next() == Statement::Step::Done && publishers->Next() == Statement::Step::Done;
    }

    // What a subscription and a registration both hold besides their own fields.
    struct EntryFields {
        std::string topic;
        long long flags = 0;
        // A point in time, not the requested duration: with now at 1000, an expiry of 60 is stored
        // as 1060, and 0 or -5 as 0.
        long long expires = 0;
    };
    // None when the topic is empty or expiry or flags are not numbers.
    std::optional<EntryFields> ReadEntryFields() const {
        EntryFields fields;
        fields.topic = parameters_.Get("topic").value_or("");
        const auto expiry = Integer32(parameters_, "expiry");
        const auto flags = Integer32(parameters_, "flags");
        // The tests on expiry and flags ask whether a number was read, not whether it is zero; 0
        // is valid for both.
        if (fields.topic.empty() || !expiry || !flags) return std::nullopt;
        fields.flags = *flags;
        fields.expires = ExpiresAt(*expiry, now_);
        return fields;
    }

    static ProgramResult EntryRefusal() {
        return Refusal(ServerCode::BadParameter, "", "topic, and expiry and flags as numbers");
    }

    // Publications travel under the message id of the subscribe request, and a
    // publisher is found by that of its registration: a request that came without a
    // message queue (through a driver) has none.
    static ProgramResult NoMessageIdRefusal() {
        return Refusal(ServerCode::BadParameter, "",
                       "the request has no message id (publish/subscribe needs a message queue)");
    }

    // Parameters and address are checked before the database is touched. Nothing looks for an
    // equal subscription: subscribing twice makes two rows with their own ids, and a matching
    // publication goes to both.
    ProgramResult Subscribe() {
        if (context_.messageId.empty()) return NoMessageIdRefusal();
        const std::optional<EntryFields> fields = ReadEntryFields();
        if (!fields) return EntryRefusal();
        const std::string addressText = parameters_.Get("initstring").value_or("");
        if (!AddressAccepted(pubsub::ParseSubscriberAddress(addressText), context_.userName))
            return Refusal(ServerCode::SubscriberAddressRefused, "");
        if (!RemoveExpired()) return DatabaseFailure(database_, "");
        // RETURNING hands back the new id as a result row, so success shows as Step::Row, not
        // Step::Done. The address is stored as the text received, because Publish parses and
        // checks it again.
        std::optional<Statement> insert = database_.Prepare(
            "INSERT INTO subscription (user, topic, filter, message_id, address, flags, expires)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id");
        if (!insert || !insert->Bind(1, context_.userName) || !insert->Bind(2, fields->topic) ||
            !insert->Bind(3, parameters_.Get("filter").value_or("")) || !insert->Bind(4, context_.messageId) ||
            !insert->Bind(5, addressText) || !insert->Bind(6, fields->flags) || !insert->Bind(7, fields->expires) ||
            insert->Next() != Statement::Step::Row)
            return DatabaseFailure(database_, "");
        AnswerBody body = Opening(ServerCode::Ok, IdText(kSubscriptionPrefix, insert->ColumnInteger(1)));
        body.Add("topic", fields->topic);
        // Publications to this subscription share the answer's message id and
        // sequence: the answer must be on the queue before any of them.
        ProgramResult result{0, body.TakeText(), {}};
        result.commitAfterAnswer = true;
        return result;
    }

    // The stored message id is the key that Publish later looks up from its "msgid" parameter. A
    // registration causes no deliveries by itself, so unlike Subscribe it does not ask for a late
    // commit.
    ProgramResult RegisterPublisher() {
        if (context_.messageId.empty()) return NoMessageIdRefusal();
        const std::optional<EntryFields> fields = ReadEntryFields();
        if (!fields) return EntryRefusal();
        if (!RemoveExpired()) return DatabaseFailure(database_, "");
        std::optional<Statement> insert = database_.Prepare(
            "INSERT INTO publisher (user, topic, message_id, flags, expires) VALUES (?1, ?2, ?3, ?4, ?5)"
            " RETURNING id");
        if (!insert || !insert->Bind(1, context_.userName) || !insert->Bind(2, fields->topic) ||
            !insert->Bind(3, context_.messageId) || !insert->Bind(4, fields->flags) ||
            !insert->Bind(5, fields->expires) || insert->Next() != Statement::Step::Row)
            return DatabaseFailure(database_, "");
        AnswerBody body = Opening(ServerCode::Ok, IdText(kPublisherPrefix, insert->ColumnInteger(1)));
        body.Add("topic", fields->topic);
        return {0, body.TakeText(), {}};
    }

    // unsubscribe and deregisterpublisher: the live entry of that id and this user.
    ProgramResult Remove(const std::string& table, char prefix, ServerCode notFound) {
        const std::string id = parameters_.Get("id").value_or("");
        const std::optional<long long> row = RowOf(id, prefix);
        // An id with the other table's prefix ends here: "P7" given to unsubscribe never reaches
        // the database.
        if (!row) return Refusal(notFound, id);
        // A table name cannot be a bound parameter, so it is joined into the text; both callers
        // pass a literal. Keep it that way and never pass request data.
        const std::string sql = "DELETE FROM " + table + " WHERE id = ?1 AND user = ?2" + kLive;
        std::optional<Statement> remove = database_.Prepare(sql.c_str());
        if (!remove || !remove->Bind(1, *row) || !remove->Bind(2, context_.userName) || !remove->Bind(9, now_) ||
            remove->Next() != Statement::Step::Done)
            return DatabaseFailure(database_, id);
        // The id is the primary key, so at most one row goes. Zero means unknown, another user's
        // or expired, and the caller gets the same answer for all three.
        if (database_.Changes() != 1) return Refusal(notFound, id);
        return {0, Opening(ServerCode::Ok, id).TakeText(), {}};
    }

    ProgramResult Publish() {
        const std::string topic = parameters_.Get("topic").value_or("");
        // This names the registration's message id, not that of the publish request. When absent
        // it is empty and finds nothing, since RegisterPublisher refuses empty message ids.
        const std::string publisherMessageId = parameters_.Get("msgid").value_or("");
        const auto expiry = Integer32(parameters_, "expiry");
        const auto priority = Integer32(parameters_, "priority");
        if (topic.empty() || !expiry || !priority)
            return Refusal(ServerCode::BadParameter, "", "topic, and expiry and priority as numbers");
        const std::string sql =
            std::string("SELECT id FROM publisher WHERE message_id = ?1 AND user = ?2 AND topic = ?3") + kLive;
        std::optional<Statement> publisher = database_.Prepare(sql.c_str());
        if (!publisher || !publisher->Bind(1, publisherMessageId) || !publisher->Bind(2, context_.userName) ||
            !publisher->Bind(3, topic) || !publisher->Bind(9, now_))
            return DatabaseFailure(database_, "");
        const Statement::Step found = publisher->Next();
        if (found == Statement::Step::Error) return DatabaseFailure(database_, "");
        if (found == Statement::Step::Done) return Refusal(ServerCode::NoSuchPublisher, "", topic);
        const std::string publisherId = IdText(kPublisherPrefix, publisher->ColumnInteger(1));

        const std::string message = parameters_.Get("message").value_or("");
        // Built only to measure the message after escaping, which can make it longer. The message
        // is the same for each subscriber, so one check before the loop is enough.
        AnswerBody escaped;
        escaped.Add("message", message);
        if (escaped.Text().size() + kPublicationOverhead > kLargestPublicationBody)
            return Refusal(ServerCode::BadParameter, publisherId, "message longer than one answer package");
        // Columns are read by position counted from 1: id, user, filter, message id, address. A
        // change to this list must be carried into the loop.
        const std::string subscribersSql =
            std::string("SELECT id, user, filter, message_id, address FROM subscription WHERE topic = ?1") + kLive +
            " ORDER BY id";
        std::optional<Statement> subscribers = database_.Prepare(subscribersSql.c_str());
        if (!subscribers || !subscribers->Bind(1, topic) || !subscribers->Bind(9, now_))
            return DatabaseFailure(database_, publisherId);
        PublicationDeliveries deliveries;
        for (;;) {
            const Statement::Step step = subscribers->Next();
            // Returning here drops the publications collected so far, so a failed read never leads
            // to a partial delivery.
            if (step == Statement::Step::Error) return DatabaseFailure(database_, publisherId);
            if (step == Statement::Step::Done) break;
            if (!FilterMatches(subscribers->ColumnText(3), message)) continue;
            // Checked again at every delivery: the users file may have changed since.
            const std::optional<pubsub::SubscriberAddress> address =
                pubsub::ParseSubscriberAddress(subscribers->ColumnText(5));
            // A refused address only skips this subscriber; the publish goes on and the row stays
            // in the table.
            if (!AddressAccepted(address, subscribers->ColumnText(2))) continue;
            AnswerBody publication =
                Opening(ServerCode::Ok, IdText(kSubscriptionPrefix, subscribers->ColumnInteger(1)));
            publication.Add("topic", topic);
            publication.Add("publisher", publisherId);
            publication.Add("priority", *priority);
            // Passed on as the publisher's text, not computed from the message.
            publication.Add("length", parameters_.Get("length").value_or(""));
            publication.Add("message", message);
            // Goes out under the message id of the subscribe request. The expiry stays a duration
            // in seconds, with negatives raised to 0; Integer32 has already bounded it, so the
            // cast to int loses nothing.
            deliveries.push_back({*address, subscribers->ColumnText(4), publication.TakeText(),
                                  static_cast<int>(std::max(0LL, *expiry))});
        }
        AnswerBody body = Opening(ServerCode::Ok, publisherId);
        body.Add("topic", topic);
        // Counts the publications made, not the topic's subscriptions: of three, with one filtered
        // out and one address refused, it says 1. Zero is still a success. It must be read before
        // the list is moved below.
        body.Add("subscribers", static_cast<long long>(deliveries.size()));
        ProgramResult result{0, body.TakeText(), {}};
        result.deliveries = std::move(deliveries);
        return result;
    }

    ProgramContext& context_;
    const RequestParameters& parameters_;
    DatabaseConnection& database_;
    std::int64_t now_;
};

}  // namespace

bool FilterMatches(std::string_view filter, std::string_view message) {
    // The empty filter has to be handled first, because back() on an empty view is undefined.
    if (filter.empty() || filter == "*") return true;
    // Filter "ab*" takes "abc" and "ab" but not "a", as substr cuts at the message's end and "a"
    // differs from "ab". A star elsewhere is an ordinary character: "a*b" takes only "a*b".
    if (filter.back() == '*') return message.substr(0, filter.size() - 1) == filter.substr(0, filter.size() - 1);
    return message == filter;
}

ProgramResult RunSystem(ProgramContext& context) {
    return RunSystemAt(context, static_cast<std::int64_t>(std::time(nullptr)));
}

// Taking the time as an argument lets a caller fix the moment against which expiry is judged.
ProgramResult RunSystemAt(ProgramContext& context, std::int64_t now) { return SystemProgram(context, now).Run(); }

}  // namespace terv::server
