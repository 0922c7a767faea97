#pragma once

#include "HelperWindowModel.h"
#include "WindowSystem.h"

#include <QWidget>

namespace orbisel {

class HelperWindowView;

// The helper's window: titled and closable, neither resizable nor minimisable, exactly
// 500 wide and as tall as its content.
class HelperWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 500;

    HelperWindow(WindowServices services, SetupEnvironment environment);

    void bringToFront();
    HelperWindowView& view() const { return *view_; }

signals:
    void closed();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void fitToContent();

    HelperWindowView* view_;
    bool placed_ = false;
};

}  // namespace orbisel
