/*
 * Implements DeviceLookup::device as a fixed sequence of tests over one snapshot of the source's
 * devices, and rereads each device's information for every test. It first polls for up to 25
 * tries, 0.2 s apart, until some device appears. An ECID match returns the first hit. The name,
 * foldable-product and any-phone tests go through matching, which counts the hits and accepts only
 * a unique one. A stop during any wait or read ends the lookup with cancelledError, never a
 * partial answer.
 */
#include "DeviceLookup.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>

namespace orbisel::devicebridge {
namespace {

using devicesupport::Device;
using devicesupport::DeviceInfo;
using Candidates = std::vector<std::shared_ptr<Device>>;

// Only ASCII letters change case, so the locale cannot affect the comparisons.
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Upper case with every "-" removed: the form whose tail is compared with ECID texts.
std::string normalisedKey(const std::string& captureIdentifier) {
    std::string key;
    key.reserve(captureIdentifier.size());
    for (const char c : captureIdentifier)
        if (c != '-') key.push_back(asciiUpper(c));
    return key;
}

// Produces 16 uppercase hex digits with zero padding, so 0x1A2B becomes "0000000000001A2B". The
// buffer holds these 16 digits and the terminator.
std::string ecidText(std::uint64_t ecid) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIX64, ecid);
    return text;
}

std::string lowerProductType(const DeviceInfo& info) {
    std::string type = info.productType.value_or("");
    std::transform(type.begin(), type.end(), type.begin(), asciiLower);
    return type;
}

// Read afresh for every test of a candidate, as a renamed device must be seen at once.
// Nothing only when `stop` cut the read short.
std::optional<DeviceInfo> readInfo(Device& device, const std::stop_token& stop) {
    // A failed read that was not caused by a stop yields an empty DeviceInfo, so that device fails
    // every rule instead of ending the lookup.
    auto info = device.deviceInfo(stop);
    if (info) return info.value();
    if (stop.stop_requested()) return std::nullopt;
    return DeviceInfo{};
}

// count may exceed one, and first holds only the first hit; unique() is null unless exactly one
// device matched.
struct Matches {
    std::size_t count = 0;
    std::shared_ptr<Device> first;
    bool interrupted = false;

    std::shared_ptr<Device> unique() const { return count == 1 ? first : nullptr; }
};

template <class Rule>
Matches matching(const Candidates& candidates, const std::stop_token& stop, Rule rule) {
    Matches out;
    for (const auto& candidate : candidates) {
        const auto info = readInfo(*candidate, stop);
        // An interrupted read discards the counts built so far.
        if (!info) return {0, nullptr, true};
        if (!rule(*info)) continue;
        if (out.count++ == 0) out.first = candidate;
    }
    return out;
}

}  // namespace

LookupResult DeviceLookup::device(DeviceSensorBridgeStream stream, const std::string& captureIdentifier,
                                  const std::string& deviceName, const std::stop_token& stop) const {
    for (int attempt = 0; attempt < kWaitTries; ++attempt) {
        if (!source_.devices().empty()) break;
        if (!sleeper_.sleep(kWaitPause, stop)) return cancelledError();
    }
    // The list is read again after the wait, and every later test uses this same snapshot.
    const Candidates candidates = source_.devices();

    // An identifier that is empty or holds only dashes skips the ECID test. "x-0000000000001a2b"
    // normalises to "X0000000000001A2B", which ends with the ECID text for 0x1A2B.
    if (const auto key = normalisedKey(captureIdentifier); !key.empty()) {
        for (const auto& candidate : candidates) {
            const auto info = readInfo(*candidate, stop);
            if (!info) return cancelledError();
            // Devices without an ECID are skipped, and the first match wins without any check for
            // uniqueness.
            if (info->ecid && key.ends_with(ecidText(*info->ecid))) return candidate;
        }
    }

    if (!deviceName.empty()) {
        const auto byName = matching(candidates, stop, [&](const DeviceInfo& info) { return info.name == deviceName; });
        if (byName.interrupted) return cancelledError();
        // A name shared by several devices falls through to the product-type tests.
        if (auto device = byName.unique()) return device;
    }

    const auto duos = matching(candidates, stop, [](const DeviceInfo& info) {
        return lowerProductType(info).find("iphone19,4") != std::string::npos;
    });
    if (duos.interrupted) return cancelledError();
    if (auto device = duos.unique()) return device;
    // The hinge stream never falls back to an arbitrary phone.
    if (stream == DeviceSensorBridgeStream::duoHinge)
        return NotFound{"No unique paired iPhone Duo matches " + captureIdentifier + " (" + std::to_string(duos.count) +
                        " candidates)."};

    const auto phones = matching(candidates, stop, [](const DeviceInfo& info) {
        return lowerProductType(info).starts_with("iphone");
    });
    if (phones.interrupted) return cancelledError();
    if (auto device = phones.unique()) return device;
    return NotFound{"Connect one iPhone (" + std::to_string(phones.count) + " candidates)."};
}

}  // namespace orbisel::devicebridge
