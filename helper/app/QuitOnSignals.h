#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace orbisel {

// Turns SIGTERM, SIGINT and SIGHUP (its terminal went away) into a normal quit of the event
// loop, so the port is closed, its socket removed and every source stopped on the way out.
// A signal ignored at start-up (nohup) stays ignored. Where the rest cannot be set up, says
// so on stderr and leaves the signals as they were.
class QuitOnSignals : public QObject {
    Q_OBJECT
public:
    QuitOnSignals();
    ~QuitOnSignals() override;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace orbisel
