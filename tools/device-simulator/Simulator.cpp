/*
 * Runs the simulated device. run() publishes it through a Publication, which is a lock file and
 * then a listening socket renamed into place. It then polls the listening socket and a signalfd,
 * starting one jthread per accepted connection to run serve(). serve() reads one request and
 * either answers it or opens a stream, where stream() takes samples from a Source, filters them by
 * the client's change threshold, groups them into batches and sends them. A stream ends when the
 * source runs out, the client leaves, --end-after is reached or shutdown_ is woken. run() wakes
 * shutdown_ on any signal other than SIGUSR1, then joins every session before removing the device.
 */
#include "Simulator.h"

#include "DeviceDirectory.h"
#include "Protocol.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <list>
#include <memory>
#include <numbers>
#include <poll.h>
#include <random>
#include <system_error>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace orbisel::simulator {

using namespace devicesupport;
using namespace devicesupport::detail;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::duration<double> kMinimumInterval{0.005};  // faster would only burn CPU
// stream() clamps the client's requested update interval into these bounds before converting it to
// Clock::duration.
constexpr std::chrono::duration<double> kMaximumInterval{3600.0};
constexpr auto kRequestWait = 5s;             // a connection must say what it wants by then
// Connections beyond this get an error frame and are closed, so the number of session threads
// stays bounded.
constexpr std::size_t kMaxSessions = 64;
constexpr double kTau = 2 * std::numbers::pi;

// Local time of day as HH:MM:SS.mmm, used to prefix log lines.
std::string clockText() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    // Milliseconds since the epoch modulo 1000 give the fraction of the current second, because
    // whole seconds fall on multiples of 1000.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::array<char, 16> hms{};
    std::strftime(hms.data(), hms.size(), "%H:%M:%S", &local);
    std::array<char, 24> out{};
    std::snprintf(out.data(), out.size(), "%s.%03d", hms.data(), static_cast<int>(ms));
    return out.data();
}

std::string number(double value, int decimals = 3) {
    std::array<char, 64> out{};
    std::snprintf(out.data(), out.size(), "%.*f", decimals, value);
    return out.data();
}

