#pragma once

#include "orbisel/wire/Records.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCoreApplication;

namespace orbisel {

// The window as the application sees it. Destroying the handle closes the window.
class HelperWindowHandle {
public:
    virtual ~HelperWindowHandle() = default;
    // Shows the window (centred the first time), raises it and asks for focus.
    virtual void bringToFront() = 0;
};

// Polls the server in-process, as the window's live readings do.
using PollFunction = std::function<OrbiselHelperWire::PollResponse(const OrbiselHelperWire::PollRequest&)>;

// Why the phones' device support cannot be used; absent when it can.
using DeviceSupportFailure = std::function<std::optional<std::string>()>;

// What the application hands each window it opens. Every function is called on the main
// thread.
struct WindowServices {
    PollFunction poll;
    // Stops serving: the port is closed and every source stopped, so a copy of the helper
    // started next can take over.
    std::function<void()> stopServer;
    // Ends the application through its normal path.
    std::function<void()> terminate;
    DeviceSupportFailure deviceSupportFailure;
};

// Everything that needs a window system, kept out of the helper executable so that serving
// without a window loads none of it: it lives in the window module, loaded at run time only
// when a window may be shown.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // The application object of the window system; it outlives every window.
    virtual QCoreApplication& application() = 0;
    // Opens a new window; `onClosed` runs when the user closes it, from inside its close event.
    virtual std::unique_ptr<HelperWindowHandle> openWindow(WindowServices services, std::function<void()> onClosed) = 0;
};

}  // namespace orbisel

// The window module's one entry point: creates the window system's application object
// from the process's arguments (which it may edit) and the window system around it. Null,
// with `error` set to the reason, when there is no window system to be had.
extern "C" orbisel::WindowSystem* orbisel_create_window_system(int* argc, char** argv, std::string* error);
inline constexpr const char* kWindowSystemEntry = "orbisel_create_window_system";
