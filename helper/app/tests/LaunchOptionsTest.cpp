#include "LaunchOptions.h"

#include <gtest/gtest.h>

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
    for (const auto& c : cases) EXPECT_EQ(LaunchOptions::parse(c.arguments).serve, c.serve) << c.arguments.back();
}
