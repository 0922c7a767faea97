#pragma once

#include "HelperSensorSource.h"
#include "SerialQueue.h"
#include "UptimeClock.h"
#include "orbisel/hid/HidBackend.h"
#include "orbisel/hid/HidapiBackend.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace orbisel {

// The lid angle of Apple laptops, in degrees, read from the sensor hub's feature report 1
// about 62 times a second. Everything, callbacks included, runs on the sensor's own worker
// thread ("orbiselapp.helper.lid-angle").
class MacLidAngleSensor final : public HelperSensorSource {
public:
    // What runs the reads while streaming: the worker's 16 ms timer, or only tickForTesting().
    enum class Ticking { timer, manual };

    static constexpr std::string_view kQueueLabel = "orbiselapp.helper.lid-angle";
    static constexpr std::chrono::milliseconds kReadInterval{16};
    static constexpr std::string_view kNoSensorDetail = "This Mac has no lid angle sensor.";
    static constexpr std::string_view kStoppedRespondingDetail = "The lid angle sensor stopped responding.";

    // Touches no HID device until start(). `clock` stamps the samples and must outlive the sensor.
    explicit MacLidAngleSensor(std::shared_ptr<hid::HidBackend> backend = hid::HidapiBackend::shared(),
                               const UptimeClock& clock = SystemUptimeClock::shared(),
                               Ticking ticking = Ticking::timer);
    // Joins the worker; a callback already running finishes first, none starts afterwards.
    ~MacLidAngleSensor() override;
    MacLidAngleSensor(const MacLidAngleSensor&) = delete;
    MacLidAngleSensor& operator=(const MacLidAngleSensor&) = delete;

    // Returns at once; connecting is reported from the worker.
    void start(SampleCallback sample, StatusCallback status) override;
    // Returns once the device is released; no callback arrives after that. Safe in any state.
    void stop() override;

    // Runs one read on the worker, as the timer would, and returns when it is done. Does
    // nothing unless the sensor is streaming (or interrupted).
    void tickForTesting();

private:
    void openOnQueue();
    void reportNoSensor();
    void readOnQueue();
    void closeOnQueue();
    void reportStatus(OrbiselHelperWire::HelperStreamStatus status, const std::string& detail);

    const std::shared_ptr<hid::HidBackend> backend_;
    const UptimeClock& clock_;
    const Ticking ticking_;

    // Only touched on the worker.
    SampleCallback sample_;
    StatusCallback status_;
    std::unique_ptr<hid::HidManager> manager_;
    std::unique_ptr<hid::HidDevice> device_;
    bool reading_ = false;
    std::optional<double> lastAngle_;
    std::array<std::uint8_t, 8> report_{};
    std::array<double, 1> values_{};

    detail::SerialQueue queue_;  // Last: its worker uses everything above.
};

}  // namespace orbisel
