// The write turn: one holder at a time, the requests set aside in the order they came,
// each handed the turn when it is given back, and those that waited too long taken back
// without it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "server/WriteTurn.h"

namespace terv::server {
namespace {

using Clock = WriteTurn::Clock;
using namespace std::chrono_literals;

constexpr Clock::duration kLongestWait = 10s;

Request Named(const std::string& body) {
    Request request;
    request.body = body;
    return request;
}

// The bodies of the requests taken back with the turn, each holding it until the next
// one is asked for.
std::vector<std::string> TakeInTurn(WriteTurn& turn, Clock::time_point now) {
    std::vector<std::string> served;
    while (std::optional<WriteTurn::Ready> ready = turn.NextReady(now, kLongestWait)) {
        EXPECT_TRUE(ready->turn) << ready->request.body;
        served.push_back(ready->request.body);
    }
    return served;
}

TEST(WriteTurnTest, OneHolderAtATimeAndTheOthersInTheOrderTheyCame) {
    WriteTurn turn;
    const Clock::time_point now = Clock::now();
    std::optional<WriteTurn::Hold> holder = turn.TakeOrSetAside(Named("holder"), now);
    ASSERT_TRUE(holder);
    for (const char* body : {"first", "second", "third"}) EXPECT_FALSE(turn.TakeOrSetAside(Named(body), now));
    EXPECT_EQ(turn.Waiting(), 3u);
    EXPECT_FALSE(turn.NextReady(now, kLongestWait)) << "handed out while held";

    holder.reset();
    std::optional<WriteTurn::Ready> first = turn.NextReady(now, kLongestWait);
    ASSERT_TRUE(first && first->turn);
    EXPECT_EQ(first->request.body, "first");
    EXPECT_FALSE(turn.NextReady(now, kLongestWait)) << "two holders";
    // A request coming while others wait goes behind them, even when the turn is free.
    first.reset();
    EXPECT_FALSE(turn.TakeOrSetAside(Named("late"), now));
    EXPECT_EQ(TakeInTurn(turn, now), (std::vector<std::string>{"second", "third", "late"}));
    EXPECT_EQ(turn.Waiting(), 0u);
    EXPECT_TRUE(turn.TakeOrSetAside(Named("free again"), now));
}

TEST(WriteTurnTest, ARequestThatWaitedTooLongIsTakenBackWithoutTheTurn) {
    WriteTurn turn;
    const Clock::time_point start = Clock::now();
    std::optional<WriteTurn::Hold> holder = turn.TakeOrSetAside(Named("holder"), start);
    ASSERT_TRUE(holder);
    EXPECT_FALSE(turn.TakeOrSetAside(Named("early"), start));
    EXPECT_FALSE(turn.TakeOrSetAside(Named("later"), start + 5s));
    EXPECT_FALSE(turn.NextReady(start + kLongestWait, kLongestWait)) << "taken back before its wait ran out";
    std::optional<WriteTurn::Ready> early = turn.NextReady(start + kLongestWait + 1ms, kLongestWait);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->request.body, "early");
    EXPECT_FALSE(early->turn) << "a second holder";
    EXPECT_FALSE(turn.NextReady(start + kLongestWait + 1ms, kLongestWait)) << "the later one's wait has not run out";
    holder.reset();
    EXPECT_EQ(TakeInTurn(turn, start + kLongestWait + 1ms), (std::vector<std::string>{"later"}));
}

TEST(WriteTurnTest, AHoldGivesTheTurnBackOnceWhereverItWasMoved) {
    WriteTurn turn;
    const Clock::time_point now = Clock::now();
    std::optional<WriteTurn::Hold> taken = turn.TakeOrSetAside(Named("holder"), now);
    ASSERT_TRUE(taken);
    std::optional<WriteTurn::Hold> moved(std::move(*taken));
    taken.reset();
    EXPECT_FALSE(turn.TakeOrSetAside(Named("waiting"), now)) << "a moved-from hold gave the turn back";
    // Assigning over a hold gives back what it held: the waiting request gets the turn,
    // and the assigned hold then keeps that one.
    std::optional<WriteTurn::Ready> ready;
    {
        WriteTurn other;
        std::optional<WriteTurn::Hold> foreign = other.TakeOrSetAside(Named("other"), now);
        ASSERT_TRUE(foreign);
        *moved = std::move(*foreign);
        ready = turn.NextReady(now, kLongestWait);
        ASSERT_TRUE(ready && ready->turn);
        EXPECT_FALSE(other.TakeOrSetAside(Named("other again"), now)) << "the assigned hold lost its turn";
        moved.reset();
        const std::optional<WriteTurn::Ready> next = other.NextReady(now, kLongestWait);
        EXPECT_TRUE(next && next->turn) << "the assigned hold kept its turn";
    }
    EXPECT_EQ(ready->request.body, "waiting");
}

}  // namespace
}  // namespace terv::server
