/*
 * Starts a test's child program with posix_spawn, with its stdout and stderr on two pipes, and
 * hands both read ends to a reader thread. That thread appends whatever arrives to out_ and err_,
 * reaps the child with waitpid, then publishes the exit status in status_ and wakes waitForExit().
 * Every shared field is guarded by mutex_. reap() holds the same lock, so signal() cannot reach a
 * pid after it has been reaped. The destructor signals and waits, sends SIGKILL and joins the
 * reader, so it returns only after collect() has published a status.
 */
#include "orbisel/testing/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orbisel::testing {

namespace {

// The test's environment with the requested changes, prepared before the child exists: a
// forked child of a threaded test may not touch the heap.
std::vector<std::string> childEnvironment(const std::vector<std::string>& changes) {
    // Parsed into a map so that a change replaces an inherited value rather than adding a second
    // entry. Inherited entries without '=' are dropped, and the result comes out sorted by name.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const std::string& change : changes) {
        const auto eq = change.find('=');
        // A bare name removes the variable, and an absent one is simply not there. Example:
        // inherited HOME=/h and PATH=/p with changes {"HOME=/t", "PATH"} gives just HOME=/t.
        if (eq == std::string::npos) vars.erase(change);
        else vars[change.substr(0, eq)] = change.substr(eq + 1);
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
    return entries;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> arguments, Options options)
    : arguments_(std::move(arguments)), options_(std::move(options)) {
    if (arguments_.empty()) throw std::invalid_argument("ChildProcess needs a program");
    int out[2], err[2];
    // O_CLOEXEC keeps these pipe ends out of the child except where the dup2 actions below place
    // them on descriptors 1 and 2.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("pipe2 failed");
    }
    std::vector<std::string> environment = childEnvironment(options_.environment);
    // argv and envp point into arguments_ and environment, both of which outlive the posix_spawn
    // call.
    std::vector<char*> argv, envp;
    for (auto& a : arguments_) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // Every signal at its default and none blocked, whatever the test runner left ignored
    // (nohup, a background job): tests of signal handling see what a user's program sees.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // posix_spawn returns an error number instead of setting errno, hence strerror(spawned).
    // argv[0] is used as a path, with no PATH search.
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed by now, so each pipe reports end of file once the child,
    // and anything it passed them to, has closed its copies.
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        pid_ = -1;
        throw std::runtime_error("cannot start " + arguments_[0] + ": " + std::strerror(spawned));
    }
    // From here the reader thread owns both read ends and closes them itself.
    reader_ = std::thread([this, outFd = out[0], errFd = err[0]] { collect(outFd, errFd); });
}

ChildProcess::~ChildProcess() {
    // running() checks status_ with a zero wait. The stop signal and its grace period apply only
    // while no status has been published.
    if (options_.stopSignal != 0 && running()) {
        signal(options_.stopSignal);
        waitForExit(options_.gracePeriod);
    }
    // Sent in every case. signal() ignores it once the child has been reaped, and the join waits
    // for collect() to publish the status.
    signal(SIGKILL);
    reader_.join();
}

void ChildProcess::signal(int number) {
    std::lock_guard lock(mutex_);
    // The pid_ > 0 guard matters because kill() with 0 or -1 would signal a whole process group or
    // every process we may signal.
    if (!reaped_ && pid_ > 0) ::kill(pid_, number);
}

std::optional<int> ChildProcess::reap(int flags) {
    // Under the lock, so signal() never reaches a pid that was reaped and reused.
    std::lock_guard lock(mutex_);
    int raw = 0;
    // collect() passes WNOHANG, so this never blocks while holding the lock.
    const pid_t done = ::waitpid(pid_, &raw, flags);
    if (done != pid_) {
        // A hard waitpid failure such as ECHILD marks the child as gone and reports -1, so
        // collect() stops retrying. EINTR and EAGAIN leave it pending, which returns nullopt.
        if (done < 0 && errno != EINTR && errno != EAGAIN) reaped_ = true;
        return reaped_ ? std::optional<int>(-1) : std::nullopt;
    }
    reaped_ = true;
    // Example: exit(3) gives 3, and death by SIGKILL (9) gives 137.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Waits at most `limit` for collect() to publish status_. With a zero limit this only checks
    // it.
    exited_.wait_for(lock, limit, [this] { return status_.has_value(); });
    return status_;
}

std::string ChildProcess::out() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string ChildProcess::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

std::string ChildProcess::output() const {
    std::lock_guard lock(mutex_);
    return out_ + err_;
}

std::string ChildProcess::commandLine() const {
    std::string line;
    // Each argument in single quotes, separated by spaces: {"a", "b c"} gives 'a' 'b c'.
    for (const auto& a : arguments_) line += (line.empty() ? "'" : " '") + a + "'";
    return line;
}

void ChildProcess::collect(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::optional<int> status;
    // Reads until both pipes close, or until the child has gone and its pipes are drained:
    // a grandchild that inherited them must not keep the test waiting.
    for (;;) {
        // A 50 ms timeout lets reap() run regularly while no output arrives. Once the child has
        // ended, a zero timeout only drains what is already buffered.
        const int ready = ::poll(fds, 2, status ? 0 : 50);
        // An interrupted poll goes on to the checks below; any other failure stops reading.
        if (ready < 0 && errno != EINTR) break;
        bool read = false;
        for (auto& f : fds) {
            // POLLHUP or POLLERR also leads to a read, which then returns 0 or fails and closes
            // that end.
            if (f.fd < 0 || f.revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                (&f == &fds[0] ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
                read = true;
            } else if (n == 0 || errno != EINTR) {
                ::close(f.fd);
                // A negative fd marks this end as finished, and poll skips such entries.
                f.fd = -1;
            }
        }
        if (fds[0].fd < 0 && fds[1].fd < 0) break;
        // Once the child is reaped, a pass that read nothing ends collection, even while a
        // grandchild still holds a pipe open.
        if (status && !read) break;
        // Reaped only after this pass's reads, so output already written is taken in before the
        // status exists.
        if (!status) status = reap(WNOHANG);
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    // If both pipes closed before the child ended, reaping continues every 5 ms until the child
    // exits or the destructor's SIGKILL ends it.
    while (!status) {
        status = reap(WNOHANG);
        if (!status) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(mutex_);
    // Set under the lock only after all output is in out_ and err_, so a caller woken by
    // waitForExit() sees the complete output.
    status_ = status;
    exited_.notify_all();
}

}  // namespace orbisel::testing
