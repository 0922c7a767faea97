#pragma once

#include <QColor>
#include <QFont>

class QPalette;

namespace orbisel::style {

// Lengths of the layout, in logical pixels.
inline constexpr int kWindowWidth = 500;
inline constexpr int kRootPadding = 24;
inline constexpr int kRootSpacing = 16;
inline constexpr int kHeaderSpacing = 14;
inline constexpr int kIconSize = 56;
inline constexpr int kHeaderTextSpacing = 3;
inline constexpr int kSectionSpacing = 6;
inline constexpr int kCardPaddingH = 14;
inline constexpr int kCardPaddingV = 4;
inline constexpr qreal kCardCornerRadius = 12;
inline constexpr int kRowPaddingV = 10;
inline constexpr int kRowSpacing = 12;
inline constexpr int kMarkColumn = 22;
inline constexpr int kMarkSize = 18;
inline constexpr int kRowTextSpacing = 2;
inline constexpr int kRowSpacerMinimum = 8;
inline constexpr int kSeparatorInset = kMarkColumn + kRowSpacing;

// The text styles, each a size relative to the system font and a weight.
enum class TextStyle {
    title2Semibold,   // header title
    callout,          // subtitle, row details, readiness note
    captionSemibold,  // section titles
    bodyMedium,       // row titles
    smallControl,     // row buttons
};
QFont font(TextStyle style, const QFont& system);

enum class Tone { primary, secondary };
QColor textColor(Tone tone, const QPalette& palette);
QColor cardFill(const QPalette& palette);       // the primary colour at 5%
QColor separatorColor(const QPalette& palette);
QColor readyGreen(const QPalette& palette);

}  // namespace orbisel::style
