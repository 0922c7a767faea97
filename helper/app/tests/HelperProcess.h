#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orbisel::testing {

// The real helper binary in a child process, with its output kept for failure messages.
// Killed on destruction if still running.
class HelperProcess {
public:
    // `environment` entries "NAME=value" are added; "NAME" alone removes the variable.
    HelperProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // The exit status once the process has ended within `limit`, else nothing.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    void signal(int number) const;
    bool running();
    std::string output() const;  // stdout and stderr so far

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string outputPath_;
};

}  // namespace orbisel::testing
