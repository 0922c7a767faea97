#include "MacLidAngleSensor.h"

#include "SerialQueue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace orbisel {

namespace {

using OrbiselHelperWire::HelperStreamStatus;

constexpr std::uint8_t kLidAngleReportId = 1;
// Report id, then the angle as a little-endian 16-bit value.
constexpr std::size_t kMinimumReportLength = 3;
// Anything above a full turn is the sensor's way of saying it has no reading.
constexpr unsigned kMaximumValidAngle = 360;

// Built once, so that reporting a status on every tick does not allocate, and never
// destroyed, so that a worker still reporting while the process exits finds them intact.
const std::string& persistent(std::string_view text) { return *new std::string(text); }
const std::string& noDetail() {
    static const std::string& text = persistent("");
    return text;
}
const std::string& noSensorDetail() {
    static const std::string& text = persistent(MacLidAngleSensor::kNoSensorDetail);
    return text;
}
const std::string& stoppedRespondingDetail() {
    static const std::string& text = persistent(MacLidAngleSensor::kStoppedRespondingDetail);
    return text;
}
const std::string& noAccessDetail() {
    static const std::string& text = persistent(MacLidAngleSensor::kNoAccessDetail);
    return text;
}
const std::string& noResourcesDetail() {
    static const std::string& text = persistent(MacLidAngleSensor::kNoResourcesDetail);
    return text;
}
const std::string& noThreadDetail() {
    static const std::string& text = persistent(MacLidAngleSensor::kNoThreadDetail);
    return text;
}

const std::string& unopenedDetail(hid::HidOpenError error) {
    switch (error) {
    case hid::HidOpenError::accessDenied:
        return noAccessDetail();
    case hid::HidOpenError::noResources:
        return noResourcesDetail();
    case hid::HidOpenError::none:
    case hid::HidOpenError::notFound:
    case hid::HidOpenError::failed:
        break;
    }
    return noSensorDetail();
}

}  // namespace

// What the queue works on. Tasks hold it strongly until they have run, the timer only
// weakly, so it lives until the sensor is dropped and its last task is done, on whichever
// thread that happens.
class MacLidAngleSensor::Core : public std::enable_shared_from_this<Core> {
public:
    Core(std::shared_ptr<hid::HidBackend> backend, const UptimeClock& clock, Ticking ticking,
         detail::WorkerPool& workers)
        : pool(workers), queue(workers, std::string(kQueueLabel)), backend_(std::move(backend)), clock_(clock),
          ticking_(ticking) {}

    void open(std::uint64_t startNumber, SampleCallback sample, StatusCallback status);
    void tick();
    void close();

    detail::WorkerPool& pool;
    detail::SerialQueue queue;
    // Moved on by every start() and stop() from the owner's thread; the queue serves only
    // the start whose number is current, so after stop() no read and no callback begins.
    std::atomic<std::uint64_t> generation{0};

private:
    bool current() const { return generation.load(std::memory_order_acquire) == serving_; }
    void reportUnopened(const std::string& detail);
    void read();
    void loseDevice();
    bool search();
    void reportStatus(HelperStreamStatus status, const std::string& detail);

    const std::shared_ptr<hid::HidBackend> backend_;
    const UptimeClock& clock_;
    const Ticking ticking_;

    // Only touched on the queue.
    std::uint64_t serving_ = 0;
    SampleCallback sample_;
    StatusCallback status_;
    std::unique_ptr<hid::HidManager> manager_;
    std::unique_ptr<hid::HidDevice> device_;
    bool reading_ = false;  // from a successful open until close
    bool lost_ = false;     // the device went away; `manager_` looks for it again
    double lastSearch_ = 0.0;
    std::optional<double> lastAngle_;
    std::array<std::uint8_t, 8> report_{};
    std::array<double, 1> values_{};
};

void MacLidAngleSensor::Core::open(std::uint64_t startNumber, SampleCallback sample, StatusCallback status) {
    if (generation.load(std::memory_order_acquire) != startNumber) return;  // stopped before it began
    serving_ = startNumber;
    sample_ = std::move(sample);
    status_ = std::move(status);
    reportStatus(HelperStreamStatus::connecting, noDetail());

    try {
        manager_ = backend_ ? backend_->openManager(hid::kLidAngleSensorMatch) : nullptr;
        if (!manager_) return reportUnopened(noSensorDetail());
        const std::vector<hid::HidDeviceInfo> devices = manager_->devices();
        if (devices.empty()) return reportUnopened(noSensorDetail());
        // Several matches (an external Apple display can look the same) resolve to the first.
        hid::HidOpenResult opened = manager_->open(devices.front());
        if (!opened.device) return reportUnopened(unopenedDetail(opened.error));
        device_ = std::move(opened.device);
    } catch (const std::bad_alloc&) {
        return reportUnopened(noResourcesDetail());
    }

    reportStatus(HelperStreamStatus::streaming, noDetail());
    reading_ = true;
    lost_ = false;
    if (ticking_ == Ticking::timer) {
        queue.startTimer(detail::SerialQueue::Clock::now(), kReadInterval, [weak = weak_from_this()] {
            if (const auto core = weak.lock()) core->tick();
        });
    }
}

