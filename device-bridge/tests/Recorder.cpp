/*
 * Turns each sample, status report and pause from a stream task into one text line, appended in
 * order to a shared list. The sample and status callbacks and RecordingSleeper all feed add(),
 * which stores the line and its calling thread under one mutex and then runs the optional onLine
 * hook. Tests read the list back with lines(), threads() or size(), and clear() resets both lists
 * and the hook.
 */
#include "Recorder.h"

#include <sstream>

namespace orbisel::devicebridge::testing {

// Twelve significant digits in the default format, so 12.5 prints as "12.5" and 0.1 + 0.2 prints
// as "0.3" rather than a long tail.
std::string number(double value) {
    std::ostringstream out;
    out.precision(12);
    out << value;
    return out.str();
}

StreamCallbacks Recorder::callbacks() { return StreamCallbacks(sampleCallback(), statusCallback()); }

BridgeSampleCallback Recorder::sampleCallback() {
    return [this](std::span<const double> values, bool valid, double sensorTime) {
        std::string line = "sample";
        for (const double v : values) line += " " + number(v);
        line += valid ? " valid" : " invalid";
        line += " t=" + number(sensorTime);
        add(std::move(line));
    };
}

BridgeStatusCallback Recorder::statusCallback() {
    return [this](std::int64_t status, const char* detail) {
        std::string line = "status " + std::to_string(status);
        // An empty detail adds nothing, so a bare code reads "status 5".
        if (*detail != '\0') line += std::string(" ") + detail;
        add(std::move(line));
    };
}

void Recorder::add(std::string line) {
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        // The index is read under the same lock as the push, so it is this line's position even
        // when callbacks race.
        index = lines_.size();
        lines_.push_back(line);
        threads_.push_back(std::this_thread::get_id());
    }
    // Runs after the lock is released, so a hook may call lines() or size() without deadlocking.
    if (onLine) onLine(index, line);
}

std::vector<std::string> Recorder::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::thread::id> Recorder::threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

std::size_t Recorder::size() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

void Recorder::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    threads_.clear();
    onLine = nullptr;
}

bool RecordingSleeper::sleep(Seconds duration, std::stop_token stop) {
    if (onSleep) onSleep(duration);
    // Read after onSleep, so a hook that requests a stop turns this pause into "sleep 0.5
    // cancelled" and a false return.
    const bool cancelled = stop.stop_requested();
    recorder_.add("sleep " + number(duration.count()) + (cancelled ? " cancelled" : ""));
    return !cancelled;
}

}  // namespace orbisel::devicebridge::testing
