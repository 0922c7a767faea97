#pragma once

#include "PortServer.h"

#include <QSocketNotifier>

#include <memory>
#include <string>

namespace orbisel::port {

// One client connection, non-blocking: a client that stalls mid-frame, sends slowly or
// never reads its replies only ever holds up itself. Replies queue in `out_`; while more
// than kMaxPendingReplyBytes wait, no further request is read, so a client that never
// reads makes its own socket fill up instead of the helper's memory grow.
class PortConnection {
public:
    PortConnection(int fd, PortServer::Handler& handler, std::string& replyScratch,
                   std::function<void(PortConnection*)> onClosed);
    ~PortConnection();
    PortConnection(const PortConnection&) = delete;
    PortConnection& operator=(const PortConnection&) = delete;

    static constexpr std::size_t kMaxPendingReplyBytes = 1u << 20;

private:
    struct NotifierDeleter {
        void operator()(QSocketNotifier* n) const;
    };
    using Notifier = std::unique_ptr<QSocketNotifier, NotifierDeleter>;

    void onReadable();
    void onWritable();
    void serveBufferedRequests();
    void reply(std::string_view payload);
    bool flush();  // false when the connection broke
    void updateNotifiers();
    void finish();  // closes and tells the server, which then destroys this object

    int fd_;
    PortServer::Handler& handler_;
    std::string& replyScratch_;
    std::function<void(PortConnection*)> onClosed_;
    Notifier readNotifier_;
    Notifier writeNotifier_;
    std::string in_;  // bytes [inStart_, inEnd_) are received and not yet served
    std::size_t inStart_ = 0;
    std::size_t inEnd_ = 0;
    std::string out_;
    std::size_t outStart_ = 0;
    bool peerClosed_ = false;
    bool finished_ = false;
};

}  // namespace orbisel::port
