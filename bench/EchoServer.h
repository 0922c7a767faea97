#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>

namespace orbisel::bench {

// The baseline for a round trip on the port: the same frames over the same kind of socket,
// served by one epoll thread that does no work but answering. Each request gets the canned
// reply stored for its message id (none: the reply with no data), so the bytes in both
// directions match the helper's exactly.
class EchoServer {
public:
    EchoServer() = default;
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    bool start(const std::string& socketPath, std::map<std::int32_t, std::string> replies, std::string& error);
    void stop();

private:
    struct Connection {
        std::string in;
        std::string out;
        std::size_t outStart = 0;
    };

    void run();
    void accept();
    bool serve(int fd, Connection& c);  // false: close it
    bool flush(int fd, Connection& c);
    void watch(int fd, bool writable);

    std::map<std::int32_t, std::string> replies_;
    std::unordered_map<int, Connection> connections_;
    std::string path_;
    int listenFd_ = -1;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace orbisel::bench
