#pragma once

#include <string>

namespace orbisel::port {

// A listening socket the user's service manager opened on the helper's behalf and handed
// over at exec (LISTEN_PID / LISTEN_FDS, the first descriptor being 3), so that a client's
// first connect is what starts the helper.
struct HandedOverSocket {
    int fd = -1;        // -1 when nothing was handed over, or it could not be used
    std::string error;  // set when sockets were handed over but are unusable, for the user

    bool present() const { return fd >= 0; }

    static constexpr int kFirstDescriptor = 3;

    // Reads and unsets LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES, so that no child
    // inherits them. The variables count only when LISTEN_PID names this process: they may
    // have been meant for a parent. The descriptor must be one listening AF_UNIX stream
    // socket; it is made close-on-exec and non-blocking. Call it before any thread starts,
    // since it changes the environment.
    static HandedOverSocket take();
};

// The path a listening Unix socket is bound to; empty when it has none (unbound or abstract).
std::string boundPath(int fd);

}  // namespace orbisel::port
