#include "MacLidAngleSensor.h"

#include <string>

namespace orbisel {

namespace {

using OrbiselHelperWire::HelperStreamStatus;

constexpr std::uint8_t kLidAngleReportId = 1;
// Report id, then the angle as a little-endian 16-bit value.
constexpr std::size_t kMinimumReportLength = 3;
// Anything above a full turn is the sensor's way of saying it has no reading.
constexpr unsigned kMaximumValidAngle = 360;

// Built once, so that reporting a status on every tick does not allocate.
const std::string& noDetail() {
    static const std::string text;
    return text;
}
const std::string& noSensorDetail() {
    static const std::string text(MacLidAngleSensor::kNoSensorDetail);
    return text;
}
const std::string& stoppedRespondingDetail() {
    static const std::string text(MacLidAngleSensor::kStoppedRespondingDetail);
    return text;
}

}  // namespace

MacLidAngleSensor::MacLidAngleSensor(std::shared_ptr<hid::HidBackend> backend, const UptimeClock& clock,
                                     Ticking ticking)
    : backend_(std::move(backend)), clock_(clock), ticking_(ticking), queue_(std::string(kQueueLabel)) {}

MacLidAngleSensor::~MacLidAngleSensor() = default;

void MacLidAngleSensor::start(SampleCallback sample, StatusCallback status) {
    queue_.async([this, sample = std::move(sample), status = std::move(status)]() mutable {
        sample_ = std::move(sample);
        status_ = std::move(status);
        openOnQueue();
    });
}

void MacLidAngleSensor::stop() {
    queue_.sync([this] { closeOnQueue(); });
}

void MacLidAngleSensor::tickForTesting() {
    queue_.sync([this] {
        if (reading_) readOnQueue();
    });
}

void MacLidAngleSensor::openOnQueue() {
    reportStatus(HelperStreamStatus::connecting, noDetail());

    manager_ = backend_ ? backend_->openManager(hid::kLidAngleSensorMatch) : nullptr;
    if (!manager_) return reportNoSensor();
    const std::vector<hid::HidDeviceInfo> devices = manager_->devices();
    if (devices.empty()) return reportNoSensor();
    // Several matches (an external Apple display can look the same) resolve to the first.
    device_ = manager_->open(devices.front());
    if (!device_) return reportNoSensor();

    reportStatus(HelperStreamStatus::streaming, noDetail());
    reading_ = true;
    if (ticking_ == Ticking::timer) {
        // Cancelled by stop() before `this` can go away, and the queue dies first anyway.
        queue_.startTimer(detail::SerialQueue::Clock::now(), kReadInterval, [this] { readOnQueue(); });
    }
}

void MacLidAngleSensor::reportNoSensor() {
    // Not retried: a Mac without the sensor will not grow one.
    reportStatus(HelperStreamStatus::unsupported, noSensorDetail());
    if (manager_) {
        manager_->close();
        manager_.reset();
    }
}

void MacLidAngleSensor::readOnQueue() {
    if (!device_) return;

    report_.fill(0);
    const hid::HidReadResult result = device_->readFeatureReport(kLidAngleReportId, report_);
    if (!result.ok || result.length < kMinimumReportLength) {
        // Said again on every tick until the sensor answers; the next good read resumes.
        lastAngle_.reset();
        reportStatus(HelperStreamStatus::interrupted, stoppedRespondingDetail());
        return;
    }

    const unsigned raw = static_cast<unsigned>(report_[1]) | (static_cast<unsigned>(report_[2]) << 8U);
    const double angle = static_cast<double>(raw);
    if (!lastAngle_) {
        reportStatus(HelperStreamStatus::streaming, noDetail());
    } else if (*lastAngle_ == angle) {
        return;
    }
    lastAngle_ = angle;
    values_[0] = angle;
    if (sample_) sample_(values_, raw <= kMaximumValidAngle, clock_.now());
}

void MacLidAngleSensor::closeOnQueue() {
    reading_ = false;
    queue_.cancelTimer();
    if (device_) {
        device_->close();
        device_.reset();
    }
    if (manager_) {
        manager_->close();
        manager_.reset();
    }
}

void MacLidAngleSensor::reportStatus(HelperStreamStatus status, const std::string& detail) {
    if (status_) status_(status, detail);
}

}  // namespace orbisel
