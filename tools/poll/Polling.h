#pragma once

#include "PollOptions.h"
#include "orbisel/wire/Records.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orbisel::poll {

// One request's fate on the port.
struct Exchange {
    enum class Outcome {
        replied,           // `reply` holds the payload; empty is the reply with no data
        noHelper,          // nothing serves the port
        connectionFailed,  // connected, but the request or its reply did not get through
    };
    Outcome outcome = Outcome::replied;
    std::string reply;
    std::string error;  // why, when not replied
};

// Sends one poll request payload and waits for its reply.
using SendRequest = std::function<Exchange(std::string_view payload)>;

inline constexpr std::chrono::milliseconds kFollowInterval{100};

// One poll, printed for a person (or raw with --json). Returns the exit status.
int pollOnce(const PollOptions& options, const SendRequest& send, std::ostream& out, std::ostream& err);

// Polls again and again, printing only what is new. `out` gets the results and is flushed
// after every line, so a pipe sees them as they come; `err` says when the helper is
// missing, lost, back, or answers with something unusable, each once until it changes.
class Follower {
public:
    Follower(OrbiselHelperWire::PollRequest request, SendRequest send, std::ostream& out, std::ostream& err,
             bool json = false);

    // One request and whatever it brings.
    void pollOnce();

    // The highest sequence held in the current session; what the next request sends.
    std::uint64_t after() const { return request_.after; }

private:
    enum class Link { waiting, up, lost };

    void linkFailed(const Exchange& exchange);
    void linkWorks();
    void replyProblem(std::string message);
    void handle(const std::string& reply);
    void print(const std::string& line);

    OrbiselHelperWire::PollRequest request_;
    SendRequest send_;
    std::ostream& out_;
    std::ostream& err_;
    bool json_;

    std::string payload_;
    Link link_ = Link::waiting;
    bool saidWaiting_ = false;
    std::string problem_;  // the unusable-reply message last printed
    std::optional<OrbiselHelperWire::Uuid> session_;
    std::optional<std::pair<OrbiselHelperWire::HelperStreamStatus, std::string>> shownStatus_;
};

// Runs `follower` at kFollowInterval until `waitForStop` (which waits at most the time it
// is given) reports a stop. Returns the exit status.
int runFollow(Follower& follower, const std::function<bool(std::chrono::milliseconds)>& waitForStop,
              std::ostream& out, std::ostream& err);

}  // namespace orbisel::poll
