#include "PortConnection.h"

#include "orbisel/port/Frames.h"
#include "orbisel/port/SendReply.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace orbisel::port {
namespace {

// Replies at least this large go straight from the handler's buffer when nothing is queued
// before them; smaller ones are gathered and sent together at the end of the turn.
constexpr std::size_t kDirectReplySize = 16 * 1024;
// The shared reply buffer keeps its storage up to this size (a full poll reply is ~140 KB).
constexpr std::size_t kKeptReplyCapacity = 1u << 20;

}  // namespace

// No vptr check here: the sanitizer's check reads the object through a pipe of its own,
// which fails while the server is out of descriptors, the very moment closed connections are
// destroyed, and it then reports a sound object as invalid.
__attribute__((no_sanitize("vptr"))) void PortConnection::NotifierDeleter::operator()(QSocketNotifier* n) const {
    // May run inside the notifier's own signal; Qt only allows deleting it later. Until
    // then nothing it emits may reach the connection that is going away.
    n->setEnabled(false);
    QObject::disconnect(n, nullptr, nullptr, nullptr);
    n->deleteLater();
}

PortConnection::PortConnection(std::uint64_t id, int fd, ConnectionHost& host)
    : id_(id), fd_(fd), host_(host), readNotifier_(new QSocketNotifier(fd, QSocketNotifier::Read)),
      writeNotifier_(new QSocketNotifier(fd, QSocketNotifier::Write)) {
    writeNotifier_->setEnabled(false);
    QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, [this] { onReadable(); });
    QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, [this] { onWritable(); });
}

PortConnection::~PortConnection() {
    readNotifier_.reset();
    writeNotifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void PortConnection::finish() {
    if (finished_) return;
    finished_ = true;
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    // The descriptor and the buffers go now, so a server out of either can take the next
    // client at once; the object itself only once the event loop has left our callbacks.
    ::close(fd_);
    fd_ = -1;
    const std::size_t released = bufferedBytes();
    in_.release();
    out_.release();
    host_.closed(id_, released);
}

void PortConnection::onReadable() {
    if (finished_) return;
    // One read per wake-up: with more waiting, the notifier fires again after the other
    // connections have had their turn.
    ssize_t n;
    do n = ::recv(fd_, host_.readBuffer.get(), ConnectionHost::kReadSize, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        return finish();
    }
    if (n == 0) {
        peerClosed_ = true;
    } else {
        const std::string_view received(host_.readBuffer.get(), static_cast<std::size_t>(n));
        if (in_.empty()) {
            const std::size_t used = serve(received);
            if (finished_) return;
            keep(received.substr(used));
        } else {
            // The rest of a request begun earlier (nothing whole waits, or we would not read).
            keep(received);
            in_.consume(serve(in_.data()));
        }
    }
    afterTurn();
}

void PortConnection::serveTurn() {
    awaitingTurn_ = false;
    if (finished_) return;
    in_.consume(serve(in_.data()));
    afterTurn();
}

void PortConnection::onWritable() {
    if (finished_) return;
    // Sends what it can; with room again, what was held back gets a turn.
    afterTurn();
}

std::size_t PortConnection::serve(std::string_view received) {
    std::size_t used = 0;
    for (std::size_t served = 0; served < host_.limits.requestsPerTurn; ++served) {
        if (out_.size() > host_.limits.maxPendingReplyBytes) break;
        RequestFrame frame;
        std::size_t consumed = 0;
        const auto result = decodeRequestFrame(received.substr(used), kMaxRequestPayload, frame, consumed);
        if (result == DecodeResult::TooLarge) {
            // Closed without a reply; the replies to the requests before it still go out
            // as far as the socket takes them.
            flush();
            finish();
            break;
        }
        if (result == DecodeResult::NeedMore) break;
        host_.reply.clear();
        host_.handler(frame.messageId, frame.payload, host_.reply);
        used += consumed;
        queueReply(host_.reply);
        if (host_.reply.capacity() > kKeptReplyCapacity) std::string().swap(host_.reply);
        if (finished_) break;
    }
    return used;
}

void PortConnection::keep(std::string_view received) {
    if (received.empty()) return;
    // When the header of the request being received is here, take storage for all of it
    // at once: a large request then costs one allocation of its own size.
    std::size_t expected = 0;
    if (in_.size() + received.size() >= kRequestHeaderSize) {
        char header[kRequestHeaderSize];
        const std::size_t fromKept = std::min(in_.size(), kRequestHeaderSize);
        if (fromKept > 0) std::memcpy(header, in_.data().data(), fromKept);
        std::memcpy(header + fromKept, received.data(), kRequestHeaderSize - fromKept);
        const std::uint32_t length = readLittleEndian32(header + 4);
        if (length <= kMaxRequestPayload) expected = kRequestHeaderSize + length;
    }
    in_.append(received, expected);
}

void PortConnection::queueReply(std::string_view payload) {
    std::size_t sent = 0;
    if (out_.empty() && payload.size() >= kDirectReplySize) {
        const std::ptrdiff_t n = trySendReplyFrame(fd_, payload);
        if (n < 0) return finish();
        sent = static_cast<std::size_t>(n);
    }
    if (sent < kReplyHeaderSize) {
        char header[kReplyHeaderSize];
        putReplyHeader(header, payload.size());
        out_.append(std::string_view(header + sent, kReplyHeaderSize - sent));
    }
    out_.append(payload.substr(std::max(sent, kReplyHeaderSize) - kReplyHeaderSize));
}

bool PortConnection::flush() {
    while (!out_.empty()) {
        const std::string_view pending = out_.data();
        const ssize_t n = ::send(fd_, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_.consume(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

bool PortConnection::requestWaiting() const {
    RequestFrame frame;
    std::size_t consumed = 0;
    return decodeRequestFrame(in_.data(), kMaxRequestPayload, frame, consumed) != DecodeResult::NeedMore;
}

void PortConnection::afterTurn() {
    if (finished_) return;
    if (!flush()) return finish();
    const bool roomForReplies = out_.size() <= host_.limits.maxPendingReplyBytes;
    const bool waiting = requestWaiting();
    if (waiting && roomForReplies && !awaitingTurn_) {
        awaitingTurn_ = true;
        host_.wantsTurn(id_);
    }
    // After the client's end of stream, a request it left unfinished never completes.
    if (peerClosed_ && !waiting && out_.empty()) return finish();
    writeNotifier_->setEnabled(!out_.empty());
    // Nothing more is read while a whole request waits: reading would only grow the buffer.
    readNotifier_->setEnabled(!peerClosed_ && !waiting && roomForReplies);
}

}  // namespace orbisel::port
