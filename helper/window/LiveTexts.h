#pragma once

#include "LiveReadings.h"

#include <QString>

#include <array>
#include <span>

namespace orbisel {

// What a live row shows for its stream.
struct LiveRow {
    OrbiselHelperWire::Stream stream;
    const char* title;         // text id of the row title
    const char* notFound;      // text id shown while interrupted or no device is found
    const char* value;         // text id of the value format
    const char* englishValue;  // that format in English, used when a translation's does not fit
    int arguments;             // how many doubles the format takes
};

// Top to bottom, one per stream.
extern const std::array<LiveRow, 3> kLiveRows;
const LiveRow& liveRow(OrbiselHelperWire::Stream stream);

// The text id to show for a stream without a live sample.
const char* statusTextId(const std::optional<Reading>& reading, OrbiselHelperWire::Stream stream,
                         const char* notFound);

// The doubles a stream's value format is filled with; absent fields count as 0.
std::span<const double> valueArguments(OrbiselHelperWire::Stream stream, const OrbiselHelperWire::Sample& sample,
                                       std::array<double, 3>& storage);

// The translated texts.
QString statusText(const LiveReadings& readings, OrbiselHelperWire::Stream stream, const char* notFound);
QString valueText(OrbiselHelperWire::Stream stream, const OrbiselHelperWire::Sample& sample);
// A row's detail: the value while live, the status text otherwise.
QString liveDetail(const LiveReadings& readings, const LiveRow& row);

}  // namespace orbisel
