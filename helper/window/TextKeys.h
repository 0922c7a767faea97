#pragma once

#include <QtGlobal>

#include <array>

// Every text the window shows, by its translation id. The "//%" lines are the English
// source texts that lupdate writes into translations/*.ts; each language's .ts must
// translate every id here (the translation tests check it).
namespace orbisel::text {

//% "Orbisel Helper"
inline constexpr const char* title = QT_TRID_NOOP("helper.title");
//% "Keeps Orbisel supplied with the lid angle and your iPhone's motion while you record."
inline constexpr const char* subtitle = QT_TRID_NOOP("helper.subtitle");
//% "Setup"
inline constexpr const char* sectionSetup = QT_TRID_NOOP("helper.section.setup");
//% "Live readings"
inline constexpr const char* sectionLive = QT_TRID_NOOP("helper.section.live");

//% "Installed in /opt"
inline constexpr const char* checkLocation = QT_TRID_NOOP("helper.check.location");
//% "Orbisel starts the helper from /opt. Copy it there and it restarts from the copy."
inline constexpr const char* checkLocationFix = QT_TRID_NOOP("helper.check.location.fix");
//% "Copy to /opt"
inline constexpr const char* checkLocationAction = QT_TRID_NOOP("helper.check.location.action");
//% "The helper could not be copied: %1"
inline constexpr const char* checkLocationFailed = QT_TRID_NOOP("helper.check.location.failed");
//% "iPhone device support"
inline constexpr const char* checkXcode = QT_TRID_NOOP("helper.check.xcode");
//% "Install the iPhone device support from your software centre to read the iPhone streams."
inline constexpr const char* checkXcodeFix = QT_TRID_NOOP("helper.check.xcode.fix");
//% "Get Device Support"
inline constexpr const char* checkXcodeAction = QT_TRID_NOOP("helper.check.xcode.action");
//% "Ready"
inline constexpr const char* checkOk = QT_TRID_NOOP("helper.check.ok");

//% "iPhone Duo hinge"
inline constexpr const char* liveDuo = QT_TRID_NOOP("helper.live.duo");
//% "iPhone attitude"
inline constexpr const char* liveAttitude = QT_TRID_NOOP("helper.live.attitude");
//% "Laptop lid"
inline constexpr const char* liveLid = QT_TRID_NOOP("helper.live.lid");
//% "%.1f° (sensor %.1f°)"
inline constexpr const char* liveDuoValue = QT_TRID_NOOP("helper.live.duo.value");
//% "Roll %.1f°  Pitch %.1f°  Yaw %.1f°"
inline constexpr const char* liveAttitudeValue = QT_TRID_NOOP("helper.live.attitude.value");
//% "%.1f° open"
inline constexpr const char* liveLidValue = QT_TRID_NOOP("helper.live.lid.value");
//% "Connect your iPhone Duo, unlock it and trust this computer."
inline constexpr const char* liveDuoFix = QT_TRID_NOOP("helper.live.duo.fix");
//% "Connect your iPhone, unlock it and trust this computer."
inline constexpr const char* liveAttitudeFix = QT_TRID_NOOP("helper.live.attitude.fix");
//% "This computer has no lid angle sensor that answers."
inline constexpr const char* liveLidUnsupported = QT_TRID_NOOP("helper.live.lid.unsupported");
//% "Connecting…"
inline constexpr const char* liveConnecting = QT_TRID_NOOP("helper.live.connecting");
//% "This iPhone cannot supply this reading."
inline constexpr const char* liveUnsupported = QT_TRID_NOOP("helper.live.unsupported");

//% "Ready. Orbisel can record your iPhone Duo with its hinge angle."
inline constexpr const char* ready = QT_TRID_NOOP("helper.ready");
//% "Not ready yet: finish the setup above and connect your iPhone Duo."
inline constexpr const char* notReady = QT_TRID_NOOP("helper.notReady");
//% "Learn More"
inline constexpr const char* learnMore = QT_TRID_NOOP("helper.learnMore");
//% "Open Orbisel"
inline constexpr const char* openOrbisel = QT_TRID_NOOP("helper.openOrbisel");

inline constexpr std::array all{
    title, subtitle, sectionSetup, sectionLive,
    checkLocation, checkLocationFix, checkLocationAction, checkLocationFailed,
    checkXcode, checkXcodeFix, checkXcodeAction, checkOk,
    liveDuo, liveAttitude, liveLid, liveDuoValue, liveAttitudeValue, liveLidValue,
    liveDuoFix, liveAttitudeFix, liveLidUnsupported, liveConnecting, liveUnsupported,
    ready, notReady, learnMore, openOrbisel,
};

}  // namespace orbisel::text
