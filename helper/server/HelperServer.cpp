/*
 * Answers helper polls on the main thread. handle() parses a request from the port, and pollInto()
 * keys it by stream, capture identifier and device name and serves it from the session stored
 * under that key; the session is opened through the source factory on its first poll. A refusal
 * stores nothing, so the next poll with that key asks the factory again. reap() takes idle
 * sessions out of the table at once but stops their sources kStopsPerTurn at a time, and a
 * zero-interval single-shot timer brings the event loop back for the rest.
 */
#include "HelperServer.h"

#include "PortServer.h"
#include "orbisel/port/PortContract.h"
#include "orbisel/wire/Json.h"

#include <QTimer>

#include <array>
#include <charconv>
#include <new>
#include <system_error>

namespace orbisel {

using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollRequest;
using OrbiselHelperWire::PollResponse;

namespace {

// Only the capture identifier needs its length: the stream name is one of three fixed
// words and the device name runs to the end. Built in place, so a steady poll allocates
// nothing once `key` has grown to size.
void appendSessionKey(std::string& key, const PollRequest& request) {
    // Worked example: capture "ab" with device "c" gives the stream name, 0x1f, then "2:abc",
    // while capture "a" with device "bc" gives "1:abc"; the length prefix tells the two apart.
    key.append(OrbiselHelperWire::streamName(request.stream));
    key.push_back('\x1f');
    // 24 chars hold the 20 digits of the largest 64-bit size, so to_chars has room.
    std::array<char, 24> length{};
    const auto written = std::to_chars(length.data(), length.data() + length.size(), request.captureIdentifier.size());
    key.append(length.data(), written.ptr);
    key.push_back(':');
    key.append(request.captureIdentifier);
    key.append(request.deviceName);
}

// Each refusal carries a fresh random session id and no samples; clearing matters because handle()
// reuses one response object across requests.
void refuse(PollResponse& response, HelperStreamStatus status, std::string_view detail) {
    response.status = status;
    response.detail = detail;
    response.session = OrbiselHelperWire::Uuid::random();
    response.samples.clear();
}

}  // namespace

std::string sessionKey(const PollRequest& request) {
    std::string key;
    appendSessionKey(key, request);
    return key;
}

HelperServer::HelperServer(SourceFactory factory, const UptimeClock& clock)
    : makeSource_(std::move(factory)), clock_(clock), lastActivity_(clock.now()) {}

// stop() stops every source, reaped ones still queued included, so the timer has nothing left to
// do when it is destroyed.
HelperServer::~HelperServer() {
    stop();
    stopTimer_.reset();
}

// The callback captures this; port_ is owned here, so the port server is destroyed with the
// helper.
port::PortServer& HelperServer::portServer() {
    if (!port_) {
        port_ = std::make_unique<port::PortServer>(
            [this](std::int32_t id, std::string_view payload, std::string& reply) { onMessage(id, payload, reply); });
    }
    return *port_;
}

bool HelperServer::start() {
    if (port_ && port_->isServing()) return true;
    return portServer().start(port::PortLocation::forServer());
}

void HelperServer::adoptPortSocket(int listeningFd) { portServer().adopt(listeningFd); }

bool HelperServer::hasPendingClients() const { return port_ && port_->hasPendingConnections(); }

const std::string& HelperServer::portError() const {
    static const std::string none;
    return port_ ? port_->errorString() : none;
}

bool HelperServer::portNameTaken() const { return port_ && port_->nameTaken(); }

void HelperServer::onMessage(std::int32_t messageId, std::string_view payload, std::string& reply) {
    if (messageId == port::kPollMessageId) {
        handle(payload, reply);
    } else if (messageId == port::kShowWindowMessageId && showWindow_) {
        // A handler returning true leaves the reply as it is, and so do ids other than the two
        // handled here.
        if (!showWindow_()) reply = port::kHandoverReply;
    }
}

void HelperServer::stop() {
    if (port_) port_->stop();
    for (auto& [key, session] : sessions_) session->source().stop();
    sessions_.clear();
    // Sessions already reaped but not yet stopped are stopped here too, all at once.
    for (auto& session : unstopped_) session->source().stop();
    unstopped_.clear();
    if (stopTimer_) stopTimer_->stop();
}

bool HelperServer::handle(std::string_view request, std::string& response) {
    // Cleared first, so every false return leaves the response empty.
    response.clear();
    try {
        const auto read = OrbiselHelperWire::readPollRequest(request);
        // An unreadable request returns before pollInto, so it neither touches lastActivity nor
        // opens a session.
        if (!read) return false;
        pollInto(*read.value, response_);
        return OrbiselHelperWire::writeJson(response_, response);
    } catch (const std::exception&) {
        // Out of memory somewhere on the way: an empty reply, like any other request that
        // cannot be answered, rather than an exception in the event loop.
        response.clear();
        return false;
    }
}

PollResponse HelperServer::poll(const PollRequest& request) {
    PollResponse response;
    pollInto(request, response);
    return response;
}

void HelperServer::pollInto(const PollRequest& request, PollResponse& response) {
    // Set before anything can refuse, so a refused poll still counts as activity.
    lastActivity_ = clock_.now();
    // The reply's protocol version is 1 whatever version the request names.
    response.protocolVersion = 1;
    response.helperVersion = helperVersion();

    key_.clear();
    appendSessionKey(key_, request);
    auto it = sessions_.find(key_);
    if (it == sessions_.end()) {
        // Nothing is stored on a refusal, so the next poll tries again.
        if (!openSession(request, response)) return;
        it = sessions_.find(key_);
    }
    HelperSession& session = *it->second;
    session.poll(request.after, response);
    response.session = session.id();
}

bool HelperServer::openSession(const PollRequest& request, PollResponse& response) {
    std::shared_ptr<HelperSession> session;
    std::string_view refusal;
    try {
        // Exceptions from the factory itself land in the same catches as those from create() and
        // emplace().
        SourceResult made = makeSource_(request);
        if (auto* failure = std::get_if<SourceFailure>(&made)) {
            refuse(response, HelperStreamStatus::deviceSupportMissing, failure->text);
            return false;
        }
        auto source = std::get<std::unique_ptr<HelperSensorSource>>(std::move(made));
        session = HelperSession::create(request.stream, std::move(source), clock_);
        sessions_.emplace(key_, session);
        return true;
    } catch (const std::bad_alloc&) {
        refusal = kOutOfMemoryDetail;
    } catch (const std::system_error&) {
        // Typically a thread the system would not start.
        refusal = kOutOfResourcesDetail;
    } catch (...) {
        refusal = kSourceFailedDetail;
    }
    // session is set only when emplace threw after create() succeeded; when create() throws, it
    // has already stopped the source itself.
    if (session) session->source().stop();  // started, but the table could not take it
    refuse(response, HelperStreamStatus::interrupted, refusal);
    return false;
}

void HelperServer::reap(double idle) {
    const double now = clock_.now();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        // Strictly more than idle: with idle 5, a session last polled at 0 stays at time 5 and
        // goes at 5.001.
        if (now - it->second->lastPoll() > idle) {
            // Erasing frees the key at once; the source is stopped later, in stopSome().
            unstopped_.push_back(std::move(it->second));
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    stopSome();
}

void HelperServer::stopSome() {
    // Example: 1000 reaped sessions are stopped as 256 now, then 256, 256 and 232 on three timer
    // turns.
    for (std::size_t stopped = 0; stopped < kStopsPerTurn && !unstopped_.empty(); ++stopped) {
        unstopped_.back()->source().stop();
        unstopped_.pop_back();  // the session goes once its source is told to stop
    }
    if (unstopped_.empty()) return;
    if (!stopTimer_) {
        stopTimer_ = std::make_unique<QTimer>();
        stopTimer_->setSingleShot(true);
        // Fires on a later turn of the event loop, so requests queued meanwhile are answered
        // between batches.
        stopTimer_->setInterval(0);
        QObject::connect(stopTimer_.get(), &QTimer::timeout, [this] { stopSome(); });
    }
    if (!stopTimer_->isActive()) stopTimer_->start();
}

const std::string& HelperServer::helperVersion() {
    static const std::string version = [] {
        const std::string v = ORBISEL_HELPER_VERSION;
        return v.empty() ? std::string("0") : v;
    }();
    return version;
}

}  // namespace orbisel
