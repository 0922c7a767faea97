/*
 * Finds the device agents running in the per-user devices directory and hands out one AgentDevice
 * per live UUID. create settles the directory path once, from the explicit option, else a freshly
 * created and checked directory, else a path under an existing runtime directory, else it stores
 * the error. Each devices or waitForDevices call reopens and rechecks the directory, then scan
 * lists the sockets, confirms each with agentIsRunning, and reuses the cached AgentDevice objects
 * under the mutex. waitForDevices repeats the scan, sleeping on inotify events or the stop waker,
 * until a device appears, the deadline passes or a stop is requested.
 */
#include "AgentDevice.h"
#include "DeviceDirectory.h"
#include "Fd.h"
#include "MessageChannel.h"
#include "Waker.h"
#include "orbisel/RuntimeDirectory.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace orbisel::devicesupport {

using namespace detail;

struct DeviceManager::Impl {
    std::string directory;
    std::optional<Error> resolveError;  // set when no runtime directory could be resolved
    std::chrono::milliseconds requestTimeout;

    std::mutex mutex;
    // Each UUID found running at the last scan, mapped to the AgentDevice handed out for it, so
    // repeated scans return the same object along with its connection state.
    std::map<std::string, std::shared_ptr<AgentDevice>> known;

    // The directory opened and checked afresh, so a swap or a chmod is noticed at once.
    Result<UniqueFd> openDirectory() const {
        if (resolveError) return *resolveError;
        return openPrivateDirectory(directory, true);
    }

    DeviceTable scan(int directoryFd) {
        std::map<std::string, std::shared_ptr<AgentDevice>> running;
        // fdopendir takes ownership of its descriptor and closedir closes it, so a duplicate is
        // listed while the caller's descriptor stays open for the fstatat checks.
        const int listFd = ::dup(directoryFd);
        if (listFd >= 0) {
            if (DIR* dir = ::fdopendir(listFd)) {
                while (const dirent* entry = ::readdir(dir)) {
                    const std::string_view name = entry->d_name;
                    if (!name.ends_with(".sock")) continue;
                    // Drops the five-byte ".sock" suffix, so a 41-byte name yields a 36-byte
                    // candidate for isDeviceUuid to check.
                    const auto uuid = std::string(name.substr(0, name.size() - 5));
                    // The values stay null: `running` is only a sorted set of live UUIDs, gathered
                    // without holding the lock.
                    if (isDeviceUuid(uuid) && agentIsRunning(directoryFd, uuid)) running.emplace(uuid, nullptr);
                }
                ::closedir(dir);
            } else {
                ::close(listFd);
            }
        }

        std::lock_guard lock(mutex);
        DeviceTable table;
        for (auto& [uuid, device] : running) {
            auto& slot = known[uuid];
            if (!slot) slot = std::make_shared<AgentDevice>(AgentEndpoint{uuid, directory + "/" + socketFileName(uuid), requestTimeout});
            table.emplace(uuid, slot);
        }
        // An agent whose socket vanished or whose lock is no longer held is forgotten, so a later
        // agent under the same UUID gets a fresh AgentDevice.
        std::erase_if(known, [&](const auto& entry) { return !running.contains(entry.first); });
        return table;
    }
};

DeviceManager::DeviceManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DeviceManager::~DeviceManager() = default;

std::shared_ptr<DeviceManager> DeviceManager::shared() {
    // A function-local static, created once on the first call with default options, even when that
    // first call comes from several threads.
    static const std::shared_ptr<DeviceManager> instance = create();
    return instance;
}

std::shared_ptr<DeviceManager> DeviceManager::create(DeviceManagerOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->requestTimeout = options.requestTimeout;
    if (!options.devicesDirectory.empty()) {
        impl->directory = std::move(options.devicesDirectory);
    } else if (auto resolved = resolveDevicesDirectory()) {
        impl->directory = std::move(resolved.value());
    } else if (const auto runtime = RuntimeDirectory::resolve(RuntimeDirectory::Mode::MustExist); runtime.ok()) {
        // The runtime directory is fine but its devices directory is not (yet): keep the
        // path, and check it again at every read so it can still be fixed.
        impl->directory = runtime.path + "/" + std::string(kDevicesDirectoryName);
    } else {
        // `resolved` from the else-if condition is still in scope here, and its error says why the
        // devices directory could not be set up.
        impl->resolveError = resolved.error();
    }
    return std::shared_ptr<DeviceManager>(new DeviceManager(std::move(impl)));
}

const std::string& DeviceManager::devicesDirectory() const { return impl_->directory; }

DeviceTable DeviceManager::devices() {
    auto dir = impl_->openDirectory();
    // Any directory problem gives an empty table here; only waitForDevices reports it as an error.
    if (!dir) return {};
    return impl_->scan(dir.value().get());
}

Result<DeviceTable> DeviceManager::waitForDevices(std::chrono::milliseconds timeout, std::stop_token stop) {
    const auto deadline = Clock::now() + timeout;
    Waker waker;
    if (!waker.valid()) return Error("Cannot wait for devices: " + std::string(std::strerror(errno)) + ".");
    WakeOnStop wakeOnStop(waker, stop);
    // A watch of our own per call: waiters sharing one would steal each other's events.
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // False until a watch is added, and again after IN_IGNORED, so the next pass watches whatever
    // directory is now at that path.
    bool watching = false;
    for (;;) {
        auto dir = impl_->openDirectory();
        if (!dir) return dir.error();
        // Watch before scanning, so an agent registering in between is not missed.
        if (inotify && !watching)
            watching = ::inotify_add_watch(inotify.get(), impl_->directory.c_str(),
                                           IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW) >= 0;
        auto table = impl_->scan(dir.value().get());
        if (!table.empty() || stop.stop_requested()) return table;
        // ceil turns 0.4 ms left into a 1 ms wait rather than rounding it to 0 and ending the wait
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return table;

        // Without inotify (watch limit reached) look again now and then rather than never.
        const auto wait = watching ? left : std::min(left, std::chrono::milliseconds(250));
        std::array<pollfd, 2> fds{{{waker.fd(), POLLIN, 0}, {inotify.get(), POLLIN, 0}}};
        // poll takes an int, so the wait is capped at 60 s; a longer wait loops and recomputes
        // what is left. A timeout or EINTR falls through to another scan.
        const int n = ::poll(fds.data(), watching ? 2 : 1, static_cast<int>(std::min<long long>(wait.count(), 60'000)));
        if (n < 0 && errno != EINTR) return Error("Waiting for devices failed: " + std::string(std::strerror(errno)));
        // Events only wake the loop, since the next pass rescans everything; the non-blocking
        // descriptor lets the read loop drain until EAGAIN.
        if (watching && (fds[1].revents & POLLIN) != 0) {
            alignas(inotify_event) std::array<char, 4096> events{};
            ssize_t got = 0;
            while ((got = ::read(inotify.get(), events.data(), events.size())) > 0) {
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
                    if ((event->mask & IN_IGNORED) != 0) watching = false;  // directory replaced
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        }
    }
}

}  // namespace orbisel::devicesupport