std::string randomUuid() {
    std::random_device random;
    std::array<unsigned, 16> b{};
    // Masked to one byte per draw from random_device.
    for (auto& x : b) x = random() & 0xFF;
    b[6] = (b[6] & 0x0F) | 0x40;  // version 4
    b[8] = (b[8] & 0x3F) | 0x80;  // RFC 4122 variant
    std::array<char, 40> out{};
    // Uppercase hexadecimal in 8-4-4-4-12 groups: bytes 0-3, 4-5, 6-7, 8-9 and 10-15.
    std::snprintf(out.data(), out.size(), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out.data();
}

// Maps any angle into [-180, 180): 190 gives -170, -190 gives 170, and 180 gives -180.
double wrap180(double degrees) {
    double r = std::fmod(degrees + 180.0, 360.0);
    if (r < 0) r += 360.0;
    return r - 180.0;
}

HingeAngleSnapshot sweepHinge(double t) {
    // The hinge is 0 at t=0, 90 at t=4 and 180 at t=8, and back to 0 at t=16. The mechanical angle
    // wobbles 0.25 degrees either side of it with a 3 s period.
    const double angle = 90.0 - 90.0 * std::cos(kTau * t / 16.0);
    return {Angle::degrees(angle), Angle::degrees(angle + 0.25 * std::sin(kTau * t / 3.0)), true, t};
}

// Roll swings 10 degrees either way over 7 s and pitch 20 over 11 s. Yaw makes one turn per 24 s,
// wrapped into [-180, 180), so at t=6 it is 90.
SpatialOrientationSnapshot sweepAttitude(double t) {
    return {Angle::degrees(10.0 * std::sin(kTau * t / 7.0)), Angle::degrees(20.0 * std::sin(kTau * t / 11.0)),
            Angle::degrees(wrap180(360.0 * t / 24.0)), t};
}

// Only the reported angle counts, compared in degrees whatever unit the stream sends, because
// inUnit is applied after the comparison.
double change(const HingeAngleSnapshot& a, const HingeAngleSnapshot& b) {
    return std::abs(a.angle.toDegrees() - b.angle.toDegrees());
}

// The largest change across the three axes. Yaw goes through wrap180, so 179 to -179 counts as 2
// degrees, not 358.
double change(const SpatialOrientationSnapshot& a, const SpatialOrientationSnapshot& b) {
    return std::max({std::abs(a.roll.toDegrees() - b.roll.toDegrees()),
                     std::abs(a.pitch.toDegrees() - b.pitch.toDegrees()),
                     std::abs(wrap180(a.yaw.toDegrees() - b.yaw.toDegrees()))});
}

HingeAngleSnapshot inUnit(HingeAngleSnapshot s, AngleUnit unit) {
    s.angle = s.angle.converted(unit);
    s.mechanicalAngle = s.mechanicalAngle.converted(unit);
    return s;
}

SpatialOrientationSnapshot inUnit(SpatialOrientationSnapshot s, AngleUnit unit) {
    s.roll = s.roll.converted(unit);
    s.pitch = s.pitch.converted(unit);
    s.yaw = s.yaw.converted(unit);
    return s;
}

// A sample together with the Clock time at which it is due to be sent.
template <class Snapshot>
struct Timed {
    Clock::time_point due;
    Snapshot snapshot;
};

// The samples of one stream: the built-in motion at the update interval, or a trace at
// its recorded times.
template <class Snapshot>
class Source {
public:
    // epoch is the simulator's start, shared by every stream, so built-in motion follows one
    // timeline instead of restarting with each stream.
    Source(Snapshot (*motion)(double), Clock::time_point epoch, Clock::duration interval)
        : motion_(motion), epoch_(epoch), interval_(interval) {}
    // Keeps only a pointer to `trace`, which must outlive this Source; in this file it is the
    // Simulator's trace_.
    Source(const std::vector<Snapshot>& trace, bool loop, Clock::duration interval)
        : trace_(&trace), loop_(loop), interval_(interval) {}

    std::optional<Timed<Snapshot>> next() {
        const auto now = Clock::now();
        // The first sample is due at once, and this moment anchors the trace's recorded times.
        if (!started_) {
            started_ = true;
            due_ = now;
            streamStart_ = now;
        } else if (motion_) {
            // Example with a 100 ms interval: samples are due at 0, 100 and 200 ms. If the next
            // call comes at 450 ms, due becomes 300, which is more than one interval late, so it
            // jumps to 450 and later samples follow from there.
            due_ += interval_;
            if (now - due_ > interval_) due_ = now;  // a slow reader skips samples rather than getting a burst
        }
        // Motion time is the seconds from the epoch to the due time, not to the moment of the
        // call.
        if (motion_) return Timed<Snapshot>{due_, motion_(std::chrono::duration<double>(due_ - epoch_).count())};

        if (index_ == trace_->size()) {
            if (!loop_) return std::nullopt;
            index_ = 0;
            // Each pass adds the trace's span plus one interval, so the next pass's first sample
            // comes one interval after the last one. Example: a trace from 2 s to 10 s with a 0.1
            // s interval adds 8.1 s per pass.
            loopOffset_ += trace_->back().timestamp - trace_->front().timestamp +
                           std::chrono::duration<double>(interval_).count();
        }
        Snapshot s = (*trace_)[index_++];
        // Due times count from the trace's first sample, so a trace starting at 2 s has its first
        // sample due at once. The timestamp sent is the recorded time plus the loop offset.
        const double sinceFirst = s.timestamp - trace_->front().timestamp + loopOffset_;
        s.timestamp += loopOffset_;
        return Timed<Snapshot>{
            streamStart_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sinceFirst)), s};
    }

private:
    Snapshot (*motion_)(double) = nullptr;
    Clock::time_point epoch_{};
    const std::vector<Snapshot>* trace_ = nullptr;
    bool loop_ = false;
    Clock::duration interval_;
    bool started_ = false;
    Clock::time_point due_{};
    Clock::time_point streamStart_{};
    std::size_t index_ = 0;
    double loopOffset_ = 0;
};

enum class Wait { due, clientClosed, shuttingDown };

