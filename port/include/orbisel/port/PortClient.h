#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orbisel::port {

// One connection to the helper's port; requests on it are answered one by one, in order.
// Plain POSIX, no event loop: usable from a command-line tool, a test or any client app.
class PortClient {
public:
    PortClient() = default;
    ~PortClient();
    PortClient(PortClient&& other) noexcept;
    PortClient& operator=(PortClient&& other) noexcept;
    PortClient(const PortClient&) = delete;
    PortClient& operator=(const PortClient&) = delete;

    // Connects to the socket at `socketPath`. False, with `error()` saying why, when no
    // helper serves it, when it does not take the connection within `timeout` (it is
    // serving as many clients as it can), or when the process serving it runs as another
    // user: such a process is never sent a byte.
    bool connect(const std::string& socketPath, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Connects to the port of this user's helper, found the way the helper places it.
    bool connectToHelper(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Sends one request and waits for its reply. True with `reply` set (empty is the reply
    // with no data); false with `error()` set when the connection fails or times out, after
    // which the connection is closed.
    bool request(std::int32_t messageId, std::string_view payload, std::string& reply,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

    bool isConnected() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    int fileDescriptor() const { return fd_; }

private:
    bool fail(std::string why);
    bool sendAll(std::string_view bytes, std::chrono::steady_clock::time_point deadline);
    bool receiveExactly(char* into, std::size_t size, std::chrono::steady_clock::time_point deadline);
    void close();

    int fd_ = -1;
    std::string error_;
    std::string frame_;  // reused between requests
};

}  // namespace orbisel::port
