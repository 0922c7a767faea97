// orbisel-poll: asks the running helper for one stream's readings. Run with --help.

#include "HelperLink.h"
#include "PollOptions.h"
#include "Polling.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

using namespace orbisel::poll;

namespace {

// The helper answers in milliseconds; one that takes longer than this while we poll ten
// times a second is as good as gone, and a Ctrl-C waits at most this long.
constexpr std::chrono::milliseconds kFollowTimeout{2000};
constexpr std::chrono::milliseconds kSingleTimeout{5000};

int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
    errno = saved;
}

// SIGINT and SIGTERM end --follow cleanly: the handler only wakes the wait between polls.
// A second Ctrl-C gets the default action, for when the helper is slow to answer.
bool catchStopSignals() {
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART keeps writes to stdout from failing with EINTR.
    action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

bool waitForStop(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{stopPipe[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<decltype(left)>(left, 0)));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const ParsedArguments parsed = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok()) {
        std::cerr << "orbisel-poll: " << parsed.error << "\n"
                  << usageLine() << "Run `orbisel-poll --help` for more.\n";
        return kExitUsage;
    }
    const PollOptions& options = parsed.options;
    if (options.help) {
        std::cout << helpText() << std::flush;
        return std::cout ? kExitOk : kExitOutputFailed;
    }

    if (!options.follow) {
        HelperLink link(kSingleTimeout);
        return pollOnce(options, [&](std::string_view payload) { return link.send(payload); }, std::cout, std::cerr);
    }

    if (!catchStopSignals()) {
        std::cerr << "orbisel-poll: cannot catch SIGINT and SIGTERM: " << std::strerror(errno) << "\n";
        return kExitOutputFailed;
    }
    HelperLink link(kFollowTimeout);
    Follower follower(
        options.request(), [&](std::string_view payload) { return link.send(payload); }, std::cout, std::cerr,
        options.json);
    return runFollow(follower, waitForStop, std::cout, std::cerr);
}
