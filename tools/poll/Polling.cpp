#include "Polling.h"

#include "Format.h"
#include "orbisel/wire/Json.h"

#include <algorithm>
#include <ostream>

namespace orbisel::poll {

using OrbiselHelperWire::PollResponse;

namespace {

constexpr std::string_view kProgram = "orbisel-poll: ";
constexpr std::string_view kStartHint = "Start it with `OrbiselHelper --serve`.";
constexpr std::string_view kNoData =
    "the helper sent no data: it could not read the request or could not write its response";

std::string unreadable(const std::string& reason) { return "cannot read the helper's response: " + reason; }

}  // namespace

int pollOnce(const PollOptions& options, const SendRequest& send, std::ostream& out, std::ostream& err) {
    const auto payload = OrbiselHelperWire::toJson(options.request());
    if (!payload) {
        err << kProgram << "the request cannot be written as JSON\n";
        return kExitUsage;
    }
    const Exchange exchange = send(*payload);
    switch (exchange.outcome) {
    case Exchange::Outcome::noHelper:
        err << kProgram << exchange.error << ". " << kStartHint << "\n";
        return kExitNoHelper;
    case Exchange::Outcome::connectionFailed:
        err << kProgram << "no response from the helper: " << exchange.error << "\n";
        return kExitNoHelper;
    case Exchange::Outcome::replied:
        break;
    }
    if (exchange.reply.empty()) {
        err << kProgram << kNoData << "\n";
        return kExitBadReply;
    }
    const auto read = OrbiselHelperWire::readPollResponse(exchange.reply);
    // Raw output is for looking at what the helper sent, so it shows even what cannot be read.
    if (options.json) out << asOneLine(exchange.reply) << "\n";
    if (!read) {
        out.flush();
        err << kProgram << unreadable(read.error) << "\n";
        return kExitBadReply;
    }
    if (!options.json) out << formatResponse(*read.value);
    out.flush();
    if (!out) {
        err << kProgram << "cannot write the output\n";
        return kExitOutputFailed;
    }
    return kExitOk;
}

Follower::Follower(OrbiselHelperWire::PollRequest request, SendRequest send, std::ostream& out, std::ostream& err,
                   bool json)
    : request_(std::move(request)), send_(std::move(send)), out_(out), err_(err), json_(json) {}

void Follower::print(const std::string& line) { out_ << line << '\n' << std::flush; }

void Follower::pollOnce() {
    payload_.clear();
    if (!OrbiselHelperWire::writeJson(request_, payload_)) {
        replyProblem("the request cannot be written as JSON");
        return;
    }
    const Exchange exchange = send_(payload_);
    if (exchange.outcome != Exchange::Outcome::replied) {
        linkFailed(exchange);
        return;
    }
    linkWorks();
    handle(exchange.reply);
}

void Follower::linkFailed(const Exchange& exchange) {
    // Retries run ten times a second; one line per outage is enough.
    if (link_ == Link::up) {
        err_ << kProgram << "lost the helper (" << exchange.error << "); trying to reconnect\n" << std::flush;
        link_ = Link::lost;
    } else if (link_ == Link::waiting && !saidWaiting_) {
        err_ << kProgram << exchange.error << ". ";
        if (exchange.outcome == Exchange::Outcome::noHelper) err_ << kStartHint << " ";
        err_ << "Waiting for it...\n" << std::flush;
        saidWaiting_ = true;
    }
}

void Follower::linkWorks() {
    if (link_ == Link::lost) err_ << kProgram << "the helper is back\n" << std::flush;
    else if (link_ == Link::waiting && saidWaiting_) err_ << kProgram << "connected to the helper\n" << std::flush;
    link_ = Link::up;
}

void Follower::replyProblem(std::string message) {
    if (message == problem_) return;
    err_ << kProgram << message << "\n" << std::flush;
    problem_ = std::move(message);
}

void Follower::handle(const std::string& reply) {
    if (reply.empty()) {
        replyProblem(std::string(kNoData));
        return;
    }
    const auto read = OrbiselHelperWire::readPollResponse(reply);
    if (!read) {
        replyProblem(unreadable(read.error));
        return;
    }
    problem_.clear();
    const PollResponse& response = *read.value;

    if (session_ && *session_ != response.session && request_.after > 0) {
        // The helper dropped our session and numbers a new one from 1 again. This response
        // answered the old `after`, so it may leave out the new session's first samples:
        // only the next request, with `after` 0, gets them all.
        session_ = response.session;
        request_.after = 0;
        if (!json_)
            print("new session: " + response.session.toString() + " (helper version " +
                  printable(response.helperVersion) + "); sequence numbers restart, after reset to 0");
        return;
    }
    // A new session while we hold nothing changes nothing for us. It is not announced: a
    // helper that cannot make a source answers each poll with a fresh session.
    const bool first = !session_;
    session_ = response.session;
    bool news = first;
    if (first && !json_)
        print("session: " + response.session.toString() + " (helper version " + printable(response.helperVersion) +
              ")");

    if (!shownStatus_ || shownStatus_->first != response.status || shownStatus_->second != response.detail) {
        shownStatus_.emplace(response.status, response.detail);
        news = true;
        if (!json_) print("status: " + formatStatus(response.status, response.detail));
    }
    for (const auto& sample : response.samples) {
        // What is at or below `after` was printed already.
        if (sample.sequence <= request_.after) continue;
        request_.after = sample.sequence;
        news = true;
        if (!json_) print(formatSample(sample));
    }
    if (json_ && news) print(asOneLine(reply));
}

int runFollow(Follower& follower, const std::function<bool(std::chrono::milliseconds)>& waitForStop,
              std::ostream& out, std::ostream& err) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        // Paced from the start of each poll: a slow reply delays the next poll instead of
        // leading to a burst that catches up.
        const auto due = Clock::now() + kFollowInterval;
        follower.pollOnce();
        if (!out) {
            err << kProgram << "cannot write the output\n";
            return kExitOutputFailed;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
        if (waitForStop(std::max(left, std::chrono::milliseconds(0)))) return kExitOk;
    }
}

}  // namespace orbisel::poll
