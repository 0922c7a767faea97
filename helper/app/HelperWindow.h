#pragma once

#include <QWidget>

namespace orbisel {

class HelperServer;

// The helper's window: fixed 500 by 600, titled and closable, nothing else in its frame.
class HelperWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 600;

    explicit HelperWindow(HelperServer& server);

    // Shows it (centred the first time), raises it and asks for focus.
    void bringToFront();

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    HelperServer& server_;
    bool placed_ = false;
};

}  // namespace orbisel
