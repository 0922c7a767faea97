/*
 * Tests two things. The first is when LaunchOptions::parse sets serve: only for an argument
 * exactly equal to "--serve", at any position including argv[0]. The second is how
 * windowSystemAvailable answers for combinations of QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY,
 * with the test process's own values saved and put back afterwards.
 */
#include "LaunchOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using orbisel::LaunchOptions;

TEST(LaunchOptions, ServeOnlyForTheExactArgumentAnywhere) {
    const struct {
        std::vector<std::string> arguments;
        bool serve;
    } cases[] = {
        {{"/opt/OrbiselHelper/OrbiselHelper"}, false},
        {{"OrbiselHelper", "--serve"}, true},
        {{"OrbiselHelper", "-v", "--serve", "x"}, true},
        {{"--serve"}, true},  // the program path counts too
        {{"OrbiselHelper", "--served"}, false},
        {{"OrbiselHelper", "--serve=1"}, false},
        {{"OrbiselHelper", "-serve"}, false},
        {{"OrbiselHelper", "--SERVE"}, false},
    };
    // The last argument labels a failing case in the message.
    for (const auto& c : cases) EXPECT_EQ(LaunchOptions::parse(c.arguments).serve, c.serve) << c.arguments.back();
}

TEST(LaunchOptions, WindowSystemAvailableOnlyWithSomethingToShowItOn) {
    // The order here must match the order of values built in the loop below, since index i pairs a
    // name with its value.
    const char* names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    // Only variables that were set are saved, so any others are unset again at the end.
    std::map<std::string, std::string> saved;
    for (const char* name : names)
        if (const char* value = std::getenv(name)) saved[name] = value;

    const struct {
        // A null pointer unsets the variable, while "" sets it to empty; the case {"", ...}
        // expects false.
        const char* platform;  // nullptr: unset
        const char* display;
        const char* wayland;
        bool available;
    } cases[] = {
        {nullptr, nullptr, nullptr, false},
        {nullptr, ":0", nullptr, true},
        {nullptr, nullptr, "wayland-0", true},
        {"", nullptr, nullptr, false},
        {"offscreen", nullptr, nullptr, true},
        {"xcb", nullptr, nullptr, false},  // Qt would abort without a display
        {"xcb", ":1", nullptr, true},
        {"xcb:no-glx", nullptr, nullptr, false},
        {"xcb;offscreen", nullptr, nullptr, true},  // Qt falls back
        {"wayland", nullptr, "wayland-0", true},
    };
    // Every case sets or unsets all three variables, so nothing carries over from the case before.
    for (const auto& c : cases) {
        const char* values[] = {c.platform, c.display, c.wayland};
        for (int i = 0; i < 3; ++i) {
            if (values[i]) ::setenv(names[i], values[i], 1);
            else ::unsetenv(names[i]);
        }
        EXPECT_EQ(orbisel::windowSystemAvailable(), c.available)
            << (c.platform ? c.platform : "(unset)") << " DISPLAY=" << (c.display ? c.display : "");
    }
    // This runs even after failed expectations, because EXPECT_EQ does not return early.
    for (const char* name : names) {
        if (saved.count(name)) ::setenv(name, saved[name].c_str(), 1);
        else ::unsetenv(name);
    }
}
