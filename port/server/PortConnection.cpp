#include "PortConnection.h"

#include "orbisel/port/Frames.h"
#include "orbisel/port/SendReply.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace orbisel::port {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

void PortConnection::NotifierDeleter::operator()(QSocketNotifier* n) const {
    // May run inside the notifier's own signal; Qt only allows deleting it later. Until
    // then nothing it emits may reach the connection that is going away.
    n->setEnabled(false);
    QObject::disconnect(n, nullptr, nullptr, nullptr);
    n->deleteLater();
}

PortConnection::PortConnection(int fd, PortServer::Handler& handler, std::string& replyScratch,
                               std::function<void(PortConnection*)> onClosed)
    : fd_(fd), handler_(handler), replyScratch_(replyScratch), onClosed_(std::move(onClosed)),
      readNotifier_(new QSocketNotifier(fd, QSocketNotifier::Read)),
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
    onClosed_(this);  // the server destroys us later, from the event loop
}

void PortConnection::onReadable() {
    if (finished_) return;
    for (;;) {
        // The buffer only ever grows, so a steady client costs no allocation or zero-fill.
        if (in_.size() < inEnd_ + kReadChunk) in_.resize(inEnd_ + kReadChunk);
        const ssize_t n = ::recv(fd_, in_.data() + inEnd_, kReadChunk, 0);
        if (n > 0) {
            inEnd_ += static_cast<std::size_t>(n);
            if (static_cast<std::size_t>(n) < kReadChunk) break;
            // Read no further than one largest request ahead: the rest waits in the kernel.
            if (inEnd_ - inStart_ > kMaxRequestPayload + kRequestHeaderSize) break;
            continue;
        }
        if (n == 0) {
            peerClosed_ = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return finish();
    }
    serveBufferedRequests();
}

void PortConnection::serveBufferedRequests() {
    while (!finished_ && out_.size() - outStart_ <= kMaxPendingReplyBytes) {
        RequestFrame frame;
        std::size_t consumed = 0;
        const auto result = decodeRequestFrame(std::string_view(in_.data() + inStart_, inEnd_ - inStart_),
                                               kMaxRequestPayload, frame, consumed);
        if (result == DecodeResult::TooLarge) return finish();
        if (result == DecodeResult::NeedMore) break;
        replyScratch_.clear();
        handler_(frame.messageId, frame.payload, replyScratch_);
        inStart_ += consumed;
        reply(replyScratch_);
    }
    // Move the unread tail to the front, so the buffer never grows past about one request.
    if (inStart_ == inEnd_) {
        inStart_ = inEnd_ = 0;
    } else if (inStart_ > 0) {
        std::memmove(in_.data(), in_.data() + inStart_, inEnd_ - inStart_);
        inEnd_ -= inStart_;
        inStart_ = 0;
    }
    if (finished_) return;
    if (!flush()) return finish();
    if (peerClosed_ && out_.size() == outStart_) return finish();
    updateNotifiers();
}

void PortConnection::reply(std::string_view payload) {
    // Queued behind earlier replies to keep them in order; the common case, an empty queue,
    // goes out at once without copying the payload.
    if (out_.size() > outStart_) return appendReplyFrame(out_, payload);
    out_.clear();
    outStart_ = 0;
    if (!sendReplyFrame(fd_, payload, out_)) finish();
}

bool PortConnection::flush() {
    while (outStart_ < out_.size()) {
        const ssize_t n = ::send(fd_, out_.data() + outStart_, out_.size() - outStart_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            outStart_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
    out_.clear();
    outStart_ = 0;
    return true;
}

void PortConnection::onWritable() {
    if (finished_) return;
    if (!flush()) return finish();
    // Room again: serve what was held back while the client was not reading.
    serveBufferedRequests();
}

void PortConnection::updateNotifiers() {
    const bool pending = out_.size() > outStart_;
    writeNotifier_->setEnabled(pending);
    readNotifier_->setEnabled(!peerClosed_ && out_.size() - outStart_ <= kMaxPendingReplyBytes);
}

}  // namespace orbisel::port