// Sleeps until `due` (or for ever) while noticing at once that the client hung up or
// that the simulator is stopping.
Wait waitUntil(int clientFd, int shutdownFd, std::optional<Clock::time_point> due) {
    for (;;) {
        int timeoutMs = -1;
        if (due) {
            // Rounded up to whole milliseconds so poll never wakes just before the due time and
            // spins. Waits are capped at 60 s and then recomputed.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
            if (left.count() <= 0) return Wait::due;
            timeoutMs = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
        }
        std::array<pollfd, 2> fds{{{clientFd, POLLIN, 0}, {shutdownFd, POLLIN, 0}}};
        const int n = ::poll(fds.data(), fds.size(), timeoutMs);
        // A failed poll is treated as the client having gone, which ends the stream.
        if (n < 0 && errno != EINTR) return Wait::clientClosed;
        // Shutdown is checked before client data, so a stop is seen even while the client keeps
        // sending.
        if ((fds[1].revents & POLLIN) != 0) return Wait::shuttingDown;
        if (fds[0].revents != 0) {
            // Clients have nothing more to say once a stream is open; anything they send is
            // dropped, and only the end of the connection matters.
            std::array<char, 512> scratch{};
            const auto got = ::recv(clientFd, scratch.data(), scratch.size(), MSG_DONTWAIT);
            // recv returning 0 is the client's orderly close. MSG_DONTWAIT keeps a wakeup with
            // nothing to read from blocking.
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return Wait::clientClosed;
        }
    }
}

// The device's entry in the devices directory, removed again when this goes away.
class Publication {
public:
    // Resolves and opens the devices directory, checks the socket path length, takes the device's
    // lock, then binds the socket. On any failure the partly built Publication is destroyed, and
    // its destructor removes only the files it had created.
    static Result<std::unique_ptr<Publication>> create(const std::string& uuid) {
        auto directory = resolveDevicesDirectory();
        if (!directory) return directory.error();
        auto dirFd = openPrivateDirectory(directory.value(), true);
        if (!dirFd) return dirFd.error();
        auto p = std::unique_ptr<Publication>(new Publication);
        p->dir_ = std::move(dirFd.value());
        p->uuid_ = uuid;
        p->socketPath_ = directory.value() + "/" + socketFileName(uuid);
        if (auto length = checkSocketPathLength(p->socketPath_); !length) return length.error();
        if (auto locked = p->lock(); !locked) return locked.error();
        if (auto listening = p->listen(); !listening) return listening.error();
        return p;
    }

    ~Publication() {
        // The socket goes first: a lock file without a socket is never taken for a device.
        if (listen_) ::unlinkat(dir_.get(), socketFileName(uuid_).c_str(), 0);
        // unlinkat works relative to dir_, the directory opened at creation, rather than
        // re-resolving the path.
        if (lock_) ::unlinkat(dir_.get(), lockFileName(uuid_).c_str(), 0);
    }

    const std::string& socketPath() const { return socketPath_; }
    int listenFd() const { return listen_.get(); }

private:
    // Private, so create() is the only way to build one.
    Publication() = default;

