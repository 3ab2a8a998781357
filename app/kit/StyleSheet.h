#pragma once

#include <QColor>
#include <QList>
#include <QPair>
#include <QString>

namespace vesk::app::kit {

// Colours of the sheet that widgets painting themselves draw with too.
namespace colours {
inline constexpr QRgb kAccent = 0xd97824;
inline constexpr QRgb kText = 0xffffff;
inline constexpr QRgb kMuted = 0xa9b1ba;
inline constexpr QRgb kInk = 0x111111;
inline constexpr QRgb kSelected = 0x383f47;
inline constexpr QRgb kRaised = 0x2a3036;
} // namespace colours

// The one dark look of the interface: the style sheet template with its colour
// and size tokens filled in. Installed on the application once at start-up,
// before the first window, and never replaced (the night modes are a filter
// of the globe, not of the widgets). No side effect.
QString applicationStyleSheet();

// The raw template and its token tables in replacement order (longer tokens
// before their prefixes: "@lineStrong" before "@line").
QString applicationStyleSheetTemplate();
QList<QPair<QString, QString>> styleSheetColourTokens();
QList<QPair<QString, QString>> styleSheetSizeTokens();

// Former per-look entry point, kept so existing callers build: every look now
// gets the same application sheet.
enum class Look { Day, NightDim, NightRed };
QString styleSheetTemplate(Look look = Look::Day);

} // namespace vesk::app::kit
