/*
 * Runs a program in a forked child whose stdout and stderr go to a temporary file, so a test can
 * wait for it, signal it and read what it printed. The exit status is stored once the child has
 * been reaped, and waitForExit, running and the destructor all share it. The destructor kills a
 * child that is still running, reaps it and deletes the output file.
 */
#include "HelperProcess.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orbisel::testing {

HelperProcess::HelperProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    // mkstemp replaces the trailing XXXXXX in place, so this array then holds the real file name
    // that output() and the destructor use.
    char pattern[] = "/tmp/orbisel-helper-output-XXXXXX";
    const int out = ::mkstemp(pattern);
    outputPath_ = pattern;
    pid_ = ::fork();
    // From here on the code runs only in the child, so the environment changes never touch the
    // test process.
    if (pid_ == 0) {
        for (const std::string& entry : environment) {
            const auto eq = entry.find('=');
            if (eq == std::string::npos) ::unsetenv(entry.c_str());
            else ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        // arguments[0] is both the path execv runs and the child's own argv[0].
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
}

HelperProcess::~HelperProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        // Reaping the killed child leaves no zombie behind, and also stores its status.
        waitForExit(std::chrono::seconds(5));
    }
    ::unlink(outputPath_.c_str());
}

std::optional<int> HelperProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // A child ended by a signal reports 128 plus the signal number; SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // A zero limit still makes one waitpid check before giving up, which running() relies on.
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

void HelperProcess::signal(int number) const { ::kill(pid_, number); }

// Polls without waiting; a child found finished is reaped here and its status is kept.
bool HelperProcess::running() { return !waitForExit(std::chrono::milliseconds(0)); }

// Reads whatever the file holds at this moment; a running child may still add more.
std::string HelperProcess::output() const {
    std::ifstream in(outputPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace orbisel::testing
