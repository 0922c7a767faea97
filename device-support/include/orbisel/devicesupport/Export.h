#pragma once

// The library is built with hidden visibility so only this API is exported; everything
// else (the JSON library, the wire codec) stays private and cannot clash with the host.
#define ORBISEL_DEVICESUPPORT_API __attribute__((visibility("default")))
