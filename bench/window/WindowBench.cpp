// Figures for the helper's window, measured from outside on an X server (Xvfb):
//   - exec to the window's first frame, beside a Qt Widgets program that shows one label;
//   - the helper's CPU use with the window open and every stream idle, and how many times
//     its window was drawn meanwhile (a pass that changes nothing must not draw).
// The first frame is the first moment the new top-level window holds more than one
// colour, watched through the DAMAGE extension.
// Usage: window_bench HELPER_BINARY LABEL_BINARY [RUNS] [IDLE_SECONDS]   (DISPLAY must be set)
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

class XWatcher {
public:
    XWatcher() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect to the X server ($DISPLAY)");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        Reply<xcb_damage_query_version_reply_t> version(
            xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
        if (!version || !damage || !damage->present) throw std::runtime_error("the X server has no DAMAGE extension");
        damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    ~XWatcher() { xcb_disconnect(connection_); }

    // Waits for the first frame of a top-level window created from now on; returns the
    // window, or nothing within `limit`.
    std::optional<xcb_window_t> waitForFirstFrame(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            Reply<xcb_generic_event_t> event(xcb_poll_for_event(connection_));
            if (!event) {
                if (xcb_connection_has_error(connection_)) return std::nullopt;
                ::usleep(200);
                continue;
            }
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                // Watched from creation, before anything can be drawn into it.
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event.get());
                track(created->window);
            } else if (type == damageEvent_) {
                const auto* damaged = reinterpret_cast<xcb_damage_notify_event_t*>(event.get());
                xcb_damage_subtract(connection_, damaged->damage, XCB_NONE, XCB_NONE);
                if (hasContent(damaged->drawable)) return damaged->drawable;
            }
        }
        return std::nullopt;
    }

    // DAMAGE events for `window` within `duration`: each is the window being drawn.
    int countDraws(xcb_window_t window, std::chrono::seconds duration) {
        int draws = 0;
        const auto end = Clock::now() + duration;
        while (Clock::now() < end) {
            Reply<xcb_generic_event_t> event(xcb_poll_for_event(connection_));
            if (!event) {
                ::usleep(10000);
                continue;
            }
            if ((event->response_type & 0x7f) == damageEvent_) {
                const auto* damaged = reinterpret_cast<xcb_damage_notify_event_t*>(event.get());
                xcb_damage_subtract(connection_, damaged->damage, XCB_NONE, XCB_NONE);
                if (damaged->drawable == window) ++draws;
            }
        }
        return draws;
    }

    void forgetAll() {
        for (const auto& [window, damage] : damages_) xcb_damage_destroy(connection_, damage);
        damages_.clear();
        xcb_flush(connection_);
    }

private:
    void track(xcb_window_t window) {
        const xcb_damage_damage_t damage = xcb_generate_id(connection_);
        xcb_damage_create(connection_, damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        damages_[window] = damage;
        xcb_flush(connection_);
    }
    // More than one colour: something was drawn, not just a background filled.
    bool hasContent(xcb_window_t window) {
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
        if (!geometry || geometry->width < 2 || geometry->height < 2) return false;
        Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width, geometry->height, ~0u),
            nullptr));
        if (!image) return false;
        const auto* pixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image.get()));
        const int count = xcb_get_image_data_length(image.get()) / 4;
        for (int i = 1; i < count; ++i)
            if (pixels[i] != pixels[0]) return true;
        return false;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    uint8_t damageEvent_;
    std::map<xcb_window_t, xcb_damage_damage_t> damages_;
};

pid_t spawn(const std::string& program) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void finish(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
}

long cpuTicks(pid_t pid) {  // utime + stime
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) {
            stime = std::stol(f);
            break;
        }
    }
    return utime + stime;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds from fork+exec to the first frame of the program's window.
double timeToFirstFrame(XWatcher& x, const std::string& program) {
    const auto start = Clock::now();
    const pid_t pid = spawn(program);
    const auto window = x.waitForFirstFrame(std::chrono::seconds(20));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    finish(pid);
    x.forgetAll();
    if (!window) throw std::runtime_error(program + " showed no window");
    return ms;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 3 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "usage: DISPLAY=:N %s HELPER_BINARY LABEL_BINARY [RUNS] [IDLE_SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string helper = argv[1], label = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 21;
    const int idleSeconds = argc > 4 ? std::atoi(argv[4]) : 30;
    char pattern[] = "/tmp/orbisel-window-bench-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);  // the helper's port, private to this run
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("WAYLAND_DISPLAY");

    XWatcher x;
    std::vector<double> helperMs, labelMs;
    for (int i = 0; i < runs; ++i) {  // interleaved, so a busy moment hits both alike
        helperMs.push_back(timeToFirstFrame(x, helper));
        labelMs.push_back(timeToFirstFrame(x, label));
    }
    const double h = median(helperMs), l = median(labelMs);
    std::printf("exec to first frame (median of %d): helper %.1f ms, one-label Qt program %.1f ms, ratio %.2f\n", runs, h,
                l, h / l);

    // The helper with its window open, every stream idle: on this machine the phone streams
    // cannot start and the lid has no sensor, so every pass answers what the last one did.
    const pid_t pid = spawn(helper);
    const auto window = x.waitForFirstFrame(std::chrono::seconds(20));
    if (!window) throw std::runtime_error("the helper showed no window");
    x.countDraws(*window, std::chrono::seconds(2));  // let the first passes settle
    const long before = cpuTicks(pid);
    const auto start = Clock::now();
    const int draws = x.countDraws(*window, std::chrono::seconds(idleSeconds));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = static_cast<double>(cpuTicks(pid) - before) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::printf("window open, streams idle, over %.1f s: CPU %.2f%% of one core, window drawn %d times\n", seconds,
                100.0 * cpu / seconds, draws);
    finish(pid);
    std::filesystem::remove_all(dir);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "window_bench: %s\n", e.what());
    return 1;
}
