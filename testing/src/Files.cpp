/*
 * Whole-file read and write helpers for tests; an unreadable file reads as an empty string.
 */
#include "orbisel/testing/Files.h"

#include <fstream>
#include <sstream>

namespace orbisel::testing {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates any existing file first.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace orbisel::testing
