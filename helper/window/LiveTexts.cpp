/*
 * Turns the live readings into each live row's detail text. kLiveRows ties every stream to its
 * text ids and value format. liveDetail shows a formatted value when LiveReadings::live gives a
 * sample and otherwise a status text chosen from the stream's status. valueText fills the
 * translated format with the stream's doubles and falls back to the English format when the
 * translated one cannot be filled.
 */
#include "LiveTexts.h"

#include "TextKeys.h"
#include "ValueFormat.h"

#include <QCoreApplication>

namespace orbisel {

using OrbiselHelperWire::HelperStreamStatus;
using OrbiselHelperWire::Sample;
using OrbiselHelperWire::Stream;

// The English formats repeat the "//%" source texts of TextKeys.h; the translation tests
// check that the shipped English translation agrees.
const std::array<LiveRow, 3> kLiveRows{{
    {Stream::duoHinge, text::liveDuo, text::liveDuoFix, text::liveDuoValue, "%.1f° (sensor %.1f°)", 2},
    {Stream::iPhoneAttitude, text::liveAttitude, text::liveAttitudeFix, text::liveAttitudeValue,
     "Roll %.1f°  Pitch %.1f°  Yaw %.1f°", 3},
    {Stream::macLidAngle, text::liveLid, text::liveLidUnsupported, text::liveLidValue, "%.1f° open", 1},
}};

// A linear search over the three rows.
const LiveRow& liveRow(Stream stream) {
    for (const LiveRow& row : kLiveRows)
        if (row.stream == stream) return row;
    return kLiveRows.back();  // unreachable: every stream has a row
}

// Only reached without a valid live sample, so a streaming stream with no usable sample still
// reads as connecting, as does one never polled.
const char* statusTextId(const std::optional<Reading>& reading, Stream stream, const char* notFound) {
    if (!reading) return text::liveConnecting;
    switch (reading->status) {
    case HelperStreamStatus::connecting:
    case HelperStreamStatus::streaming: return text::liveConnecting;
    case HelperStreamStatus::interrupted:
    // Both share the row's own not-found text, so each device can name its own remedy.
    case HelperStreamStatus::deviceNotFound: return notFound;
    case HelperStreamStatus::unsupported:
        return stream == Stream::macLidAngle ? text::liveLidUnsupported : text::liveUnsupported;
    case HelperStreamStatus::deviceSupportMissing: return text::checkXcodeFix;
    }
    // Reached only by a status value outside the listed ones.
    return text::liveConnecting;
}

// The span points into the caller's storage, which must outlive it; the count matches the row's
// arguments field.
std::span<const double> valueArguments(Stream stream, const Sample& sample, std::array<double, 3>& storage) {
    switch (stream) {
    case Stream::duoHinge:
        // The first value prefers the mechanical angle; with only angle 42 present this gives {42,
        // 42}, shown as "42.0° (sensor 42.0°)".
        storage = {sample.mechanicalAngle.value_or(sample.angle.value_or(0)), sample.angle.value_or(0), 0};
        return {storage.data(), 2};
    case Stream::iPhoneAttitude:
        storage = {sample.roll.value_or(0), sample.pitch.value_or(0), sample.yaw.value_or(0)};
        return {storage.data(), 3};
    case Stream::macLidAngle:
        storage = {sample.angle.value_or(0), 0, 0};
        return {storage.data(), 1};
    }
    return {};
}

QString statusText(const LiveReadings& readings, Stream stream, const char* notFound) {
    return qtTrId(statusTextId(readings.reading(stream), stream, notFound));
}

QString valueText(Stream stream, const Sample& sample) {
    const LiveRow& row = liveRow(stream);
    std::array<double, 3> storage{};
    const auto arguments = valueArguments(stream, sample, storage);
    // A translation whose format takes other arguments would make printf misread them.
    auto text = formatDoubles(qtTrId(row.value).toStdString(), arguments);
    // Should the English format fail too, the detail is empty rather than a misformatted text.
    if (!text) text = formatDoubles(row.englishValue, arguments);
    return QString::fromStdString(text.value_or(std::string()));
}

QString liveDetail(const LiveReadings& readings, const LiveRow& row) {
    if (const Sample* sample = readings.live(row.stream)) return valueText(row.stream, *sample);
    return statusText(readings, row.stream, row.notFound);
}

}  // namespace orbisel
