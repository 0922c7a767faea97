/*
 * Implements the device, motion service, motion manager and motion stream interfaces by sending
 * JSON requests to a device agent over a socket. Each request opens a fresh connection through
 * exchange(), which bounds send and receive by one deadline and ends early when the caller's stop
 * token wakes it. Opening a stream keeps that connection and hands it to AgentStream, which reads
 * batch, end and error messages until the stream ends or fails. connect() sets a flag that
 * motionService() requires, and capabilities are fetched anew each time a service or manager is
 * asked for.
 */
#include "AgentDevice.h"

#include "DeviceDirectory.h"
#include "MessageChannel.h"
#include "Protocol.h"
#include "Waker.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

namespace orbisel::devicesupport::detail {
namespace {

using Endpoint = std::shared_ptr<const AgentEndpoint>;

// One description for every cancellation, whether the stop came before connecting or during a
// wait.
const char* const kCancelled = "Cancelled.";

Error malformed(const std::string& problem) {
    return Error("The device agent sent a malformed message: " + problem + ".");
}

Error lostConnection(const std::string& problem) {
    return Error("Lost the connection to the device agent: " + problem + ".");
}

Error outOfDescriptors() {
    return Error(std::string("Cannot create an event descriptor: ") + std::strerror(errno) + ".");
}

// A whole number of seconds prints as seconds, anything else as milliseconds: 3000 gives "3 s",
// 2500 gives "2500 ms".
std::string secondsText(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// A connection that has sent its request and received the expected answer.
struct Exchange {
    std::unique_ptr<MessageChannel> channel;
    nlohmann::json reply;
};

// Sends one request on a fresh connection and waits, up to the request timeout, for the
// reply of `expectedType` or an error from the agent.
Result<Exchange> exchange(const AgentEndpoint& endpoint, const nlohmann::json& request,
                          std::string_view expectedType, std::stop_token stop) {
    // Checked before connecting, so an already stopped caller opens no socket.
    if (stop.stop_requested()) return Error(kCancelled);
    auto fd = connectToAgent(endpoint.socketPath);
    if (!fd) return fd.error();
    auto channel = std::make_unique<MessageChannel>(std::move(fd.value()));
    Waker waker;
    if (!waker.valid()) return outOfDescriptors();
    // Triggers the waker's descriptor when stop is requested; send and receive watch that
    // descriptor and return woken, which becomes kCancelled.
    WakeOnStop wakeOnStop(waker, stop);
    // One deadline covers sending and receiving together, so the whole exchange, not each step, is
    // bounded by requestTimeout.
    const auto deadline = Clock::now() + endpoint.requestTimeout;

    const auto sent = channel->send(request, deadline, waker.fd());
    // A send that did not finish passes its own status on, so the switch below reports the first
    // failure.
    auto reply = sent.status == IoStatus::done ? channel->receive(deadline, waker.fd()) : sent;
    switch (reply.status) {
    case IoStatus::done: break;
    case IoStatus::woken: return Error(kCancelled);
    case IoStatus::timedOut:
        return Error("The device agent did not answer within " + secondsText(endpoint.requestTimeout) + ".");
    case IoStatus::closed: return Error("The device agent closed the connection without answering.");
    case IoStatus::malformed: return malformed(reply.problem);
    case IoStatus::failed: return lostConnection(reply.problem);
    }
    const auto& type = reply.message.at("type").get_ref<const std::string&>();
    // An error answer from the agent is returned with the agent's own description; an error
    // message that cannot be decoded counts as malformed.
    if (type == "error") {
        auto description = decodeErrorDescription(reply.message);
        if (!description) return malformed(description.error().description());
        return Error(std::move(description.value()));
    }
    if (type != expectedType)
        return malformed("expected \"" + std::string(expectedType) + "\" but got \"" + type + "\"");
    // The open connection is returned with the reply, so open() can keep it as the stream's
    // connection.
    return Exchange{std::move(channel), std::move(reply.message)};
}

template <class Snapshot>
class AgentStream final : public MotionStream<Snapshot> {
public:
    AgentStream(std::unique_ptr<MessageChannel> channel, Waker waker)
        : channel_(std::move(channel)), waker_(std::move(waker)) {}

    NextBatch<Snapshot> nextBatch(std::stop_token stop) override {
        // Readers take turns on the connection, but one waiting for its turn still answers
        // its own stop request at once: holding a mutex across the read would leave it
        // blocked until the reader ahead of it is done, however long that takes.
        std::unique_lock lock(mutex_);
        // The wait returns false when stop is triggered while another reader holds the turn, so
        // this caller is cancelled without touching the connection.
        if (!turnFree_.wait(lock, stop, [&] { return !reading_; })) return {BatchStatus::cancelled, {}, {}};
        // Checked after getting the turn, so every call after an end or a failure repeats that
        // result.
        if (finished_) return *finished_;
        reading_ = true;
        // Released during the read so other waiting readers can still answer their own stop
        // requests.
        lock.unlock();
        auto result = read(stop);
        lock.lock();
        reading_ = false;
        // Batches and cancellations leave the stream open; only end and failure are stored and
        // release the connection.
        if (result.status == BatchStatus::ended || result.status == BatchStatus::failed) {
            finished_ = result;
            channel_.reset();
        }
        lock.unlock();
        // Notified after unlocking, handing the turn to one waiting reader.
        turnFree_.notify_one();
        return result;
    }

private:
    // Only the reader whose turn it is touches the channel and the waker.
    NextBatch<Snapshot> read(const std::stop_token& stop) {
        // A wake left over from an earlier reader's stop is cleared below when the wait
        // reports it; clearing it up front would cost a system call on every batch.
        WakeOnStop wakeOnStop(waker_, stop);
        for (;;) {
            // Checked on every pass, so a wake caused by this reader's own stop ends the loop as
            // cancelled.
            if (stop.stop_requested()) return {BatchStatus::cancelled, {}, {}};
            // No deadline: a stream waits for the agent as long as it takes, and only the waker or
            // the connection ends the wait.
            auto in = channel_->receive(std::nullopt, waker_.fd());
            switch (in.status) {
            // Clears a wake, possibly one left by an earlier reader, and loops; the stop check at
            // the top then decides whether this reader was the one stopped.
            case IoStatus::woken: waker_.clear(); continue;
            case IoStatus::timedOut:  // no deadline was given; treat as a closed connection
            case IoStatus::closed:
                return {BatchStatus::failed, {},
                        Error("The device agent closed the stream without ending it; it may have quit.")};
            case IoStatus::malformed: return {BatchStatus::failed, {}, malformed(in.problem)};
            case IoStatus::failed: return {BatchStatus::failed, {}, lostConnection(in.problem)};
            case IoStatus::done: return interpret(in.message);
            }
        }
    }

    NextBatch<Snapshot> interpret(const nlohmann::json& message) {
        const auto& type = message.at("type").get_ref<const std::string&>();
        if (type == "batch") {
            auto batch = decode(message);
            if (!batch) return {BatchStatus::failed, {}, malformed(batch.error().description())};
            return {BatchStatus::batch, std::move(batch.value()), {}};
        }
        if (type == "end") return {BatchStatus::ended, {}, {}};
        if (type == "error") {
            auto description = decodeErrorDescription(message);
            if (!description) return {BatchStatus::failed, {}, malformed(description.error().description())};
            return {BatchStatus::failed, {}, Error(std::move(description.value()))};
        }
        // Any other type inside a stream fails it, which also makes the failure final.
        return {BatchStatus::failed, {}, malformed("unexpected message type \"" + type + "\" in a stream")};
    }

    // Chooses the decoder at compile time from the snapshot type.
    static auto decode(const nlohmann::json& message) {
        if constexpr (std::is_same_v<Snapshot, HingeAngleSnapshot>) return decodeHingeBatch(message);
        else return decodeSpatialBatch(message);
    }

    std::mutex mutex_;
    std::condition_variable_any turnFree_;
    bool reading_ = false;  // guarded by mutex_
    std::unique_ptr<MessageChannel> channel_;
    Waker waker_;
    // Ended and failed are final: the connection is released and later calls repeat them.
    std::optional<NextBatch<Snapshot>> finished_;  // guarded by mutex_
};

class AgentMotionManager final : public MotionManager {
public:
    AgentMotionManager(Endpoint endpoint, Capabilities capabilities)
        : endpoint_(std::move(endpoint)), capabilities_(capabilities) {}

    bool supportsHingeAngle() const override { return capabilities_.hingeAngle; }
    bool supportsSpatialOrientation() const override { return capabilities_.spatialOrientation; }

    Result<std::shared_ptr<HingeAngleStream>> openHingeAngleStream(const StreamConfiguration& configuration,
                                                                   std::stop_token stop) override {
        return open<HingeAngleSnapshot>(StreamKind::hingeAngle, configuration, std::move(stop));
    }

    Result<std::shared_ptr<SpatialOrientationStream>> openSpatialOrientationStream(
        const StreamConfiguration& configuration, std::stop_token stop) override {
        return open<SpatialOrientationSnapshot>(StreamKind::spatialOrientation, configuration, std::move(stop));
    }

private:
    template <class Snapshot>
    Result<std::shared_ptr<MotionStream<Snapshot>>> open(StreamKind kind, const StreamConfiguration& configuration,
                                                         std::stop_token stop) {
        // Validated before connecting, so a bad configuration never reaches the agent.
        if (auto valid = validateConfiguration(configuration); !valid) return valid.error();
        auto opened = exchange(*endpoint_, makeOpenRequest(kind, configuration), "opened", std::move(stop));
        if (!opened) return opened.error();
        // The stream gets its own waker because the one used inside exchange() is destroyed when
        // it returns.
        Waker waker;
        if (!waker.valid()) return outOfDescriptors();
        return std::shared_ptr<MotionStream<Snapshot>>(
            std::make_shared<AgentStream<Snapshot>>(std::move(opened.value().channel), std::move(waker)));
    }

    Endpoint endpoint_;
    Capabilities capabilities_;
};

// Shared by motionService() and motionManager(); a reply that cannot be decoded is reported as
// malformed.
Result<Capabilities> fetchCapabilities(const AgentEndpoint& endpoint, std::stop_token stop) {
    auto reply = exchange(endpoint, makeRequest("capabilities"), "capabilities", std::move(stop));
    if (!reply) return reply.error();
    auto capabilities = decodeCapabilities(reply.value().reply);
    if (!capabilities) return malformed(capabilities.error().description());
    return capabilities.value();
}

class AgentMotionService final : public MotionService {
public:
    explicit AgentMotionService(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}

    Result<std::shared_ptr<MotionManager>> motionManager(std::stop_token stop) override {
        // Asked afresh: the agent may have gone since the service was obtained.
        auto capabilities = fetchCapabilities(*endpoint_, std::move(stop));
        if (!capabilities) return capabilities.error();
        return std::shared_ptr<MotionManager>(std::make_shared<AgentMotionManager>(endpoint_, capabilities.value()));
    }

private:
    Endpoint endpoint_;
};

}  // namespace

// The endpoint is shared and immutable, so services and managers created from this device keep
// using it after the device is gone.
AgentDevice::AgentDevice(AgentEndpoint endpoint)
    : endpoint_(std::make_shared<const AgentEndpoint>(std::move(endpoint))) {}

Result<DeviceInfo> AgentDevice::deviceInfo(std::stop_token stop) {
    auto reply = exchange(*endpoint_, makeRequest("info"), "info", std::move(stop));
    if (!reply) return reply.error();
    auto info = decodeInfo(reply.value().reply);
    if (!info) return malformed(info.error().description());
    return info.value();
}

Result<void> AgentDevice::connect(std::stop_token stop) {
    auto reply = exchange(*endpoint_, makeRequest("connect"), "connected", std::move(stop));
    if (!reply) return reply.error();
    // Set only after a successful answer and never cleared here.
    connected_ = true;
    return {};
}

Result<std::shared_ptr<MotionService>> AgentDevice::motionService(std::stop_token stop) {
    // Checked locally, so an unconnected device fails without contacting the agent.
    if (!connected_) return Error("The device is not connected; connect to it first.");
    auto capabilities = fetchCapabilities(*endpoint_, std::move(stop));
    if (!capabilities) return capabilities.error();
    // The agent may answer yet offer no motion service, which is reported as a failure here.
    if (!capabilities.value().motionService) return Error("The device offers no motion service.");
    return std::shared_ptr<MotionService>(std::make_shared<AgentMotionService>(endpoint_));
}

}  // namespace orbisel::devicesupport::detail
