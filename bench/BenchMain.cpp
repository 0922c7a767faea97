// The helper's server runs here as it does in the application: HelperServer and PortServer
// on the main thread's Qt event loop. The benchmarks, the clients among them, run on other
// threads, so the loop only ever wakes for the port.
#include "BenchSource.h"
#include "EchoServer.h"
#include "HelperServer.h"
#include "PortBench.h"
#include "Summary.h"
#include "WireBench.h"
#include "orbisel/testing/ScopedRuntimeDir.h"
#include "orbisel/port/PortContract.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

using namespace orbisel;
using namespace orbisel::bench;
using orbisel::testing::ScopedRuntimeDir;

int main(int argc, char** argv) {
    // Defaults go first, so the same flags given on the command line override them.
    // Interleaving the repetitions spreads the machine's slow moments over all benchmarks
    // instead of one.
    std::vector<std::string> defaults = {"--benchmark_repetitions=5", "--benchmark_display_aggregates_only=true",
                                         "--benchmark_enable_random_interleaving=true"};
    std::vector<char*> args{argv[0]};
    for (std::string& d : defaults) args.push_back(d.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());

    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    std::string why;
    if (!plainWriterMatches(why)) {
        std::cerr << "orbisel_bench: " << why << "\n";
        return 1;
    }

    const ScopedRuntimeDir runtime;
    if (runtime.path().empty()) {
        std::cerr << "orbisel_bench: cannot create a runtime directory\n";
        return 1;
    }
    HelperServer server([](const OrbiselHelperWire::PollRequest&) -> SourceResult {
        return std::make_unique<BenchSource>(kPrefilledSamples);
    });
    if (!server.start()) {
        std::cerr << "orbisel_bench: the helper does not serve: " << server.portError() << "\n";
        return 1;
    }
    const std::string helperSocket = port::PortLocation::forClient().socketPath;
    const std::string echoSocket = runtime.path() + "/echo";

    int status = 0;
    EchoServer echo;
    std::thread runner([&] {
        std::map<std::int32_t, std::string> replies;
        if (!captureHelperReplies(helperSocket, replies, why) || !echo.start(echoSocket, replies, why)) {
            std::cerr << "orbisel_bench: " << why << "\n";
            status = 1;
        } else {
            registerPortBenchmarks(helperSocket, echoSocket);
            SummaryReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            reporter.printSummary(std::cout);
            echo.stop();
        }
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    runner.join();
    server.stop();
    benchmark::Shutdown();
    return status;
}
