/*
 * Paints the helper window's own widgets: a wrapping text block, a ready or pending mark, a
 * rounded card background and an inset row separator. TextBlock lays its text out with QTextLayout
 * both to measure and to paint, through the same helper, so the painted lines match the height it
 * reported. It caches its height for the last width asked and its one-line natural width. Changes
 * to the text or font clear both caches. Every colour comes from the palette through the style
 * functions, so the widgets follow light and dark themes.
 */
#include "WindowWidgets.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace orbisel {

using namespace style;

namespace {

// Lays `text` out in `layout` at `width`; returns the height and widest line.
template <typename Each>
void layOut(QTextLayout& layout, qreal width, Each&& each) {
    // Breaking anywhere as a fallback lets a word wider than the line split instead of overflowing
    // the widget.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    // Each line is placed directly under the previous one, starting at y = 0. The leading is
    // counted into each line's height, so stacked lines keep the font's full line spacing.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        each(line);
    }
    layout.endLayout();
}

}  // namespace

TextBlock::TextBlock(TextStyle textStyle, Tone tone, QWidget* parent)
    : QWidget(parent), textStyle_(textStyle), tone_(tone) {
    setFont(style::font(textStyle_, QApplication::font()));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TextBlock::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    // Both cached measurements depend on the text; -1 makes heightForWidth and sizeHint measure
    // again.
    cachedWidth_ = naturalWidth_ = -1;
    updateGeometry();
    update();
}

TextBlock::Metrics TextBlock::measure(qreal width) const {
    QTextLayout layout(text_, font());
    Metrics m;
    layOut(layout, width, [&](const QTextLine& line) {
        // The lines stack from 0, so the last line's bottom edge is the block's total height.
        m.height = line.y() + line.height();
        m.widest = std::max(m.widest, line.naturalTextWidth());
    });
    return m;
}

qreal TextBlock::widestLine(int width) const { return measure(width).widest; }

int TextBlock::heightForWidth(int width) const {
    if (width != cachedWidth_) {
        cachedWidth_ = width;
        // Clamped to at least 1 so the layout always gets a positive line width. The result is
        // rounded up so a fractional last line is not clipped.
        cachedHeight_ = static_cast<int>(std::ceil(measure(std::max(width, 1)).height));
    }
    return cachedHeight_;
}

QSize TextBlock::sizeHint() const {
    // Measured at the largest widget width, so no line wraps and the widest line gives the
    // single-line width.
    if (naturalWidth_ < 0) naturalWidth_ = static_cast<int>(std::ceil(measure(QWIDGETSIZE_MAX).widest));
    return {naturalWidth_, heightForWidth(naturalWidth_)};
}

QSize TextBlock::minimumSizeHint() const {
    // Any width will do, the text wraps; the height then follows through heightForWidth.
    return {fontMetrics().averageCharWidth(), fontMetrics().lineSpacing()};
}

void TextBlock::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        // Only an application font change derives a new font from the style. A plain FontChange,
        // such as one caused by that setFont, just clears the caches.
        if (event->type() == QEvent::ApplicationFontChange) setFont(style::font(textStyle_, QApplication::font()));
        cachedWidth_ = naturalWidth_ = -1;
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

void TextBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(textColor(tone_, palette()));
    QTextLayout layout(text_, font());
    // Laid out at the current width with the same options as measure, so the wrap matches the
    // height the layout reserved.
    layOut(layout, width(), [](const QTextLine&) {});
    layout.draw(&painter, QPointF(0, 0));
}

CheckMark::CheckMark(QWidget* parent) : QWidget(parent) { setFixedSize(kMarkColumn, kMarkSize); }

void CheckMark::setReady(bool ready) {
    if (ready == ready_) return;
    ready_ = ready;
    update();
}

void CheckMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal d = kMarkSize;
    // Centred in the widget: for the 22 by 18 mark with d = 18 the circle starts at x = 2, y = 0.
    const QRectF circle((width() - d) / 2, (height() - d) / 2, d, d);
    if (ready_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(readyGreen(palette()));
        // Shrunk by half a pixel on every side so the antialiased edge stays inside the widget.
        painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        QPainterPath check;
        // The check's points are fractions of the diameter, so the tick scales with kMarkSize.
        check.moveTo(circle.left() + d * 0.29, circle.top() + d * 0.52);
        check.lineTo(circle.left() + d * 0.44, circle.top() + d * 0.67);
        check.lineTo(circle.left() + d * 0.72, circle.top() + d * 0.35);
        QPen pen(Qt::white, d * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(check);
        return;
    }
    // Twelve even dashes around the circle.
    const qreal stroke = 1.5;
    QPen pen(textColor(Tone::secondary, palette()), stroke, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(pen);
    // The same outer edge as the filled circle.
    const qreal inset = 0.5 + stroke / 2;
    const QRectF ring = circle.adjusted(inset, inset, -inset, -inset);
    constexpr int kDashes = 12;
    // Qt arc angles are in sixteenths of a degree, so each step is 5760 / 12 = 480 (30°). Each
    // dash starts 80 (5°) into its step and spans 320 (20°), which leaves 10° gaps.
    constexpr int kStep = 360 * 16 / kDashes;
    for (int i = 0; i < kDashes; ++i) painter.drawArc(ring, i * kStep + kStep / 6, kStep * 2 / 3);
}

Card::Card(QWidget* parent) : QWidget(parent) {}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(cardFill(palette()));
    painter.drawRoundedRect(QRectF(rect()), kCardCornerRadius, kCardCornerRadius);
}

Separator::Separator(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Separator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int length = std::max(0, width() - kSeparatorInset);
    // In a right-to-left layout the line starts at 0 and stops kSeparatorInset (22 + 12 = 34)
    // short of the right edge. The length is clamped at 0 when the widget is narrower than that.
    const int x = layoutDirection() == Qt::RightToLeft ? 0 : kSeparatorInset;
    painter.fillRect(QRect(x, 0, length, 1), separatorColor(palette()));
}

}  // namespace orbisel
