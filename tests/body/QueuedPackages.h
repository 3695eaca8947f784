// The packages of an answer still to come, handed over one by one as the reply-receive
// step of a client object does: each replaces the body. Used by the result-set tests
// and the answer-body fuzz target; header-only, it does no I/O.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "body/RequestBuffer.h"
#include "body/ResultSets.h"

namespace terv::test {

class QueuedPackages : public AnswerPackages {
public:
    explicit QueuedPackages(RequestBuffer& body) : body_(body) {}
    // The package in the body, then those to follow; the last one completes the answer,
    // or, without `lastIsFinal`, the receive after it fails.
    void Answer(std::vector<std::string> packages, bool lastIsFinal = true) {
        pending_.assign(packages.begin() + 1, packages.end());
        lastIsFinal_ = lastIsFinal;
        complete_ = pending_.empty() && lastIsFinal;
        body_.TakeAnswer(packages[0].data(), static_cast<int>(packages[0].size()));
    }
    bool Complete() const override { return complete_; }
    int ReceiveNext() override {
        ++received;
        if (pending_.empty()) return failure;
        const std::string next = pending_.front();
        pending_.pop_front();
        complete_ = pending_.empty() && lastIsFinal_;
        return body_.TakeAnswer(next.data(), static_cast<int>(next.size()));
    }

    int received = 0;
    // What the receive gives when no package follows (a lost connection).
    int failure = 2054;

private:
    RequestBuffer& body_;
    std::deque<std::string> pending_;
    bool complete_ = true;
    bool lastIsFinal_ = true;
};

}  // namespace terv::test
