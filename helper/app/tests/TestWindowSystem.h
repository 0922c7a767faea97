#pragma once

#include "QtWindowSystem.h"

namespace orbisel::testing {

// The window system of the test process, made by its main().
QtWindowSystem& testWindowSystem();

}  // namespace orbisel::testing
