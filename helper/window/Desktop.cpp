/*
 * Finds and launches desktop entries and opens URIs through GIO. GObjects are released by a
 * unique_ptr deleter, and GError failures become text through failed.
 */
#include "Desktop.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>

namespace orbisel::desktop {
namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

// Takes ownership of the error: it copies the message and then frees it. A null error gives
// "unknown error". It always returns false so callers can return its result directly.
bool failed(GError* error, std::string& text) {
    text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return false;
}

}  // namespace

std::string applicationEntryFile(const char* desktopId) {
    // A null result is not passed to the deleter by unique_ptr, and here it gives an empty path.
    GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(desktopId));
    const char* file = info ? g_desktop_app_info_get_filename(info.get()) : nullptr;
    return file ? file : "";
}

bool launchApplication(const char* desktopId, std::string& error) {
    GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(desktopId));
    if (!info) {
        error = std::string(desktopId) + " is not installed";
        return false;
    }
    GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
    GError* gerror = nullptr;
    // A null file list launches the application without files.
    if (!g_app_info_launch(G_APP_INFO(info.get()), nullptr, context.get(), &gerror)) return failed(gerror, error);
    return true;
}

bool openUri(const std::string& uri, std::string& error) {
    GError* gerror = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &gerror)) return failed(gerror, error);
    return true;
}

}  // namespace orbisel::desktop
