/*
 * Implements the length-prefixed JSON framing and the non-blocking exchange over one socket. send
 * encodes a whole frame first, then writes it in as many pieces as the socket accepts. receive
 * first returns frames already held by the FrameDecoder; only when none is complete does it read
 * more, waiting first when the socket was last found empty. waitFor is the one place that blocks:
 * it polls the socket, and the wake fd when one is given, against the deadline.
 */
#include "MessageChannel.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>

namespace orbisel::devicesupport::detail {

std::optional<std::string> encodeFrame(const nlohmann::json& message) {
    // Replacing bad UTF-8 rather than throwing: a name typed by a user must not be able to
    // take an agent down.
    const std::string payload = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (payload.size() > kMaxMessageBytes) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string frame;
    frame.reserve(4 + payload.size());
    // The prefix is big-endian: a 300-byte payload gets the bytes 00 00 01 2C.
    frame.push_back(static_cast<char>((n >> 24) & 0xFF));
    frame.push_back(static_cast<char>((n >> 16) & 0xFF));
    frame.push_back(static_cast<char>((n >> 8) & 0xFF));
    frame.push_back(static_cast<char>(n & 0xFF));
    frame += payload;
    return frame;
}

void FrameDecoder::feed(const char* data, std::size_t size) {
    // Compacts only once the consumed prefix is at least half the buffer, spreading the cost of
    // erasing over many frames. For example, with 10 bytes held and offset 6, the 6 used bytes are
    // dropped before appending.
    if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    buffer_.append(data, size);
}

FrameDecoder::Status FrameDecoder::next(std::string& payloadOrProblem) {
    const std::size_t available = buffer_.size() - offset_;
    if (available < 4) return Status::needMore;
    const auto byte = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(buffer_[offset_ + k]));
    };
    const std::uint32_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    // A zero length cannot hold a JSON object, so it is refused rather than handed on as an empty
    // payload.
    if (length == 0) {
        payloadOrProblem = "empty message";
        return Status::invalid;
    }
    // Rejected as soon as the four prefix bytes arrive, so the decoder never buffers toward a
    // frame above the limit.
    if (length > kMaxMessageBytes) {
        payloadOrProblem = "message of " + std::to_string(length) + " bytes exceeds the limit of " +
                           std::to_string(kMaxMessageBytes) + " bytes";
        return Status::invalid;
    }
    // For example, a prefix of 00 00 00 05 with 7 bytes available leaves 3 of the 5 payload bytes,
    // so it waits for more.
    if (available - 4 < length) return Status::needMore;
    payloadOrProblem.assign(buffer_, offset_ + 4, length);
    offset_ += 4 + length;
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    return Status::frame;
}

MessageChannel::MessageChannel(UniqueFd fd) : fd_(std::move(fd)) {}

std::optional<IoResult> MessageChannel::waitFor(short events, Deadline deadline, int wakeFd) {
    for (;;) {
        int timeoutMs = -1;
        if (deadline) {
            // ceil turns 0.3 ms left into a 1 ms wait instead of reporting a timeout early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) return IoResult{IoStatus::timedOut, {}, {}};
            // Capped at 60 s to fit poll's int, so a longer wait loops and recomputes. A poll that
            // times out also loops, and the check above then reports timedOut.
            timeoutMs = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
        }
        std::array<pollfd, 2> fds{{{fd_.get(), events, 0}, {wakeFd, POLLIN, 0}}};
        const int n = ::poll(fds.data(), wakeFd >= 0 ? 2 : 1, timeoutMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            return IoResult{IoStatus::failed, {}, std::string("poll failed: ") + std::strerror(errno)};
        }
        // The wake fd is checked first, so a pending wake wins even when the socket is also ready.
        if (wakeFd >= 0 && (fds[1].revents & POLLIN) != 0) return IoResult{IoStatus::woken, {}, {}};
        // Errors and hang-ups count as ready: the read or write that follows reports them.
        if (fds[0].revents != 0) return std::nullopt;
    }
}

IoResult MessageChannel::send(const nlohmann::json& message, Deadline deadline, int wakeFd) {
    const auto frame = encodeFrame(message);
    if (!frame) return {IoStatus::failed, {}, "message too large to send"};
    std::size_t sent = 0;
    while (sent < frame->size()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE; with MSG_DONTWAIT, the
        // deadline matters only while waitFor waits for buffer space.
        const auto n = ::send(fd_.get(), frame->data() + sent, frame->size() - sent,
                              MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == ECONNRESET) return {IoStatus::closed, {}, {}};
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return {IoStatus::failed, {}, std::string("send failed: ") + std::strerror(errno)};
        if (auto stopped = waitFor(POLLOUT, deadline, wakeFd)) return std::move(*stopped);
    }
    return {IoStatus::done, {}, {}};
}

IoResult MessageChannel::receive(Deadline deadline, int wakeFd) {
    for (;;) {
        std::string payload;
        // Buffered frames come out before the socket is touched, since one read can carry several
        // frames.
        switch (decoder_.next(payload)) {
        case FrameDecoder::Status::invalid: return {IoStatus::malformed, {}, payload};
        case FrameDecoder::Status::frame: {
            auto message = nlohmann::json::parse(payload, nullptr, false);
            if (message.is_discarded()) return {IoStatus::malformed, {}, "not valid JSON"};
            if (!message.is_object()) return {IoStatus::malformed, {}, "not a JSON object"};
            const auto type = message.find("type");
            if (type == message.end() || !type->is_string())
                return {IoStatus::malformed, {}, "no \"type\" string"};
            return {IoStatus::done, std::move(message), {}};
        }
        case FrameDecoder::Status::needMore: break;
        }

        // After a short read the socket is probably empty, so it waits first. After a full 16 KiB
        // read, more data may be waiting, so recv is tried directly. The first call, with drained_
        // still false, tries recv at once.
        if (drained_) {
            if (auto stopped = waitFor(POLLIN, deadline, wakeFd)) return std::move(*stopped);
        }

        std::array<char, 16 * 1024> chunk{};
        const auto n = ::recv(fd_.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n > 0) {
            drained_ = static_cast<std::size_t>(n) < chunk.size();
            decoder_.feed(chunk.data(), static_cast<std::size_t>(n));
            continue;
        }
        // A reset is treated like an orderly close, and only a half-received frame turns either
        // one into malformed.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            if (decoder_.holdsPartialFrame())
                return {IoStatus::malformed, {}, "connection closed in the middle of a message"};
            return {IoStatus::closed, {}, {}};
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return {IoStatus::failed, {}, std::string("receive failed: ") + std::strerror(errno)};
        // Nothing to read, so the next pass waits in waitFor.
        drained_ = true;
    }
}

}  // namespace orbisel::devicesupport::detail
