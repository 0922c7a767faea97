/*
 * Turns the window's text styles and tones into fonts and colours taken from the system font and
 * the current palette. Each style scales the system font size by a fixed ratio and sets a weight.
 * Secondary text, the card fill and separators all use the window text colour at a lower alpha.
 * Secondary text and separators are slightly stronger on a dark window.
 */
#include "WindowStyle.h"

#include <QPalette>

namespace orbisel::style {
namespace {

// One row of kTextStyles: a size ratio against the 13-point body and a weight.
struct TextStyleFont {
    qreal scale;  // of the system font's size, which is the body size
    QFont::Weight weight;
};

// Title 2 17, callout 12, caption 10, body 13, small controls 11, against a body of 13.
constexpr TextStyleFont kTextStyles[] = {
    {17.0 / 13.0, QFont::DemiBold},  // title2Semibold
    {12.0 / 13.0, QFont::Normal},    // callout
    {10.0 / 13.0, QFont::DemiBold},  // captionSemibold
    {1.0, QFont::Medium},            // bodyMedium
    {11.0 / 13.0, QFont::Normal},    // smallControl
};

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// A window colour with lightness below 128 out of 255 counts as dark.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

}  // namespace

QFont font(TextStyle style, const QFont& system) {
    // The enum value indexes kTextStyles directly, so the table's rows must stay in TextStyle's
    // declaration order.
    const TextStyleFont& entry = kTextStyles[static_cast<int>(style)];
    QFont f = system;
    // A font set in pixels reports a point size of -1, so its pixel size is scaled instead. A 13
    // px body gives qRound(13 * 17 / 13) = 17 px for title2Semibold.
    if (system.pointSizeF() > 0)
        f.setPointSizeF(system.pointSizeF() * entry.scale);
    else
        f.setPixelSize(qRound(system.pixelSize() * entry.scale));
    f.setWeight(entry.weight);
    return f;
}

QColor textColor(Tone tone, const QPalette& palette) {
    const QColor primary = palette.color(QPalette::WindowText);
    // Secondary text is the primary colour at 50% on a light window and 55% on a dark one.
    return tone == Tone::primary ? primary : withAlpha(primary, isDark(palette) ? 0.55 : 0.5);
}

QColor cardFill(const QPalette& palette) { return withAlpha(palette.color(QPalette::WindowText), 0.05); }

QColor separatorColor(const QPalette& palette) {
    return withAlpha(palette.color(QPalette::WindowText), isDark(palette) ? 0.15 : 0.1);
}

QColor readyGreen(const QPalette& palette) { return isDark(palette) ? QColor(48, 209, 88) : QColor(52, 199, 89); }

}  // namespace orbisel::style
