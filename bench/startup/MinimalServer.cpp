// The baseline for start-up time: a program that only binds the port's socket and answers
// one frame with an empty reply, then exits. No Qt, no JSON.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir) return 2;
    const std::string path = std::string(dir) + "/group.orbiselapp.automation.helper";
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0)
        return 3;
    const int client = ::accept(listener, nullptr, nullptr);
    char header[8];
    if (::recv(client, header, sizeof header, MSG_WAITALL) != 8) return 4;
    std::uint32_t length;
    std::memcpy(&length, header + 4, 4);
    std::string payload(length, '\0');
    if (length > 0 && ::recv(client, payload.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length)) return 5;
    const char reply[4] = {0, 0, 0, 0};
    ::send(client, reply, sizeof reply, 0);
    ::close(client);
    ::unlink(path.c_str());
    return 0;
}
