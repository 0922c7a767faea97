#pragma once

#include "WindowSystem.h"

#include <QWidget>

namespace orbisel {

// The helper's window: fixed 500 by 600, titled and closable, nothing else in its frame.
class HelperWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 600;

    explicit HelperWindow(PollFunction poll);

    void bringToFront();

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    PollFunction poll_;  // the live readings' way to the server
    bool placed_ = false;
};

}  // namespace orbisel
