#pragma once

#include <string>

namespace orbisel::testing {

std::string readFile(const std::string& path);  // empty when it cannot be read
void writeFile(const std::string& path, const std::string& text);

}  // namespace orbisel::testing
