#pragma once

#include "HelperWindowModel.h"
#include "WindowSystem.h"
#include "orbisel/wire/Records.h"

#include <QString>

#include <deque>
#include <filesystem>
#include <map>
#include <vector>

namespace orbisel::testing {

// Shows the window's texts in `localization` ("en", "de", "fr") from the application
// folder's translations.
void useLanguage(const QString& localization);

// A stand-in for the server: per stream, a queue of responses; the last one repeats.
// Records every request it was given.
class ScriptedServer {
public:
    using Response = OrbiselHelperWire::PollResponse;

    void script(OrbiselHelperWire::Stream stream, std::vector<Response> responses) {
        queues_[stream] = std::deque<Response>(responses.begin(), responses.end());
    }
    PollFunction function() {
        return [this](const OrbiselHelperWire::PollRequest& request) {
            requests.push_back(request);
            auto& queue = queues_[request.stream];
            if (queue.empty()) return Response{.session = connectingSession_};
            Response r = queue.front();
            if (queue.size() > 1) queue.pop_front();
            return r;
        };
    }
    std::vector<OrbiselHelperWire::PollRequest> requests;

private:
    std::map<OrbiselHelperWire::Stream, std::deque<Response>> queues_;
    OrbiselHelperWire::Uuid connectingSession_ = OrbiselHelperWire::Uuid::random();
};

inline OrbiselHelperWire::PollResponse response(OrbiselHelperWire::HelperStreamStatus status,
                                                const OrbiselHelperWire::Uuid& session,
                                                std::vector<OrbiselHelperWire::Sample> samples = {}) {
    return {.status = status, .session = session, .samples = std::move(samples)};
}

// A desktop that records what it was asked to do instead of doing it.
struct RecordingDesktop {
    std::filesystem::path executable = "/home/someone/Downloads/OrbiselHelper/OrbiselHelper";
    std::vector<QUrl> opened;
    int mainApplicationLaunches = 0;
    bool mainApplicationInstalled = false;
    std::vector<std::filesystem::path> started;
    int executableLookups = 0;

    SetupEnvironment environment(const QString& installParent = QStringLiteral("/opt/")) {
        SetupEnvironment e;
        e.executable = [this] {
            ++executableLookups;
            return executable;
        };
        e.installParent = installParent;
        e.trash = moveToTrash;
        e.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        e.mainApplicationInstalled = [this] { return mainApplicationInstalled; };
        e.launchMainApplication = [this] { ++mainApplicationLaunches; };
        e.startDetached = [this](const std::filesystem::path& program) {
            started.push_back(program);
            return true;
        };
        return e;
    }
};

}  // namespace orbisel::testing
