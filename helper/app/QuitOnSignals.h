#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace orbisel {

// Turns SIGTERM and SIGINT into a normal quit of the event loop, so the port is closed,
// its socket removed and every source stopped on the way out.
class QuitOnSignals : public QObject {
    Q_OBJECT
public:
    QuitOnSignals();
    ~QuitOnSignals() override;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace orbisel
