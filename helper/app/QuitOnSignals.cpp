#include "QuitOnSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/socket.h>
#include <unistd.h>

namespace orbisel {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

int signalPipe[2] = {-1, -1};
// What each signal did before, given back on the way out.
struct sigaction previous[std::size(kQuitSignals)];
bool handled[std::size(kQuitSignals)];

extern "C" void onQuitSignal(int) {
    // All a handler may do; errno is the interrupted code's, so it is given back as it was.
    // A full pipe already holds a quit request, so a failed write loses nothing.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto ignored = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void closePipe() {
    for (int& fd : signalPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void restorePrevious() {
    for (std::size_t i = 0; i < std::size(kQuitSignals); ++i) {
        if (handled[i]) ::sigaction(kQuitSignals[i], &previous[i], nullptr);
        handled[i] = false;
    }
}

}  // namespace

QuitOnSignals::QuitOnSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        std::fprintf(stderr, "OrbiselHelper: cannot watch for quit signals: %s\n", std::strerror(errno));
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [] {
        char drain[16];
        while (::read(signalPipe[0], drain, sizeof drain) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kQuitSignals); ++i) {
        const int number = kQuitSignals[i];
        // A signal ignored from the start stays ignored: whoever started us (nohup, a
        // shell's background job) asked for that.
        bool ok = ::sigaction(number, nullptr, &previous[i]) == 0;
        if (ok && previous[i].sa_handler == SIG_IGN) continue;
        ok = ok && ::sigaction(number, &action, nullptr) == 0;
        if (!ok) {
            std::fprintf(stderr, "OrbiselHelper: cannot handle %s: %s\n", strsignal(number), std::strerror(errno));
            restorePrevious();
            notifier_.reset();
            closePipe();
            return;
        }
        handled[i] = true;
    }
}

QuitOnSignals::~QuitOnSignals() {
    restorePrevious();
    notifier_.reset();
    closePipe();
}

}  // namespace orbisel
