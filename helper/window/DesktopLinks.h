#pragma once

class QUrl;

namespace orbisel {

// The software centre component that installs the phones' device support. Its package
// ships AppStream metainfo under this id, so the link below opens that page.
inline constexpr const char* kDeviceSupportComponentId = "orbiselapp.devicesupport";

// The device-support page in the user's software centre (an appstream: link to the
// component above); made once, on first use.
const QUrl& xcodeStoreURL();

// The main application, as desktop entry id.
inline constexpr const char* kMainApplicationDesktopId = "orbiselapp.desktop";

}  // namespace orbisel
