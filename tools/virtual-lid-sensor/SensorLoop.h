#pragma once

#include "ScriptPlayer.h"
#include "UhidDevice.h"

#include <cstdio>
#include <string>

namespace orbisel::virtualsensor {

// Runs the device until `quit`, a signal or a fatal error: answers the kernel's requests
// from the script, feeds in script lines arriving on `scriptFd` (or none when it is -1)
// and logs every event, time-stamped, to `log`.
class SensorLoop {
public:
    SensorLoop(UhidDevice& device, ScriptPlayer& player, int scriptFd, int signalFd, std::FILE* log);

    // Creates the device, then serves it. The exit status: 0 after quit or a signal, 1 after
    // an error (said on stderr).
    int run();

private:
    bool runControls();
    void readScriptInput();
    void takeScriptLine(const std::string& line);
    bool handleDeviceEvent();
    void answer(const DeviceEvent& request);
    void logEvent(const std::string& text);

    UhidDevice& device_;
    ScriptPlayer& player_;
    int scriptFd_;
    const int signalFd_;
    std::FILE* const log_;
    std::string pendingInput_;
    unsigned scriptLine_ = 0;
    unsigned long requests_ = 0;
    bool quit_ = false;
};

}  // namespace orbisel::virtualsensor
