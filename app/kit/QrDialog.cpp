/*
 * Turns text into a QR picture and shows it in a modal dialog, with the text beneath and buttons
 * to copy the text or save the picture. The constructor draws the image once and keeps it; the
 * picture label, the save button's enabled state and saveImage all depend on it, a null image
 * meaning that no symbol could be made. Copying and saving report their outcome in the status
 * label. showQrCode is the short way in: it opens the dialog and returns without waiting for an
 * answer.
 */
#include "app/kit/QrDialog.h"

#include "ui/kit/BoxLayouts.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Kit.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <qrcodegen.hpp>

#include <string>

namespace vesk::app::kit {

QImage qrImage(const QString &text, int size, bool darkOnLight)
{
    if (text.isEmpty() || size < 1)
        return {};
    const QByteArray utf8 = text.toUtf8();
    std::optional<qrcodegen::QrCode> code;
    try {
        code.emplace(qrcodegen::QrCode::encodeText(std::string(utf8.constData(), std::size_t(utf8.size())).c_str(),
                                                   qrcodegen::QrCode::Ecc::MEDIUM));
    } catch (const qrcodegen::data_too_long &) {
        return {};
    } catch (const std::exception &) {
        return {};
    }
    // The side is a whole number of modules, counting two border modules at each edge. For size
    // 260 and a 25-module symbol, d is 29 and scale 8, so the image is 232 pixels wide. When size
    // is below d, as with 20, scale is 0: modules then take one pixel and the image comes out at
    // 29, larger than asked, instead of empty.
    const int n = code->getSize();
    const int d = n + 4;
    const int scale = size / d;
    const int module = scale < 2 ? 1 : scale;
    const int side = scale < 2 ? d : size - size % d;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(darkOnLight ? Qt::white : Qt::black);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(darkOnLight ? Qt::black : Qt::white);
    // Just the set modules are painted, in the brush colour; the fill already supplies the others
    // and the border, which the offset of 2 steps over.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (code->getModule(x, y))
                painter.drawRect((x + 2) * module, (y + 2) * module, module, module);
    painter.end();
    return image;
}

QString QrDialog::defaultFileName(const QString &title)
{
    QString name = title;
    // Characters are replaced one for one: "A/B: C" becomes "A-B- C.png".
    for (const QChar c : QStringLiteral("\\/:*?\"<>|"))
        name.replace(c, QLatin1Char('-'));
    return name + QStringLiteral(".png");
}

QrDialog::QrDialog(QWidget *parent, const QString &title, const QString &text, const QString &note)
    : QDialog(parent), m_text(text), m_title(title)
{
    setWindowTitle(title);
    setModal(true);
    m_image = qrImage(text, 260, true);

    auto *layout = vesk::ui::kit::makeColumn(this, {18, 16, 18, 14}, 10);
    auto *picture = new QLabel;
    picture->setObjectName(QStringLiteral("QrPicture"));
    picture->setAlignment(Qt::AlignCenter);
    if (m_image.isNull()) {
        picture->setText(tr("This code could not be drawn. The text below still works."));
        picture->setWordWrap(true);
    } else {
        picture->setPixmap(QPixmap::fromImage(m_image));
    }
    layout->addWidget(picture);
    auto *textLabel = new QLabel;
    textLabel->setObjectName(QStringLiteral("QrText"));
    // Without this the label would guess the format, and text that looks like markup would be
    // rendered instead of shown as it is.
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setText(text);
    textLabel->setAlignment(Qt::AlignCenter);
    textLabel->setWordWrap(true);
    textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    textLabel->setFont(vesk::ui::kit::monoFont(11, 600));
    layout->addWidget(textLabel);
    if (!note.isEmpty()) {
        QLabel *hint = vesk::ui::kit::makeHintLabel(note);
        hint->setObjectName(QStringLiteral("QrNote"));
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        layout->addWidget(hint);
    }
    m_status = vesk::ui::kit::makeHintLabel(QString());
    m_status->setObjectName(QStringLiteral("QrStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_status);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto *copy = new QPushButton(tr("Copy Text"));
    auto *save = new QPushButton(tr("Save Image"));
    auto *close = new QPushButton(tr("Close"));
    copy->setObjectName(QStringLiteral("QrCopy"));
    save->setObjectName(QStringLiteral("QrSave"));
    close->setObjectName(QStringLiteral("QrClose"));
    for (QPushButton *b : {copy, save, close})
        b->setCursor(Qt::PointingHandCursor);
    close->setProperty("role", QStringLiteral("primary"));
    // With no image there is nothing to save, but the text can still be copied.
    save->setEnabled(!m_image.isNull());
    buttons->addWidget(copy);
    buttons->addWidget(save);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(copy, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->setText(m_text, QClipboard::Clipboard);
        m_status->setText(tr("Copied."));
    });
    connect(save, &QPushButton::clicked, this, &QrDialog::saveImage);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

QrDialog::~QrDialog() = default;

void QrDialog::saveImage()
{
    const QString start =
        QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)).filePath(defaultFileName(m_title));
    const QString caption = tr("Save QR Code");
    const QString filter = tr("PNG image (*.png)");
    const QString path =
        m_askPath ? m_askPath(this, caption, start, filter) : QFileDialog::getSaveFileName(this, caption, start, filter);
    // An empty path means the question was cancelled, so the status stays as it was.
    if (path.isEmpty())
        return;
    // The null test matters because saveImage is public and can be called while the button is
    // disabled. No format is passed, so QImage takes it from the suffix of the path.
    m_status->setText(!m_image.isNull() && m_image.save(path) ? tr("Saved.") : tr("That file could not be written."));
}

void showQrCode(QWidget *parent, const QString &title, const QString &text, const QString &note)
{
    // The dialog must be on the heap because open() returns while it is still showing.
    auto *dialog = new QrDialog(parent, title, text, note);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace vesk::app::kit
