/*
 * Runs the virtual lid sensor. It creates the uhid device, then loops polling the signal fd, the
 * device fd and the script input, with a timeout that ends when the script's current sleep does.
 * Script input is split into lines, parsed and appended to the ScriptPlayer. Due control steps run
 * before each poll and again before each report request is answered. Every event is logged with a
 * monotonic timestamp. A signal or quit step ends the loop and destroys the device; fatal errors
 * return 1 at once.
 */
#include "SensorLoop.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace orbisel::virtualsensor {

namespace {

// Lines longer than this are not script lines; refusing them bounds the buffer.
constexpr std::size_t kMaxLineLength = 4096;

std::string describe(const Answer& answer) {
    switch (answer.kind) {
    case Answer::Kind::angle: return "answered angle " + std::to_string(answer.angle);
    case Answer::Kind::shortReport: return "answered short";
    case Answer::Kind::error: return "answered error";
    case Answer::Kind::none: return "unanswered";
    }
    return "?";
}

// With no sleep pending, -1 lets poll block until an fd is ready. Otherwise the time left is
// rounded up to whole milliseconds, so poll does not wake just before the sleep ends. It is
// clamped to 0 to 60000, so an overdue wake polls with 0 and a long sleep is rechecked at least
// once a minute.
int pollTimeout(const ScriptPlayer& player) {
    const auto wake = player.wakeTime();
    if (!wake) return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*wake - ScriptPlayer::Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

SensorLoop::SensorLoop(UhidDevice& device, ScriptPlayer& player, int scriptFd, int signalFd, std::FILE* log)
    : device_(device), player_(player), scriptFd_(scriptFd), signalFd_(signalFd), log_(log) {}

void SensorLoop::logEvent(const std::string& text) {
    // CLOCK_MONOTONIC, the clock the helper stamps its samples with, so the two line up.
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // tv_nsec / 1000 is microseconds printed in six digits, so 12 s and 345000 ns appear as
    // 12.000345.
    std::fprintf(log_, "%lld.%06ld %s\n", static_cast<long long>(ts.tv_sec), ts.tv_nsec / 1000, text.c_str());
}

// Returns false only when re-creating the device fails. A quit step returns at once, leaving later
// steps queued. Destroy and create do nothing when the device is already in that state.
bool SensorLoop::runControls() {
    while (const auto control = player_.nextControl(ScriptPlayer::Clock::now())) {
        switch (*control) {
        case Step::Kind::destroy:
            if (device_.exists()) {
                device_.destroy();
                logEvent("destroyed");
            }
            break;
        case Step::Kind::create:
            if (!device_.exists()) {
                if (const std::string error = device_.create(); !error.empty()) {
                    std::fprintf(stderr, "virtual-lid-sensor: %s\n", error.c_str());
                    return false;
                }
                logEvent("created");
            }
            break;
        case Step::Kind::quit:
            quit_ = true;
            return true;
        case Step::Kind::answer:
        case Step::Kind::sleep:
            break;
        }
    }
    return true;
}

void SensorLoop::takeScriptLine(const std::string& line) {
    // Counts blank, comment and rejected lines too, so messages number lines as they were written.
    ++scriptLine_;
    const ParsedLine parsed = parseLine(line);
    if (!parsed.error.empty()) {
        // Typed by hand, a mistake should not end the device; it is said and skipped.
        std::fprintf(stderr, "virtual-lid-sensor: input line %u: %s; line ignored\n", scriptLine_,
                     parsed.error.c_str());
        return;
    }
    player_.append(parsed.steps);
}

void SensorLoop::readScriptInput() {
    std::array<char, 4096> chunk{};
    const ssize_t n = ::read(scriptFd_, chunk.data(), chunk.size());
    // An interrupted or not-ready read is left for the next poll.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // On end of input or a read error, an unterminated final line is still taken. A negative
    // scriptFd_ keeps the input out of later polls.
    if (n <= 0) {
        // The device stays, repeating its last answer, until quit or a signal.
        if (!pendingInput_.empty()) takeScriptLine(pendingInput_);
        pendingInput_.clear();
        scriptFd_ = -1;
        logEvent("input ended");
        return;
    }
    pendingInput_.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Each complete line is taken in turn; start ends just past the last newline, so what is
    // erased is exactly the consumed lines.
    for (std::size_t newline; (newline = pendingInput_.find('\n', start)) != std::string::npos; start = newline + 1)
        takeScriptLine(pendingInput_.substr(start, newline - start));
    pendingInput_.erase(0, start);
    // Only the unterminated tail remains. Past 4096 bytes it is dropped, and the rest of that
    // line, up to its newline, then arrives as a line of its own.
    if (pendingInput_.size() > kMaxLineLength) {
        std::fprintf(stderr, "virtual-lid-sensor: input line %u is longer than %zu bytes; dropped\n",
                     scriptLine_ + 1, kMaxLineLength);
        // The dropped line still takes a line number.
        ++scriptLine_;
        pendingInput_.clear();
    }
}

void SensorLoop::answer(const DeviceEvent& request) {
    // requests_ counts refused requests too, so log numbers match the order the kernel sent them
    // in.
    const std::string number = "request " + std::to_string(++requests_) + " ";
    // Only feature report 1 is answered from the script; anything else gets EIO without consuming
    // a step.
    if (request.reportType != UHID_FEATURE_REPORT || request.reportNumber != kReportId) {
        const std::string error = device_.replyToGetReport(request.requestId, Reply{EIO, {}});
        logEvent(number + "refused report " + std::to_string(request.reportNumber) + " type " +
                 std::to_string(request.reportType));
        if (!error.empty()) std::fprintf(stderr, "virtual-lid-sensor: %s\n", error.c_str());
        return;
    }
    const Answer answer = player_.answerRequest(ScriptPlayer::Clock::now());
    std::string error;
    // For a none answer nothing is sent, and the kernel's own timeout ends the request.
    if (answer.kind != Answer::Kind::none) error = device_.replyToGetReport(request.requestId, replyFor(answer));
    logEvent(number + describe(answer));
    // The kernel may have given up on the request already; that is not fatal.
    if (!error.empty()) std::fprintf(stderr, "virtual-lid-sensor: %s\n", error.c_str());
}

bool SensorLoop::handleDeviceEvent() {
    std::string error;
    // A failed read is fatal and ends run() with status 1.
    const auto event = device_.readEvent(error);
    if (!event) {
        std::fprintf(stderr, "virtual-lid-sensor: %s\n", error.c_str());
        return false;
    }
    switch (event->kind) {
    case DeviceEvent::Kind::started: logEvent("started"); break;
    case DeviceEvent::Kind::stopped: logEvent("stopped"); break;
    case DeviceEvent::Kind::opened: logEvent("opened"); break;
    case DeviceEvent::Kind::closed: logEvent("closed"); break;
    case DeviceEvent::Kind::getReport:
        // A control that is due (say a destroy right after an answer) comes first.
        if (!runControls()) return false;
        // If the due controls quit or destroyed the device, this request gets no reply.
        if (quit_ || !device_.exists()) break;
        answer(*event);
        break;
    case DeviceEvent::Kind::setReport:
        // The sensor has no writable reports, so every set request is refused.
        if (const std::string e = device_.refuseSetReport(event->requestId); !e.empty())
            std::fprintf(stderr, "virtual-lid-sensor: %s\n", e.c_str());
        logEvent("request to set report " + std::to_string(event->reportNumber) + " refused");
        break;
    case DeviceEvent::Kind::other: break;
    }
    return true;
}

int SensorLoop::run() {
    // The script may start with controls, but the device exists before its first line.
    if (const std::string error = device_.create(); !error.empty()) {
        std::fprintf(stderr, "virtual-lid-sensor: %s\n", error.c_str());
        return 1;
    }
    logEvent("created");
    for (;;) {
        if (!runControls()) return 1;
        if (quit_) break;

        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        fds[count++] = {signalFd_, POLLIN, 0};
        // Absent entries get the index fds.size(), which is never below count, so the revents
        // checks below skip them; the signal fd always sits at 0.
        const nfds_t deviceIndex = device_.exists() ? count : fds.size();
        if (device_.exists()) fds[count++] = {device_.fd(), POLLIN, 0};
        const nfds_t inputIndex = scriptFd_ >= 0 ? count : fds.size();
        if (scriptFd_ >= 0) fds[count++] = {scriptFd_, POLLIN, 0};

        const int ready = ::poll(fds.data(), count, pollTimeout(player_));
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "virtual-lid-sensor: poll: %s\n", std::strerror(errno));
            return 1;
        }
        // Any event on the signal fd ends the loop before other ready fds are handled.
        if (fds[0].revents != 0) break;
        // Script input first: lines written before a request arrived apply to it.
        if (inputIndex < count && fds[inputIndex].revents != 0) readScriptInput();
        if (deviceIndex < count && fds[deviceIndex].revents != 0) {
            // An error or hangup without readable data is fatal; when POLLIN is also set, the
            // event is read first.
            if ((fds[deviceIndex].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 &&
                (fds[deviceIndex].revents & POLLIN) == 0) {
                std::fprintf(stderr, "virtual-lid-sensor: /dev/uhid reported an error\n");
                return 1;
            }
            if (!handleDeviceEvent()) return 1;
        }
    }
    // Reached only through a signal or a quit step; the device may already be gone after a destroy
    // step.
    if (device_.exists()) {
        device_.destroy();
        logEvent("destroyed");
    }
    return 0;
}

}  // namespace orbisel::virtualsensor
