#pragma once

#include "HelperSession.h"
#include "SourceFactory.h"
#include "UptimeClock.h"
#include "orbisel/wire/Records.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QTimer;

namespace orbisel {

namespace port { class PortServer; }

// The helper's only endpoint: serves polls on the port, keeps one session per
// (stream, capture identifier, device name), reaps idle sessions.
//
// Main thread only, every operation: it has no lock of its own. Sessions guard their own
// state against their sources' threads.
class HelperServer {
public:
    explicit HelperServer(SourceFactory factory = makeSource,
                          const UptimeClock& clock = SystemUptimeClock::shared());
    ~HelperServer();
    HelperServer(const HelperServer&) = delete;
    HelperServer& operator=(const HelperServer&) = delete;

    // Registers the port; false when another helper holds it or it cannot be set up.
    bool start();
    // Closes the port and stops every session's source.
    void stop();
    // Serves the port on a listening socket the service manager handed over (see
    // port::PortServer::adopt) from the next start() on.
    void adoptPortSocket(int listeningFd);
    // Whether a client waits to be accepted on the port: the helper does not end then.
    bool hasPendingClients() const;

    // Request bytes in, response bytes out; false (and `response` empty) when the request
    // cannot be read or the response cannot be written.
    bool handle(std::string_view request, std::string& response);
    OrbiselHelperWire::PollResponse poll(const OrbiselHelperWire::PollRequest& request);
    // Drops the sessions not polled for more than `idle` seconds from the table and stops
    // their sources. Stopping is quick, but thousands at once are not: past the first
    // kStopsPerTurn, the rest are stopped on later turns of the event loop, so that other
    // clients' requests are answered in between. Their keys are free at once.
    void reap(double idle);
    static constexpr std::size_t kStopsPerTurn = 256;

    double lastActivity() const { return lastActivity_; }
    bool hasSessions() const { return !sessions_.empty(); }
    std::size_t sessionCount() const { return sessions_.size(); }
    const std::string& portError() const;
    bool portNameTaken() const;

    // What message id 3 does: the application brings up its window and returns true, or,
    // having no window system, returns false and hands the port over (the reply then says
    // "handover").
    void setShowWindowRequestHandler(std::function<bool()> handler) { showWindow_ = std::move(handler); }

    // The application's short version string, "0" when it has none.
    static const std::string& helperVersion();

    // Sent, with status interrupted and no session kept, when a source could not be made
    // or started for lack of resources; the next poll tries again.
    static constexpr std::string_view kOutOfMemoryDetail = "The helper ran out of memory starting this sensor.";
    static constexpr std::string_view kOutOfResourcesDetail =
        "The helper could not get the system resources to start this sensor.";
    static constexpr std::string_view kSourceFailedDetail = "The helper could not start this sensor.";

private:
    // A new session for `request`, or false with `response` filled in as the refusal.
    bool openSession(const OrbiselHelperWire::PollRequest& request, OrbiselHelperWire::PollResponse& response);
    void pollInto(const OrbiselHelperWire::PollRequest& request, OrbiselHelperWire::PollResponse& response);
    void onMessage(std::int32_t messageId, std::string_view payload, std::string& reply);
    port::PortServer& portServer();

    SourceFactory makeSource_;
    const UptimeClock& clock_;
    std::unique_ptr<port::PortServer> port_;
    std::unordered_map<std::string, std::shared_ptr<HelperSession>> sessions_;
    double lastActivity_;
    std::function<bool()> showWindow_;
    // Stops up to kStopsPerTurn of `unstopped_` and asks the event loop to come back for
    // the rest.
    void stopSome();

    // Reused by every request on the port, so a steady poll allocates nothing.
    std::string key_;
    OrbiselHelperWire::PollResponse response_;
    // Dropped from the table by reap(), sources not stopped yet; destroyed once stopped.
    std::vector<std::shared_ptr<HelperSession>> unstopped_;
    std::unique_ptr<QTimer> stopTimer_;
};

// The session table's key: stream, capture identifier and device name, kept apart by the
// capture identifier's length, so that no choice of names makes two requests share a key.
std::string sessionKey(const OrbiselHelperWire::PollRequest& request);

}  // namespace orbisel
