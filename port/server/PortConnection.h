#pragma once

#include "ByteBuffer.h"
#include "PortServer.h"

#include <QSocketNotifier>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orbisel::port {

// What the connections of one server share; everything runs on the server's thread.
struct ConnectionHost {
    PortServer::Handler handler;
    PortServer::Limits limits;
    // Replies are built one at a time, so one buffer serves every connection.
    std::string reply;
    // Every read lands here first: a whole request is served from it without ever being
    // copied, so only what is left over costs a connection memory of its own.
    static constexpr std::size_t kReadSize = 64 * 1024;
    std::unique_ptr<char[]> readBuffer = std::make_unique_for_overwrite<char[]>(kReadSize);
    // The connection is done (its descriptor closed, its buffers released); it is to be
    // destroyed later, from the event loop.
    std::function<void(std::uint64_t id, std::size_t releasedBytes)> closed;
    // The connection has requests left over for another turn.
    std::function<void(std::uint64_t id)> wantsTurn;
};

// One client connection, non-blocking: a client that stalls mid-frame, sends slowly,
// floods requests or never reads its replies only ever holds up itself. At most a turn's
// worth of requests is served at a time; replies queue in `out_`, and while more than the
// limit waits there no further request is served or read, so a client that does not read
// makes its own socket fill up instead of the helper's memory grow.
class PortConnection {
public:
    PortConnection(std::uint64_t id, int fd, ConnectionHost& host);
    ~PortConnection();
    PortConnection(const PortConnection&) = delete;
    PortConnection& operator=(const PortConnection&) = delete;

    std::uint64_t id() const { return id_; }
    // Serves the next turn's worth of the requests already received.
    void serveTurn();
    std::size_t bufferedBytes() const { return in_.capacity() + out_.capacity(); }

private:
    struct NotifierDeleter {
        void operator()(QSocketNotifier* n) const;
    };
    using Notifier = std::unique_ptr<QSocketNotifier, NotifierDeleter>;

    void onReadable();
    void onWritable();
    // Serves up to a turn's worth of the whole requests at the front of `received`;
    // returns how many bytes they took.
    std::size_t serve(std::string_view received);
    void keep(std::string_view received);
    void queueReply(std::string_view payload);
    bool flush();  // false when the connection broke
    bool requestWaiting() const;
    void afterTurn();  // sends what it can, then decides what to wait for next
    void finish();     // closes and tells the server, which then destroys this object

    const std::uint64_t id_;
    int fd_;
    ConnectionHost& host_;
    Notifier readNotifier_;
    Notifier writeNotifier_;
    ByteBuffer in_;   // received and not yet served
    ByteBuffer out_;  // replies not yet sent
    bool peerClosed_ = false;
    bool awaitingTurn_ = false;
    bool finished_ = false;
};

}  // namespace orbisel::port
