// Plays the service manager's part at exec: puts descriptor FD at 3 and runs PROGRAM with
// LISTEN_FDS=COUNT and LISTEN_PID set to its own pid ("own") or its parent's ("parent").
//   listen_fds_exec FD own|parent COUNT PROGRAM [ARGUMENTS...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s FD own|parent COUNT PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 64;
    }
    const int fd = std::atoi(argv[1]);
    const std::string whose = argv[2];
    if (fd != 3) {
        if (::dup2(fd, 3) != 3) return 65;
        ::close(fd);
    }
    const pid_t pid = whose == "own" ? ::getpid() : ::getppid();
    ::setenv("LISTEN_PID", std::to_string(pid).c_str(), 1);
    ::setenv("LISTEN_FDS", argv[3], 1);
    ::setenv("LISTEN_FDNAMES", "orbisel-helper.socket", 1);
    ::execv(argv[4], argv + 4);
    std::perror("execv");
    return 66;
}