    // The lock tells readers this agent is alive; the kernel drops it if we are killed.
    Result<void> lock() {
        const std::string name = lockFileName(uuid_);
        // Retried while the opened file proves to be unlinked or replaced between open and lock;
        // after five such races in a row it gives up.
        for (int attempt = 0; attempt < 5; ++attempt) {
            // O_NOFOLLOW refuses a symlink planted under the lock file's name. O_CREAT makes the
            // file on first use.
            UniqueFd fd(::openat(dir_.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
            struct stat opened {};
            if (!fd || ::fstat(fd.get(), &opened) != 0)
                return Error("Cannot create the lock file for device " + uuid_ + ": " + std::strerror(errno));
            // A file of another user, or a non-regular file, under this name is refused rather
            // than locked.
            if (!S_ISREG(opened.st_mode) || opened.st_uid != ::getuid())
                return Error("The lock file for device " + uuid_ + " is not a regular file of ours.");
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            // An open-file-description lock belongs to this descriptor and goes away when lock_ is
            // closed or the process dies. F_OFD_SETLK fails at once instead of waiting when
            // another agent holds the lock.
            if (::fcntl(fd.get(), F_OFD_SETLK, &whole) != 0) {
                if (errno == EAGAIN || errno == EACCES)
                    return Error("Another agent is already publishing device " + uuid_ + ".");
                return Error("Cannot lock the lock file for device " + uuid_ + ": " + std::strerror(errno));
            }
            // An agent that was just stopping may have removed the file we opened.
            struct stat named {};
            // The locked file must still be the one the name points to, with the same inode and
            // device; otherwise the loop opens the name again.
            if (::fstatat(dir_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) {
                lock_ = std::move(fd);
                return {};
            }
        }
        return Error("The lock file for device " + uuid_ + " keeps changing; is another agent starting?");
    }

    Result<void> listen() {
        // Bound and listening under a temporary name first: a reader that sees <uuid>.sock
        // must be able to connect to it at once.
        const std::string finalName = socketFileName(uuid_);
        // Example: <dir>/<uuid>.sock is first bound as <dir>/<uuid>.binding in the same directory,
        // so the rename below stays within one directory.
        const std::string tempName = uuid_ + ".binding";
        // The directory part of socketPath_, with its trailing slash, followed by the temporary
        // name.
        const std::string tempPath = socketPath_.substr(0, socketPath_.size() - finalName.size()) + tempName;
        if (auto length = checkSocketPathLength(tempPath); !length) return length.error();
        // We hold the lock, so files by these names are leftovers of a killed agent.
        ::unlinkat(dir_.get(), tempName.c_str(), 0);
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) return Error(std::string("Cannot create a socket: ") + std::strerror(errno));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Relies on checkSocketPathLength having accepted tempPath, including its terminating NUL.
        std::memcpy(address.sun_path, tempPath.c_str(), tempPath.size() + 1);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return Error("Cannot create the socket " + tempPath + ": " + std::strerror(errno));
        // chmod limits the socket to its owner before it gets its public name, and renameat puts
        // it in place over any leftover <uuid>.sock.
        if (::chmod(tempPath.c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0 ||
            ::renameat(dir_.get(), tempName.c_str(), dir_.get(), finalName.c_str()) != 0) {
            // errno is copied before unlinkat can change it.
            const std::string why = std::strerror(errno);
            ::unlinkat(dir_.get(), tempName.c_str(), 0);
            return Error("Cannot listen on " + socketPath_ + ": " + why);
        }
        listen_ = std::move(fd);
        return {};
    }

    UniqueFd dir_;
    UniqueFd lock_;
    UniqueFd listen_;
    std::string uuid_;
    std::string socketPath_;
};

// The clock that --stamp-send-time promises, as seconds in a double.
double monotonicSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Chosen by the type of a null pointer passed from stream().
std::string streamName(const HingeAngleSnapshot*) { return "hinge angle"; }
std::string streamName(const SpatialOrientationSnapshot*) { return "spatial orientation"; }

}  // namespace

// The mutex keeps lines from different session threads whole, and the flush makes each line
// visible at once when stdout is a pipe.
void Log::line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::printf("%s %s\n", clockText().c_str(), text.c_str());
    std::fflush(stdout);
}

Simulator::Simulator(Options options, Trace trace, bool offersHinge, bool offersAttitude)
    : options_(std::move(options)), trace_(std::move(trace)), offersHinge_(offersHinge),
      offersAttitude_(offersAttitude), epoch_(Clock::now()) {}

DeviceInfo Simulator::currentInfo() const {
    DeviceInfo info{options_.ecid, std::nullopt, options_.productType};
    // nameIndex_ is read by session threads while run() renames. The modulo keeps any stored value
    // in range.
    if (!options_.names.empty()) info.name = options_.names[nameIndex_.load() % options_.names.size()];
    return info;
}

// Called from run()'s thread on SIGUSR1. Cycles through the names, from the last one back to the
// first.
void Simulator::rename() {
    if (options_.names.size() < 2) {
        log_.line("SIGUSR1: nothing to rename to; give --name several times to rename the device");
        return;
    }
    // Only run() writes nameIndex_, so a separate load and store are enough.
    const std::size_t next = (nameIndex_.load() + 1) % options_.names.size();
    nameIndex_ = next;
    log_.line("renamed to \"" + options_.names[next] + "\"");
}

void Simulator::printSummary(const std::string& uuid, const std::string& socketPath) {
    const auto& o = options_;
    std::string name = o.names.empty() ? "(none)" : "\"" + o.names.front() + "\"";
    if (o.names.size() > 1) {
        name += "  (SIGUSR1 switches between";
        for (const auto& n : o.names) name += " \"" + n + "\"";
        name += ")";
    }
    std::string ecid = "(none)";
    if (o.ecid) {
        std::array<char, 64> text{};
        std::snprintf(text.data(), text.size(), "%" PRIu64 " (0x%" PRIX64 ")", *o.ecid, *o.ecid);
        ecid = text.data();
    }
    std::string streams;
    if (offersHinge_) streams = "hinge angle";
    if (offersAttitude_) streams += std::string(streams.empty() ? "" : ", ") + "spatial orientation";
    if (streams.empty()) streams = "(none)";
    std::string motion = "built-in sweep";
    if (!o.tracePath.empty())
        motion = "trace " + o.tracePath + " (" + std::to_string(trace_.hinge.size()) + " hinge, " +
                 std::to_string(trace_.attitude.size()) + " attitude samples" + (o.loop ? ", looped)" : ")");
    std::string behaviour;
    const auto add = [&](const std::string& text) { behaviour += (behaviour.empty() ? "" : "; ") + text; };
    if (o.failConnect) add("refuses connections");
    if (o.endAfter) add("ends streams after " + std::to_string(*o.endAfter) + " batches");
    if (o.stall) add("streams never send a batch");
    if (o.stampSendTime) add("time stamps are CLOCK_MONOTONIC when sent");

    std::printf("orbisel-device-simulator: publishing a simulated device\n");
    std::printf("  UUID:          %s\n", uuid.c_str());
    std::printf("  name:          %s\n", name.c_str());
    std::printf("  product type:  %s\n", o.productType ? o.productType->c_str() : "(none)");
    std::printf("  ECID:          %s\n", ecid.c_str());
    std::printf("  streams:       %s\n", streams.c_str());
    std::printf("  motion:        %s\n", motion.c_str());
    std::printf("  angles sent:   in %s, %zu snapshot(s) per batch\n",
                std::string(angleUnitName(o.unit)).c_str(), o.batchSize);
    if (!behaviour.empty()) std::printf("  behaviour:     %s\n", behaviour.c_str());
    std::printf("  socket:        %s\n", socketPath.c_str());
    std::printf("Serving until Ctrl-C (SIGINT) or SIGTERM.\n");
    std::fflush(stdout);
}

int Simulator::run(int signalFd) {
    // Without shutdown_'s descriptor the sessions could not be stopped, so nothing is published.
    if (!shutdown_.valid()) {
        std::fprintf(stderr, "orbisel-device-simulator: cannot create an eventfd: %s\n", std::strerror(errno));
        return 1;
    }
    // A UUID given on the command line was already checked by parseOptions.
    const std::string uuid = options_.uuid.empty() ? randomUuid() : options_.uuid;
    auto published = Publication::create(uuid);
    if (!published) {
        std::fprintf(stderr, "orbisel-device-simulator: %s\n", published.error().description().c_str());
        return 1;
    }
    // `publication` refers into `published`, which is reset only after every session has been
    // joined.
    const auto& publication = *published.value();
    printSummary(uuid, publication.socketPath());

    struct Session {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::list<Session> sessions;
    int nextId = 1;
    bool stopping = false;
    while (!stopping) {
        // Finished sessions are dropped at the top of each pass. Destroying a jthread joins it,
        // which returns promptly because `done` is set as the thread's last step.
        std::erase_if(sessions, [](const Session& s) { return s.done->load(); });
        std::array<pollfd, 2> fds{{{publication.listenFd(), POLLIN, 0}, {signalFd, POLLIN, 0}}};
        // Blocks with no timeout; only a connection or a signal on signalFd wakes it.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "orbisel-device-simulator: poll failed: %s\n", std::strerror(errno));
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo == SIGUSR1) {
                    rename();
                } else {
                    log_.line(std::string("received SIG") + ::sigabbrev_np(static_cast<int>(info.ssi_signo)) +
                              "; stopping");
                    // Any signal other than SIGUSR1 that signalFd delivers stops the simulator.
                    stopping = true;
                }
            }
        }
        // Once stopping, waiting connections are never accepted; they go when the listening socket
        // is closed with the Publication.
        if (stopping || (fds[0].revents & POLLIN) == 0) continue;

