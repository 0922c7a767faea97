#pragma once

#include "orbisel/port/PortContract.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QObject;
class QSocketNotifier;

namespace orbisel::port {

class PortConnection;
class InstanceLock;

// The server side of the port, served from the Qt event loop of the thread that starts it
// (the main thread in the helper). Every call, and the handler, run on that thread.
class PortServer {
public:
    // Fills `reply` (given empty) with the reply payload; leaving it empty is the reply
    // with no data.
    using Handler = std::function<void(std::int32_t messageId, std::string_view payload, std::string& reply)>;

    explicit PortServer(Handler handler);
    ~PortServer();
    PortServer(const PortServer&) = delete;
    PortServer& operator=(const PortServer&) = delete;

    // Takes the per-user lock, removes a socket left by a helper that crashed, binds and
    // listens. False, changing nothing, when another process holds the lock or any step
    // fails; errorString() then says why and nameTaken() tells the first case.
    bool start(const PortLocation& location);
    // Closes the listener and every connection, removes the socket and frees the lock.
    void stop();

    bool isServing() const { return listenFd_ >= 0; }
    bool nameTaken() const;
    const std::string& errorString() const { return error_; }
    std::size_t connectionCount() const { return connections_.size(); }

private:
    void acceptPending();
    void dropConnection(PortConnection* connection);
    bool fail(std::string why);
    void closeListener();

    Handler handler_;
    std::unique_ptr<InstanceLock> lock_;
    int listenFd_ = -1;
    std::string socketPath_;
    std::unique_ptr<QSocketNotifier> acceptNotifier_;
    std::vector<std::unique_ptr<PortConnection>> connections_;
    // A connection closes from inside its own notifier callback, so it is destroyed later,
    // from the event loop; `context_` going away cancels that.
    std::vector<std::unique_ptr<PortConnection>> closed_;
    std::unique_ptr<QObject> context_;
    std::string replyScratch_;  // one reply buffer for all connections: replies are built one at a time
    std::string error_;
};

}  // namespace orbisel::port
