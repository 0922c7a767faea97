#include "TestSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orbisel::devicesupport::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

ScopedRuntimeDirectory::ScopedRuntimeDirectory() {
    std::string pattern = "/tmp/devsup-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

ScopedRuntimeDirectory::~ScopedRuntimeDirectory() {
    if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    std::filesystem::permissions(devicesDirectory(), std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

SimulatorProcess::SimulatorProcess(std::vector<std::string> args, std::string outputPath)
    : args_(std::move(args)), outputPath_(std::move(outputPath)) {
    std::vector<char*> argv;
    std::string program = ORBISEL_DEVICE_SIMULATOR;
    argv.push_back(program.data());
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + program);
}

SimulatorProcess::~SimulatorProcess() {
    if (status_) return;
    signal(SIGTERM);
    if (!waitForExit(5s)) {
        signal(SIGKILL);
        waitForExit(5s);
    }
}

void SimulatorProcess::signal(int signo) const {
    if (!status_) ::kill(pid_, signo);
}

std::optional<int> SimulatorProcess::waitForExit(std::chrono::milliseconds timeout) {
    eventually([&] {
        if (status_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }, timeout);
    return status_;
}

std::string SimulatorProcess::output() const { return readFile(outputPath_); }

std::string SimulatorProcess::commandLine() const {
    std::string line = "orbisel-device-simulator";
    for (const auto& a : args_) line += " '" + a + "'";
    return line;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace orbisel::devicesupport::testing
