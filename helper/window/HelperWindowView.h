#pragma once

#include "HelperWindowModel.h"

#include <QTimer>
#include <QWidget>

#include <array>

class QLabel;
class QPushButton;

namespace orbisel {

class CheckMark;
class TextBlock;

// The window's content: header, setup and live sections, readiness note, footer. It draws
// what the model decides, and runs the poll loop while it is shown: a pass every 100 ms,
// redrawing only what a pass changed. Main thread only.
class HelperWindowView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPollIntervalMs = 100;

    HelperWindowView(WindowServices services, SetupEnvironment environment, QWidget* parent = nullptr);
    ~HelperWindowView() override;

    // One pass of the poll loop, and a rebuild when it changed something.
    void pollOnce();
    // Re-evaluates everything shown: the checks, the main application lookup, the texts.
    void rebuild();

    bool polling() const { return loop_.isActive(); }
    const HelperWindowModel& model() const { return model_; }
    HelperWindowModel& model() { return model_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct RowWidgets {
        CheckMark* mark = nullptr;
        TextBlock* title = nullptr;
        TextBlock* detail = nullptr;
        QPushButton* button = nullptr;
    };
    QWidget* makeSection(const char* name, TextBlock*& title, std::initializer_list<RowWidgets*> rows);
    QWidget* makeRow(RowWidgets& row, bool withButton);
    void apply(const WindowContent& content);
    static void applyRow(RowWidgets& row, const CheckRow& content);

    HelperWindowModel model_;
    QTimer loop_;
    bool awaitingFirstFrame_ = false;

    QLabel* icon_ = nullptr;
    TextBlock* title_ = nullptr;
    TextBlock* subtitle_ = nullptr;
    TextBlock* setupTitle_ = nullptr;
    TextBlock* liveTitle_ = nullptr;
    RowWidgets location_, deviceSupport_;
    std::array<RowWidgets, 3> live_;
    TextBlock* readiness_ = nullptr;
    QPushButton* learnMore_ = nullptr;
    QPushButton* openOrbisel_ = nullptr;
};

}  // namespace orbisel
