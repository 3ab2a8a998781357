#pragma once

// Two small helpers of the server pages that hand things over to the user:
// a modal dialog that offers a text the server shows only once (a new
// token, recovery codes, a made-up password) for copying, and the drawing
// of an SVG document the server sends (its QR codes) on a white square.

#include "app/server/ui/ServerDialogs.h"

#include <QPixmap>
#include <QString>

class QWidget;

namespace vesk::app::server::ui {

// The largest SVG document svgPixmap draws (bytes of UTF-8); larger ones
// give the plain white square. A QR code of the largest version is far below.
inline constexpr qsizetype kMaxServerSvgBytes = 512 * 1024;
// The largest edge svgPixmap makes, in pixels; larger sizes are clamped.
inline constexpr int kMaxServerSvgEdge = 2048;

// A modal dialog titled `title` with `note` above a read-only line holding
// `text` in the monospace font, a "Copy" button that puts the text on the
// clipboard and leaves the dialog open, and Close. Returns when it closes.
// The text is neither stored nor logged. Runs through the dialogs handed in.
void showCopyableText(const ServerDialogs &dialogs, QWidget *parent, const QString &title, const QString &note,
                      const QString &text);

// A size-by-size pixmap filled with white with the document drawn into it,
// centred at the largest whole number of pixels per view-box unit that fits
// (the whole square when a unit is smaller than a pixel);
// an empty, invalid, unreadable or oversized document gives the plain white
// square. `size` is clamped to 1 … kMaxServerSvgEdge.
QPixmap svgPixmap(const QString &svg, int size);

} // namespace vesk::app::server::ui