void MacLidAngleSensor::Core::reportUnopened(const std::string& detail) {
    // Not retried: a Mac without the sensor will not grow one, and a client that polls
    // again after this session is reaped gets a fresh attempt.
    reportStatus(HelperStreamStatus::unsupported, detail);
    device_.reset();
    if (manager_) {
        manager_->close();
        manager_.reset();
    }
}

void MacLidAngleSensor::Core::tick() {
    if (!reading_ || !current()) return;
    if (!device_) {
        if (!lost_ || clock_.now() - lastSearch_ < kSearchInterval) return;
        if (!search()) return;
    }
    read();
}

void MacLidAngleSensor::Core::read() {
    report_.fill(0);
    const hid::HidReadResult result = device_->readFeatureReport(kLidAngleReportId, report_);
    if (result.status == hid::HidReadStatus::gone) return loseDevice();
    if (!result.ok() || result.length < kMinimumReportLength) {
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
    if (sample_ && current()) sample_(values_, raw <= kMaximumValidAngle, clock_.now());
}

void MacLidAngleSensor::Core::loseDevice() {
    // Closing frees the node's number, so the device can come back under it; the handle
    // would never read again anyway.
    device_->close();
    device_.reset();
    lost_ = true;
    lastSearch_ = clock_.now();
    lastAngle_.reset();
    reportStatus(HelperStreamStatus::interrupted, stoppedRespondingDetail());
}

bool MacLidAngleSensor::Core::search() {
    lastSearch_ = clock_.now();
    try {
        const std::vector<hid::HidDeviceInfo> devices = manager_->devices();
        if (devices.empty()) return false;
        // Whatever keeps it from opening now (udev may not have granted access to a new
        // node yet) is tried again a second later.
        hid::HidOpenResult opened = manager_->open(devices.front());
        if (!opened.device) return false;
        device_ = std::move(opened.device);
    } catch (const std::bad_alloc&) {
        return false;
    }
    lost_ = false;
    return true;
}

void MacLidAngleSensor::Core::close() {
    queue.cancelTimer();
    reading_ = false;
    lost_ = false;
    if (device_) {
        device_->close();
        device_.reset();
    }
    if (manager_) {
        manager_->close();
        manager_.reset();
    }
    // From here no callback can come: they only ever run on this queue.
    sample_ = nullptr;
    status_ = nullptr;
}

void MacLidAngleSensor::Core::reportStatus(HelperStreamStatus status, const std::string& detail) {
    if (status_ && current()) status_(status, detail);
}

MacLidAngleSensor::MacLidAngleSensor(std::shared_ptr<hid::HidBackend> backend, const UptimeClock& clock,
                                     Ticking ticking, detail::WorkerPool& pool)
    : core_(std::make_shared<Core>(std::move(backend), clock, ticking, pool)) {}

MacLidAngleSensor::~MacLidAngleSensor() { stop(); }

void MacLidAngleSensor::start(SampleCallback sample, StatusCallback status) {
    if (core_->pool.ensureStarted() == 0) {
        // Nothing could ever run the queue, so say so from here, the only thread there is.
        if (status) status(HelperStreamStatus::unsupported, noThreadDetail());
        return;
    }
    const std::uint64_t generation = core_->generation.fetch_add(1, std::memory_order_acq_rel) + 1;
    core_->queue.async([core = core_, generation, sample = std::move(sample), status = std::move(status)]() mutable {
        core->open(generation, std::move(sample), std::move(status));
    });
    started_ = true;
    stopQueued_ = false;
}

void MacLidAngleSensor::stop() {
    if (!started_ || stopQueued_) return;
    stopQueued_ = true;
    core_->generation.fetch_add(1, std::memory_order_acq_rel);
    try {
        core_->queue.cancelTimerThen([core = core_] { core->close(); });
    } catch (const std::bad_alloc&) {
        // No callback starts any more; the device is released with the core instead, once
        // the last task holding it is done.
    }
}

void MacLidAngleSensor::tickForTesting() {
    core_->pool.ensureStarted();
    auto done = std::make_shared<std::packaged_task<void()>>([core = core_] { core->tick(); });
    std::future<void> finished = done->get_future();
    core_->queue.async([done] { (*done)(); });
    finished.get();
}

}  // namespace orbisel
