#pragma once

#include "WindowStyle.h"

#include <QWidget>

namespace orbisel {

// A text that wraps at word boundaries, or anywhere inside a word too long for its line
// (a path, say), and always takes the height it needs: it is never cut off or elided.
class TextBlock : public QWidget {
    Q_OBJECT
public:
    TextBlock(style::TextStyle textStyle, style::Tone tone, QWidget* parent = nullptr);

    void setText(const QString& text);  // unchanged text changes nothing
    const QString& text() const { return text_; }
    // The widest line at the given width; tests check it fits.
    qreal widestLine(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Metrics {
        qreal height = 0;
        qreal widest = 0;
    };
    Metrics measure(qreal width) const;

    style::TextStyle textStyle_;
    style::Tone tone_;
    QString text_;
    mutable int cachedWidth_ = -1;  // for heightForWidth
    mutable int cachedHeight_ = 0;
    mutable int naturalWidth_ = -1;  // for sizeHint: the text on one line
};

// A row's mark: a filled green circle with a check when ready, a dashed circle otherwise.
// Drawn, so it looks the same with or without an icon theme.
class CheckMark : public QWidget {
    Q_OBJECT
public:
    explicit CheckMark(QWidget* parent = nullptr);
    void setReady(bool ready);
    bool ready() const { return ready_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool ready_ = false;
};

// The rounded background of a section's rows.
class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The line between two rows, starting where the row texts start.
class Separator : public QWidget {
    Q_OBJECT
public:
    explicit Separator(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orbisel
