#pragma once

class QUrl;

namespace orbisel {

// The software centre component that installs the phones' device support. Its package
// ships AppStream metainfo under this id, so the link below opens that page; both take it
// from cmake/DesktopIds.cmake.
inline constexpr const char* kDeviceSupportComponentId = ORBISEL_DEVICE_SUPPORT_COMPONENT_ID;

// The device-support page in the user's software centre (an appstream: link to the
// component above); made once, on first use.
const QUrl& xcodeStoreURL();

// The main application, as desktop entry id.
inline constexpr const char* kMainApplicationDesktopId = ORBISEL_MAIN_APP_DESKTOP_ID;

}  // namespace orbisel
