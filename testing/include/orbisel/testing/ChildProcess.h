#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace orbisel::testing {

// A program run by a test, its stdout and stderr collected as they come so that a failing
// test can print them. Killed (SIGKILL) on destruction if it is still running.
class ChildProcess {
public:
    struct Options {
        // "NAME=value" sets a variable for the child, "NAME" alone removes it; the rest of
        // the test's environment is inherited.
        std::vector<std::string> environment;
        // Sent first on destruction; the child gets `gracePeriod` to end before SIGKILL.
        int stopSignal = 0;
        std::chrono::milliseconds gracePeriod{5000};
    };

    // `arguments[0]` is the program's path. Throws std::runtime_error when it cannot start.
    explicit ChildProcess(std::vector<std::string> arguments, Options options);
    explicit ChildProcess(std::vector<std::string> arguments) : ChildProcess(std::move(arguments), Options()) {}
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number);
    // The exit status (128 + signal when killed) once the child has ended within `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool running() { return !waitForExit(std::chrono::milliseconds(0)); }

    std::string out() const;
    std::string err() const;
    std::string output() const;  // stdout, then stderr
    std::string commandLine() const;  // for failure messages

private:
    void collect(int outFd, int errFd);
    std::optional<int> reap(int waitFlags);

    std::vector<std::string> arguments_;
    Options options_;
    pid_t pid_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable exited_;
    std::string out_;
    std::string err_;
    bool reaped_ = false;
    std::optional<int> status_;  // set once the child is reaped and its output drained
};

}  // namespace orbisel::testing
