#pragma once

#include "orbisel/port/PortContract.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QObject;
class QSocketNotifier;
class QTimer;

namespace orbisel::port {

class PortConnection;
class InstanceLock;
struct ConnectionHost;

// The server side of the port, served from the Qt event loop of the thread that starts it
// (the main thread in the helper). Every call, and the handler, run on that thread.
//
// Local clients cannot hurt each other or the helper: connections take turns, a few
// requests each, so one client's backlog never delays another's request by more than a
// turn; each connection's buffers are bounded and sized to need; and when connections or
// descriptors run out, new clients wait in the listen queue until one closes, without the
// server spinning on a listener it cannot accept from.
class PortServer {
public:
    // Fills `reply` (given empty) with the reply payload; leaving it empty is the reply
    // with no data.
    using Handler = std::function<void(std::int32_t messageId, std::string_view payload, std::string& reply)>;

    struct Limits {
        // Requests served on one connection before the others get their turn.
        std::size_t requestsPerTurn = 16;
        // Replies waiting to be read by a client, beyond which its requests wait unread.
        std::size_t maxPendingReplyBytes = 1u << 20;
        // Connections served at once; 0 is as many as the descriptor limit allows, less
        // kReservedDescriptors for the rest of the process (sensors, plug-ins, devices).
        std::size_t maxConnections = 0;
    };
    static constexpr std::size_t kReservedDescriptors = 64;

    explicit PortServer(Handler handler) : PortServer(std::move(handler), Limits{}) {}
    PortServer(Handler handler, Limits limits);
    ~PortServer();
    PortServer(const PortServer&) = delete;
    PortServer& operator=(const PortServer&) = delete;

    // Takes the per-user lock, removes a socket left by a helper that crashed, binds and
    // listens. False, changing nothing, when another process holds the lock or any step
    // fails; errorString() then says why and nameTaken() tells the first case. The
    // location's notice, if any, goes to stderr.
    //
    // With a socket handed over (see adopt()), it serves on that one instead: nothing is
    // removed or bound, and the socket must be the one at the location's path.
    bool start(const PortLocation& location);
    // Closes the listener and every connection and frees the lock. A socket this server
    // bound is removed; a handed-over one is left to whoever made it, still listening, so
    // that the next client's connect starts a helper again.
    void stop();
    // Serve on `listeningFd`, a listening Unix stream socket made by the service manager,
    // from the next start() on; the server owns it from now on. Every later start() uses
    // it too: binding a socket of our own would take the path away from the service manager.
    void adopt(int listeningFd);
    bool servesHandedOverSocket() const { return handedOverFd_ >= 0; }
    // Whether a client waits in the listen queue, not yet accepted.
    bool hasPendingConnections() const;

    bool isServing() const { return listenFd_ >= 0; }
    bool nameTaken() const;
    const std::string& errorString() const { return error_; }
    std::size_t connectionCount() const { return connections_.size(); }
    // Bytes held in the request and reply buffers of all connections.
    std::size_t bufferedBytes() const;

private:
    void acceptPending();
    void pauseAccepting(bool retryLater);
    void resumeAccepting();
    void connectionClosed(std::uint64_t id, std::size_t releasedBytes);
    void wantsTurn(std::uint64_t id);
    void serveTurns();
    void destroyClosed();
    bool fail(std::string why);
    bool bindOwnSocket(const PortLocation& location);
    bool useHandedOverSocket(const PortLocation& location);
    void closeListener();

    Limits limits_;
    std::size_t maxConnections_ = 0;
    std::unique_ptr<ConnectionHost> host_;
    std::unique_ptr<InstanceLock> lock_;
    int listenFd_ = -1;
    int handedOverFd_ = -1;
    // The socket file this server bound, removed when it stops; empty for a handed-over one.
    std::string socketPath_;
    // Where the socket found at the port's path waits to be put back when we stop.
    std::string setAsidePath_;
    static constexpr const char* kSetAsideSuffix = ".set-aside";
    std::unique_ptr<QSocketNotifier> acceptNotifier_;
    bool acceptPaused_ = false;
    std::unique_ptr<QTimer> acceptRetry_;  // after running out of descriptors
    std::uint64_t nextId_ = 1;
    std::unordered_map<std::uint64_t, std::unique_ptr<PortConnection>> connections_;
    // A connection closes from inside its own notifier callback, so it is destroyed later,
    // from the event loop; `context_` going away cancels that.
    std::vector<std::unique_ptr<PortConnection>> closed_;
    // Connections with requests left over, in the order they get their next turn.
    std::vector<std::uint64_t> waiting_;
    std::vector<std::uint64_t> turn_;
    bool turnScheduled_ = false;
    // Memory given back by closed connections since the heap was last trimmed.
    std::size_t closedSinceTrim_ = 0;
    std::size_t releasedSinceTrim_ = 0;
    std::unique_ptr<QTimer> trim_;
    std::unique_ptr<QObject> context_;
    std::string lastNotice_;
    std::string error_;
};

}  // namespace orbisel::port
