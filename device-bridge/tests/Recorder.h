#pragma once

// Everything a stream task tells the helper, and every pause it takes, as one list of
// lines that a test compares with what it expects.

#include "Sleeper.h"
#include "StreamCallbacks.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orbisel::devicebridge::testing {

class Recorder {
public:
    // "status 5 Connect one iPhone (0 candidates).", "sample 90 45 valid t=12.5".
    StreamCallbacks callbacks();
    BridgeSampleCallback sampleCallback();
    BridgeStatusCallback statusCallback();

    void add(std::string line);
    std::vector<std::string> lines() const;
    std::vector<std::thread::id> threads() const;  // the thread of each callback, in order
    std::size_t size() const;
    void clear();  // lines and hook

    // Runs inside the callback that records line number `index` (from 0).
    std::function<void(std::size_t index, const std::string& line)> onLine;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::thread::id> threads_;
};

std::string number(double value);

// Records "sleep 0.5" for every pause (with " cancelled" when it ends early) and returns at
// once; `onSleep` runs first, so a test can stop the task in the middle of a pause.
class RecordingSleeper final : public Sleeper {
public:
    explicit RecordingSleeper(Recorder& recorder) : recorder_(recorder) {}

    bool sleep(Seconds duration, std::stop_token stop) override;

    std::function<void(Seconds)> onSleep;

private:
    Recorder& recorder_;
};

}  // namespace orbisel::devicebridge::testing
