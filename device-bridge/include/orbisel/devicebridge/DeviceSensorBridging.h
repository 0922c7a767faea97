#pragma once

// The contract between the helper and the device bridge plug-in, compiled by both sides.
//
// The plug-in is a shared object loaded at run time with dlopen() from the application
// folder's PlugIns/ directory; the helper never links it. It exports one C entry point,
// kPrincipalClassSymbol, which describes the plug-in's bridge class: its name, the protocol
// it implements with that protocol's version, and a factory for independent bridge
// objects. The helper creates objects only through a class whose protocol name and version
// equal its own kProtocolName and kProtocolVersion, so a plug-in built against another
// version of this header is refused as incompatible instead of being called.
//
// Any change to the types below (the stream numbers, the callback shapes, the virtual
// functions or their order) must raise kProtocolVersion.

#include <cstdint>
#include <functional>
#include <span>

namespace orbisel::devicebridge {

// The plug-in's stream numbers; they equal the ordinals of the wire streams of the same
// names. Every other number is an unrecognised stream.
enum class DeviceSensorBridgeStream : std::int64_t {
    duoHinge = 0,
    iPhoneAttitude = 1,
};

// One reading: its values in order (two for duoHinge, three for iPhoneAttitude), the
// device's validity flag and the device's own time stamp in seconds. `values` is only
// valid during the call.
using BridgeSampleCallback = std::function<void(std::span<const double> values, bool valid, double sensorTime)>;
// A status code of the wire protocol (0 connecting ... 5 deviceNotFound) and a UTF-8
// detail text, possibly empty; `detail` is only valid during the call and never null.
using BridgeStatusCallback = std::function<void(std::int64_t status, const char* detail)>;

// One bridge object: runs at most one stream at a time, in a task of its own.
class DeviceSensorBridging {
public:
    virtual ~DeviceSensorBridging() = default;

    // Starts (or restarts) streaming `stream` for the device the two identifiers mean; a
    // null identifier is taken as an empty one. Returns without waiting for a task to end.
    // Callbacks come from the stream's own thread, one at a time, and may come after stop()
    // or destruction has returned. A restart does not wait for the old stream either, so its
    // last calls may overlap with the new stream's first ones: callbacks must not assume
    // they are never called concurrently. An unrecognised stream (status 3), or a stream
    // the system gives no thread to (status 2), is reported at once, on the calling thread,
    // before this returns; such a report must not call back into the same object.
    virtual void start(std::int64_t stream, const char* captureIdentifier, const char* deviceName,
                       BridgeSampleCallback sample, BridgeStatusCallback status) = 0;
    // Cancels the running stream, if any, without waiting for it to end.
    virtual void stop() = 0;
};

// What the entry point describes. Plain data with C linkage so that the helper can read
// the names and version before it trusts anything else about the plug-in.
struct BridgeClass {
    const char* name;             // the class's runtime name, "OBDeviceSensorBridge"
    const char* protocolName;     // the protocol it implements, kProtocolName
    std::uint32_t protocolVersion;  // the version of this header it was built against
    // A new, independent bridge object, or null when none can be made. The caller owns it
    // and lets it go with destroy(), never with delete.
    DeviceSensorBridging* (*create)() noexcept;
    void (*destroy)(DeviceSensorBridging* bridge) noexcept;
};

inline constexpr const char* kProtocolName = "OBDeviceSensorBridging";
inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr const char* kBridgeClassName = "OBDeviceSensorBridge";

// The plug-in's file in the application folder's PlugIns/ directory.
inline constexpr const char* kPluginFileName = "OrbiselDeviceBridge.so";
// The exported entry point, of type BridgeClassEntryPoint.
inline constexpr const char* kPrincipalClassSymbol = "OBDeviceSensorBridgePrincipalClass";
using BridgeClassEntryPoint = const BridgeClass* (*)() noexcept;

}  // namespace orbisel::devicebridge
