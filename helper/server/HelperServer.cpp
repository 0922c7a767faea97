#include "HelperServer.h"

#include "PortServer.h"
#include "orbisel/port/PortContract.h"
#include "orbisel/wire/Json.h"

namespace orbisel {

using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::PollRequest;
using OrbiselHelperWire::PollResponse;

namespace {

void appendSessionKey(std::string& key, const PollRequest& request) {
    key.append(OrbiselHelperWire::streamName(request.stream));
    key.push_back('\x1f');
    key.append(request.captureIdentifier);
    key.push_back('\x1f');
    key.append(request.deviceName);
}

}  // namespace

std::string sessionKey(const PollRequest& request) {
    std::string key;
    appendSessionKey(key, request);
    return key;
}

HelperServer::HelperServer(SourceFactory factory, const UptimeClock& clock)
    : makeSource_(std::move(factory)), clock_(clock), lastActivity_(clock.now()) {}

HelperServer::~HelperServer() { stop(); }

bool HelperServer::start() {
    if (port_ && port_->isServing()) return true;
    if (!port_) {
        port_ = std::make_unique<port::PortServer>(
            [this](std::int32_t id, std::string_view payload, std::string& reply) { onMessage(id, payload, reply); });
    }
    return port_->start(port::PortLocation::forServer());
}

const std::string& HelperServer::portError() const {
    static const std::string none;
    return port_ ? port_->errorString() : none;
}

bool HelperServer::portNameTaken() const { return port_ && port_->nameTaken(); }

void HelperServer::onMessage(std::int32_t messageId, std::string_view payload, std::string& reply) {
    if (messageId == port::kPollMessageId) {
        handle(payload, reply);
    } else if (messageId == port::kShowWindowMessageId && showWindow_) {
        if (!showWindow_()) reply = port::kHandoverReply;
    }
}

void HelperServer::stop() {
    if (port_) port_->stop();
    for (auto& [key, session] : sessions_) session->source().stop();
    sessions_.clear();
}

bool HelperServer::handle(std::string_view request, std::string& response) {
    response.clear();
    const auto read = OrbiselHelperWire::readPollRequest(request);
    if (!read) return false;
    pollInto(*read.value, response_);
    return OrbiselHelperWire::writeJson(response_, response);
}

PollResponse HelperServer::poll(const PollRequest& request) {
    PollResponse response;
    pollInto(request, response);
    return response;
}

void HelperServer::pollInto(const PollRequest& request, PollResponse& response) {
    lastActivity_ = clock_.now();
    response.protocolVersion = 1;
    response.helperVersion = helperVersion();

    key_.clear();
    appendSessionKey(key_, request);
    auto it = sessions_.find(key_);
    if (it == sessions_.end()) {
        SourceResult made = makeSource_(request);
        if (auto* failure = std::get_if<SourceFailure>(&made)) {
            // Nothing is stored, so the next poll tries again.
            response.status = HelperStreamStatus::deviceSupportMissing;
            response.detail = failure->text;
            response.session = OrbiselHelperWire::Uuid::random();
            response.samples.clear();
            return;
        }
        auto source = std::get<std::unique_ptr<HelperSensorSource>>(std::move(made));
        it = sessions_.emplace(key_, HelperSession::create(request.stream, std::move(source), clock_)).first;
    }
    HelperSession& session = *it->second;
    session.poll(request.after, response);
    response.session = session.id();
}

void HelperServer::reap(double idle) {
    const double now = clock_.now();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second->lastPoll() > idle) {
            it->second->source().stop();
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

const std::string& HelperServer::helperVersion() {
    static const std::string version = [] {
        const std::string v = ORBISEL_HELPER_VERSION;
        return v.empty() ? std::string("0") : v;
    }();
    return version;
}

}  // namespace orbisel
