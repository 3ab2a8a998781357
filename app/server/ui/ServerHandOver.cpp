/*
 * Shows a text for copying in a modal dialog, and rasterises an SVG string onto a white pixmap.
 * The two functions share no state. The dialog is built, run and deleted within one call; the
 * drawing tests size and validity first and then scales by whole pixels where it can.
 */
#include "app/server/ui/ServerHandOver.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Kit.h"
#include "app/server/ui/ServerDialogs.h"

#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk::app::server::ui {

void showCopyableText(const ServerDialogs &dialogs, QWidget *parent, const QString &title, const QString &note,
                      const QString &text)
{
    QPointer<QDialog> dialog(new QDialog(parent));
    dialog->setObjectName(QStringLiteral("CopyableTextDialog"));
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(460);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(vesk::ui::kit::makeHintLabel(note));
    auto *field = new QLineEdit(text);
    field->setReadOnly(true);
    field->setFont(vesk::ui::kit::monoFont(13, 400));
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QPushButton *copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
    // The closure keeps its own copy of the text. A button with ActionRole emits neither accepted
    // nor rejected, so a click does not end the dialog.
    QObject::connect(copy, &QPushButton::clicked, dialog, [text] { QGuiApplication::clipboard()->setText(text); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    runServerDialog(dialogs, dialog);
    // If the parent already destroyed the dialog, data() is null and the delete does nothing.
    delete dialog.data();
}

QPixmap svgPixmap(const QString &svg, int size)
{
    size = std::clamp(size, 1, kMaxServerSvgEdge);
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::white);
    const QByteArray bytes = svg.toUtf8();
    // Tested before the renderer parses anything, so an oversized document costs only its
    // conversion to UTF-8.
    if (bytes.isEmpty() || bytes.size() > kMaxServerSvgBytes)
        return pixmap;
    QSvgRenderer renderer(bytes);
    if (!renderer.isValid())
        return pixmap;
    // A QR code is a grid of separate squares: drawn at a whole number of
    // pixels per unit of its view box, no antialiased seams open between
    // them. A document larger than the square fills it.
    QRectF target(0, 0, size, size);
    const QRectF box = renderer.viewBoxF();
    const double edge = std::max(box.width(), box.height());
    // For a 29 by 29 box and size 200, floor(200 / 29) is 6, so w and h are 174 and the offset is
    // floor(26 / 2) = 13. For an edge of 300 the floor is 0 and the full-square target stays, as
    // it does for a zero or non-finite edge.
    if (edge > 0 && std::isfinite(edge) && std::floor(size / edge) >= 1) {
        const double unit = std::floor(size / edge);
        const double w = box.width() * unit;
        const double h = box.height() * unit;
        target = QRectF(std::floor((size - w) / 2), std::floor((size - h) / 2), w, h);
    }
    QPainter painter(&pixmap);
    renderer.render(&painter, target);
    return pixmap;
}

} // namespace vesk::app::server::ui
