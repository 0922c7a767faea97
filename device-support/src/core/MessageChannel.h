#pragma once

#include "Fd.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace orbisel::devicesupport::detail {

// Every message is a 4-byte big-endian length followed by that many bytes of UTF-8 JSON.
// The limit keeps a broken or hostile peer from making the reader allocate at will.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// The frame for `message`, or nothing when it would exceed kMaxMessageBytes.
std::optional<std::string> encodeFrame(const nlohmann::json& message);

// Cuts a byte stream into frames without ever holding more than one frame and one read.
class FrameDecoder {
public:
    enum class Status { frame, needMore, invalid };

    void feed(const char* data, std::size_t size);
    // On `frame` the payload, on `invalid` why; the stream cannot continue after that.
    Status next(std::string& payloadOrProblem);
    bool holdsPartialFrame() const noexcept { return buffer_.size() > offset_; }

private:
    std::string buffer_;
    std::size_t offset_ = 0;
};

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;  // nullopt: wait as long as it takes

enum class IoStatus {
    done,      // message sent, or `message` received
    closed,    // the peer closed the connection (between messages)
    timedOut,
    woken,     // the wake fd became readable
    malformed, // the peer broke the framing or sent something other than a typed JSON object
    failed,    // a system call failed; `problem` says why. Either way the connection is unusable
};

struct IoResult {
    IoStatus status = IoStatus::failed;
    nlohmann::json message;  // a JSON object with a string "type", when received
    std::string problem;
};

// One framed JSON conversation over a non-blocking stream socket. Every wait also watches
// `wakeFd` (-1 for none) so a stop request or a shutdown ends it at once.
class MessageChannel {
public:
    explicit MessageChannel(UniqueFd fd);

    IoResult send(const nlohmann::json& message, Deadline deadline, int wakeFd);
    IoResult receive(Deadline deadline, int wakeFd);

    int fd() const noexcept { return fd_.get(); }

private:
    // Waits until the socket is ready for `events`: nothing then, or the result that ends
    // the exchange instead (timed out, woken, failed).
    std::optional<IoResult> waitFor(short events, Deadline deadline, int wakeFd);

    UniqueFd fd_;
    FrameDecoder decoder_;
    // Whether the last read left the socket empty. A stream's batches come one at a time,
    // tens of milliseconds apart, so the next read then waits first instead of trying a
    // read that finds nothing.
    bool drained_ = false;
};

}  // namespace orbisel::devicesupport::detail
