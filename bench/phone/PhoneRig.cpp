/*
 * Starts the child processes a benchmark needs and talks to the helper's port. PhoneRig runs every
 * child with the private runtime directory in its environment and SIGTERM as its stop signal, and
 * each start returns only once the child is ready: a simulator when its output shows "Serving
 * until", the helper when a probe poll is answered. Poller keeps one PortClient and reusable
 * buffers and connects only when needed; pollRequest fills in a request's stream, capture
 * identifier and device name.
 */
#include "PhoneRig.h"

#include "orbisel/port/PortContract.h"
#include "orbisel/testing/Eventually.h"
#include "orbisel/wire/Json.h"

#include <csignal>
#include <stdexcept>

namespace orbisel::bench {

using namespace std::chrono_literals;

void PhoneRig::startSimulator(std::vector<std::string> options) {
    // The simulator binary goes in front as the program to run, followed by the caller's options.
    options.insert(options.begin(), ORBISEL_DEVICE_SIMULATOR);
    simulators_.push_back(std::make_unique<testing::ChildProcess>(
        options, testing::ChildProcess::Options{.environment = {runtime_.environmentEntry()}, .stopSignal = SIGTERM}));
    const auto& started = *simulators_.back();
    // Throws with the simulator's output if it never reports serving within eventually's limit.
    if (!testing::eventually([&] { return started.out().find("Serving until") != std::string::npos; }))
        throw std::runtime_error("the device simulator did not start:\n" + started.output());
}

void PhoneRig::startHelper() {
    helper_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{ORBISEL_HELPER_BINARY, "--serve"},
        testing::ChildProcess::Options{.environment = {runtime_.environmentEntry()}, .stopSignal = SIGTERM});
    Poller probe;
    // Any decoded reply counts as an answer, whatever the macLidAngle stream's status.
    if (!testing::eventually([&] { return probe.poll(pollRequest(OrbiselHelperWire::Stream::macLidAngle)).has_value(); }))
        throw std::runtime_error("the helper did not answer (" + probe.error() + "):\n" + helper_->output());
}

std::string PhoneRig::output() const {
    std::string text;
    // The helper section appears only once startHelper has run.
    if (helper_) text += "--- helper\n" + helper_->output();
    for (std::size_t i = 0; i < simulators_.size(); ++i)
        text += "--- simulator " + std::to_string(i) + "\n" + simulators_[i]->output();
    return text;
}

std::optional<OrbiselHelperWire::PollResponse> Poller::poll(const OrbiselHelperWire::PollRequest& request) {
    // Cleared first so error() describes only this poll.
    error_.clear();
    json_.clear();  // the writer appends
    if (!OrbiselHelperWire::writeJson(request, json_)) {
        error_ = "the request cannot be written";
        return std::nullopt;
    }
    // Connects only when not already connected; connecting and the request each get 2 s, and a
    // failure leaves the client's error in error_.
    if ((!client_.isConnected() && !client_.connectToHelper(2s)) ||
        !client_.request(port::kPollMessageId, json_, reply_, 2s)) {
        error_ = client_.error();
        return std::nullopt;
    }
    auto response = OrbiselHelperWire::readPollResponse(reply_);
    // An undecodable reply returns nullopt, with the raw reply kept in the error text.
    if (!response.value) error_ = "unreadable reply: " + reply_;
    return response.value;
}

// Empty identifier and name are the defaults, as the header declares.
OrbiselHelperWire::PollRequest pollRequest(OrbiselHelperWire::Stream stream, std::string captureIdentifier,
                                           std::string deviceName) {
    OrbiselHelperWire::PollRequest request;
    request.stream = stream;
    request.captureIdentifier = std::move(captureIdentifier);
    request.deviceName = std::move(deviceName);
    return request;
}

}  // namespace orbisel::bench