        UniqueFd client(::accept4(publication.listenFd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        // A failed accept is simply ignored until the next wakeup.
        if (!client) continue;
        // Every accepted connection takes an id, refused ones included, so session numbers in the
        // log can skip.
        const int id = nextId++;
        if (auto peer = checkPeerIsSameUser(client.get()); !peer) {
            log_.line("#" + std::to_string(id) + " refused: " + peer.error().description());
            continue;
        }
        // The error frame is sent without waiting. If it cannot be written at once it is lost, and
        // the connection closes when `client` goes out of scope.
        if (sessions.size() >= kMaxSessions) {
            if (const auto frame = encodeFrame(makeError("The simulated device is serving too many connections.")))
                [[maybe_unused]] auto sent = ::send(client.get(), frame->data(), frame->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            log_.line("#" + std::to_string(id) + " refused: too many connections");
            continue;
        }
        // Shared so that run() can tell the thread has finished without joining it.
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            // The thread owns the client descriptor from here. If the thread cannot be created,
            // the std::system_error below drops the connection.
            sessions.push_back({done, std::jthread([this, fd = std::move(client), id, done]() mutable {
                                    serve(std::move(fd), id);
                                    *done = true;
                                })});
        } catch (const std::system_error& e) {
            log_.line("#" + std::to_string(id) + " dropped: cannot start a thread (" + e.what() + ")");
        }
    }

    // Woken before clear(): sessions wait on shutdown_.fd(), so each stream sends its end message
    // and returns, and the joins in clear() can finish.
    shutdown_.wake();
    sessions.clear();  // joins: every session sees the shutdown and ends its stream
    // The socket and lock are removed only after every session has stopped.
    published.value().reset();
    log_.line("device removed; bye");
    return 0;
}

void Simulator::serve(UniqueFd fd, int id) {
    const std::string tag = "#" + std::to_string(id) + " ";
    MessageChannel channel(std::move(fd));
    // A reply gets kRequestWait to be written; the shutdown descriptor can also cut it short.
    const auto reply = [&](const nlohmann::json& message) {
        return channel.send(message, Clock::now() + kRequestWait, shutdown_.fd()).status == IoStatus::done;
    };

    // One request per connection: each branch below answers once, and the connection closes when
    // serve() returns.
    auto in = channel.receive(Clock::now() + kRequestWait, shutdown_.fd());
    if (in.status == IoStatus::malformed) {
        reply(makeError("Malformed request: " + in.problem + "."));
        log_.line(tag + "sent a malformed request (" + in.problem + "); closed");
        return;
    }
    if (in.status == IoStatus::timedOut) log_.line(tag + "sent no request within 5 s; closed");
    // Any other status ends the session without logging.
    if (in.status != IoStatus::done) return;

    auto request = decodeRequest(in.message);
    if (!request) {
        reply(makeError("The simulated device cannot serve this request: " + request.error().description() + "."));
        log_.line(tag + "refused request: " + request.error().description());
        return;
    }
    const Request& r = request.value();
    if (r.type == "info") {
        const auto info = currentInfo();
        reply(encodeInfo(info));
        log_.line(tag + "device information sent (name " + (info.name ? "\"" + *info.name + "\"" : "none") + ")");
    } else if (r.type == "connect") {
        if (options_.failConnect) {
            reply(makeError("The simulated device refused the connection, as it was told to (--fail-connect)."));
            log_.line(tag + "connect refused (--fail-connect)");
        } else {
            reply(makeMessage("connected"));
            log_.line(tag + "connected");
        }
    } else if (r.type == "capabilities") {
        reply(encodeCapabilities({true, offersHinge_, offersAttitude_}));
        log_.line(tag + "capabilities sent (hinge angle: " + (offersHinge_ ? "yes" : "no") +
                  ", spatial orientation: " + (offersAttitude_ ? "yes" : "no") + ")");
    } else if (r.stream == StreamKind::hingeAngle) {
        if (offersHinge_) stream<HingeAngleSnapshot>(channel, id, r.configuration);
        else {
            reply(makeError("This device does not stream hinge angles."));
            log_.line(tag + "refused a hinge angle stream: not offered");
        }
    } else {
        if (offersAttitude_) stream<SpatialOrientationSnapshot>(channel, id, r.configuration);
        else {
            reply(makeError("This device does not stream spatial orientation."));
            log_.line(tag + "refused a spatial orientation stream: not offered");
        }
    }
}

template <class Snapshot>
void Simulator::stream(MessageChannel& channel, int id, const StreamConfiguration& requested) {
    // For example "#3 hinge angle stream ".
    const std::string tag = "#" + std::to_string(id) + " " + streamName(static_cast<Snapshot*>(nullptr)) + " stream ";
    // Clamped in floating point first: a huge interval must not overflow the clock's integer.
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        std::clamp(requested.updateInterval.count(), kMinimumInterval.count(), kMaximumInterval.count())));
    // The threshold is kept in degrees to match change().
    const double threshold = requested.changeThreshold.toDegrees();
    std::uint64_t batches = 0;

    const auto send = [&](const nlohmann::json& message) {
        // Stream writes have no deadline; the shutdown descriptor is what interrupts them.
        const auto status = channel.send(message, std::nullopt, shutdown_.fd()).status;
        if (status == IoStatus::done) return true;
        log_.line(tag + (status == IoStatus::woken ? "dropped while stopping" : "closed by the client") + " after " +
                  std::to_string(batches) + " batches");
        return false;
    };
    const auto sendBatch = [&](std::vector<Snapshot>& batch) {
        if (options_.stampSendTime) {
            // Every snapshot of a batch gets the same send time, replacing the motion's own times.
            const double now = monotonicSeconds();
            for (auto& s : batch) s.timestamp = now;
        }
        return send(encodeBatch(batch));
    };
    const auto end = [&](const std::string& why) {
        // The end is logged only when the end message was written; otherwise send() has already
        // logged why.
        if (send(makeMessage("end"))) log_.line(tag + "ended after " + std::to_string(batches) + " batches (" + why + ")");
    };

    // "opened" is sent before any batch, even when stalling.
    if (!send(makeMessage("opened"))) return;
    log_.line(tag + "opened (change threshold " + number(threshold) + "°, update interval " +
              number(std::chrono::duration<double>(interval).count()) + " s" + (options_.stall ? "; stalling)" : ")"));

    // A stalling stream never takes samples; it only waits for the client to leave or the
    // simulator to stop.
    if (options_.stall) {
        if (waitUntil(channel.fd(), shutdown_.fd(), std::nullopt) == Wait::shuttingDown)
            return end("the simulator is stopping");
        log_.line(tag + "closed by the client without a batch, as it was made to stall");
        return;
    }

    // optional because Source has no default constructor, and which constructor is used depends on
    // Snapshot and on whether a trace was given.
    std::optional<Source<Snapshot>> source;
    if (options_.tracePath.empty()) {
        if constexpr (std::is_same_v<Snapshot, HingeAngleSnapshot>) source.emplace(sweepHinge, epoch_, interval);
        else source.emplace(sweepAttitude, epoch_, interval);
    } else {
        if constexpr (std::is_same_v<Snapshot, HingeAngleSnapshot>) source.emplace(trace_.hinge, options_.loop, interval);
        else source.emplace(trace_.attitude, options_.loop, interval);
    }

    std::optional<Snapshot> last;
    std::vector<Snapshot> pending;
    for (;;) {
        const auto next = source->next();
        // When the trace is over, snapshots waiting in a partly filled batch are sent before the
        // end message.
        if (!next) {
            if (!pending.empty()) {
                if (!sendBatch(pending)) return;
                ++batches;
            }
            return end("the trace is over");
        }
        // Waits until the sample is due, even if the threshold then filters it out.
        switch (waitUntil(channel.fd(), shutdown_.fd(), next->due)) {
        case Wait::clientClosed:
            log_.line(tag + "closed by the client after " + std::to_string(batches) + " batches");
            return;
        case Wait::shuttingDown: return end("the simulator is stopping");
        case Wait::due: break;
        }
        // The first sample always goes, and later ones only when they moved at least `threshold`
        // from the last one kept. Example: with threshold 5 and 40 degrees last kept, 43 is
        // skipped, 46 is kept and becomes the new reference.
        if (!last || change(*last, next->snapshot) >= threshold) {
            pending.push_back(inUnit(next->snapshot, options_.unit));
            last = next->snapshot;
        }
        // A batch is sent only once it holds batchSize snapshots, so with a threshold it can take
        // many intervals to fill.
        if (pending.size() < options_.batchSize) continue;
        if (!sendBatch(pending)) return;
        ++batches;
        pending.clear();
        // Counted in batches, so --end-after 3 with --batch-size 2 ends after six snapshots.
        if (options_.endAfter && batches >= *options_.endAfter) return end("--end-after");
    }
}

}  // namespace orbisel::simulator
