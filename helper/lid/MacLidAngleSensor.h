#pragma once

#include "HelperSensorSource.h"
#include "UptimeClock.h"
#include "WorkerPool.h"
#include "orbisel/hid/HidBackend.h"
#include "orbisel/hid/HidapiBackend.h"

#include <chrono>
#include <memory>
#include <string_view>

namespace orbisel {

// The lid angle of Apple laptops, in degrees, read from the sensor hub's feature report 1
// about 62 times a second. Everything, callbacks included, runs on the sensor's private
// serial queue ("orbiselapp.helper.lid-angle") on the lid sensors' shared worker pool.
//
// When the device goes away while streaming (unplugged, its driver rebound, re-created
// across suspend) the sensor closes it, says interrupted, and looks for it again at most
// once a second; it streams again as soon as it reads.
class MacLidAngleSensor final : public HelperSensorSource {
public:
    // What runs the reads while streaming: the queue's 16 ms timer, or only tickForTesting().
    enum class Ticking { timer, manual };

    static constexpr std::string_view kQueueLabel = "orbiselapp.helper.lid-angle";
    static constexpr std::chrono::milliseconds kReadInterval{16};
    // How often a sensor whose device went away looks for it again, in uptime seconds.
    static constexpr double kSearchInterval = 1.0;

    static constexpr std::string_view kNoSensorDetail = "This Mac has no lid angle sensor.";
    static constexpr std::string_view kStoppedRespondingDetail = "The lid angle sensor stopped responding.";
    static constexpr std::string_view kNoAccessDetail =
        "The lid angle sensor is present but this user may not open it. The helper's package (or install step) "
        "puts the udev rule 70-orbiselapp-lid-angle.rules in /usr/lib/udev/rules.d (or /etc/udev/rules.d) to "
        "grant access; reload udev once it is there.";
    static constexpr std::string_view kNoResourcesDetail =
        "The lid angle sensor is present but the helper has run out of file descriptors or memory to open it.";
    static constexpr std::string_view kNoThreadDetail =
        "The lid angle sensor cannot be read: the system refused the helper a thread to read it on.";

    // Touches no HID device and starts no thread until start(). `clock` stamps the samples
    // and paces the search for a lost device; it and `pool` must outlive the sensor's work.
    explicit MacLidAngleSensor(std::shared_ptr<hid::HidBackend> backend = hid::HidapiBackend::shared(),
                               const UptimeClock& clock = SystemUptimeClock::shared(),
                               Ticking ticking = Ticking::timer,
                               detail::WorkerPool& pool = detail::WorkerPool::shared());
    // As stop(); never blocks, so it may run on the sensor's own queue, inside a callback.
    ~MacLidAngleSensor() override;
    MacLidAngleSensor(const MacLidAngleSensor&) = delete;
    MacLidAngleSensor& operator=(const MacLidAngleSensor&) = delete;

    // Returns at once; connecting is reported from the queue. With no worker to run on,
    // reports unsupported with kNoThreadDetail from here instead.
    void start(SampleCallback sample, StatusCallback status) override;
    // Returns at once. The device is released on the queue, after a read in progress, and no
    // callback comes after that. Safe in any state and more than once.
    void stop() override;

    // Runs one read on the queue, as the timer would, and returns when it is done; since it
    // queues behind everything given before, it also waits for that. Does nothing unless
    // the sensor is streaming (or interrupted). Tests only: it blocks the caller.
    void tickForTesting();

    class Core;

private:
    const std::shared_ptr<Core> core_;
    // Owner's thread only (the main thread, or whichever drops the sensor).
    bool started_ = false;
    bool stopQueued_ = false;
};

}  // namespace orbisel
