#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

#include <functional>

class QLabel;

namespace vesk::app::kit {

// The text as a QR symbol (error correction Medium or better, quiet border of
// two modules) on about size x size pixels: dark on light or light on dark.
// Null for an empty text, a size below 1, or a text longer than the largest
// symbol holds.
QImage qrImage(const QString &text, int size, bool darkOnLight);

// A text shown as a QR code for a phone to scan, with the text beneath it
// (copyable), a note, and saving as PNG.
class QrDialog : public QDialog {
    Q_OBJECT
public:
    QrDialog(QWidget *parent, const QString &title, const QString &text, const QString &note);
    ~QrDialog() override;

    void saveImage();
    const QImage &image() const { return m_image; }
    // The suggested file name: the title with characters that cannot stand in
    // a file name replaced by "-", then ".png".
    static QString defaultFileName(const QString &title);

    // The save-file question; QFileDialog unless a test sets another.
    using AskPath = std::function<QString(QWidget *parent, const QString &caption, const QString &start, const QString &filter)>;
    void setAskPath(AskPath ask) { m_askPath = std::move(ask); }

private:
    QString m_text;
    QString m_title;
    QImage m_image;
    QLabel *m_status;
    AskPath m_askPath;
};

// Opens a QrDialog window-modal to the parent; it deletes itself when closed.
void showQrCode(QWidget *parent, const QString &title, const QString &text, const QString &note);

} // namespace vesk::app::kit
