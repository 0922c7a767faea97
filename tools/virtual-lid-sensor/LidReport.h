#pragma once

#include "Script.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace orbisel::virtualsensor {

inline constexpr std::uint16_t kVendorId = 0x05AC;
inline constexpr std::uint16_t kProductId = 0x8104;
inline constexpr std::uint8_t kReportId = 1;

// One application collection on the sensor usage page (0x20), usage 0x8A, holding feature
// report 1: a single 16-bit field. That is what the helper matches on (vendor, product,
// usage page, usage) and what it reads (report id byte, then the angle, little-endian).
inline constexpr std::array<std::uint8_t, 24> kReportDescriptor{
    0x05, 0x20,                    // Usage Page (Sensor)
    0x09, 0x8A,                    // Usage (0x8A)
    0xA1, 0x01,                    // Collection (Application)
    0x85, kReportId,               //   Report ID (1)
    0x09, 0x8A,                    //   Usage (0x8A)
    0x15, 0x00,                    //   Logical Minimum (0)
    0x27, 0xFF, 0xFF, 0x00, 0x00,  //   Logical Maximum (65535; four bytes, or it would read as -1)
    0x75, 0x10,                    //   Report Size (16)
    0x95, 0x01,                    //   Report Count (1)
    0xB1, 0x02,                    //   Feature (Data, Variable, Absolute)
    0xC0,                          // End Collection
};

// What goes back to the kernel for one answered request: an error, or the report bytes.
struct Reply {
    int error = 0;
    std::vector<std::uint8_t> data;
};

// Not meaningful for Answer::Kind::none, which sends nothing.
Reply replyFor(const Answer& answer);

}  // namespace orbisel::virtualsensor
