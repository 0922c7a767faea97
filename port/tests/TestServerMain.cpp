// A port server on its own, for tests that need it in a process of its own (under a lowered
// descriptor limit, say). Serves <XDG_RUNTIME_DIR>/group.orbiselapp.automation.helper and
// answers every request with its own payload.
//   port_test_server [--max-connections N]
#include "PortServer.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    orbisel::port::PortServer::Limits limits;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--max-connections") == 0) limits.maxConnections = std::strtoul(argv[i + 1], nullptr, 10);
    orbisel::port::PortServer server(
        [](std::int32_t, std::string_view payload, std::string& reply) { reply.assign(payload); }, limits);
    if (!server.start(orbisel::port::PortLocation::forServer())) {
        std::fprintf(stderr, "cannot serve: %s\n", server.errorString().c_str());
        return 1;
    }
    std::printf("serving\n");
    std::fflush(stdout);
    return app.exec();
}
