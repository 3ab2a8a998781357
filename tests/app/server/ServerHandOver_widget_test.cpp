// The server pages' hand-over helpers: the copy dialog of texts shown once
// and the QR codes the server sends as SVG, drawn and read back by zbarimg.
#include "ui/kit/Fonts.h"
#include "app/server/ui/ServerDialogs.h"
#include "app/server/ui/ServerHandOver.h"
#include "tests/support/TestEnvironment.h"

#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vesk::app::server::ui;

namespace {

// Runs a program to its end; its standard output, or nothing on failure.
std::optional<QByteArray> runProgram(const QString &program, const QStringList &args, const QByteArray &input = {})
{
    // The program is started without a shell, so arguments holding spaces or "&" arrive unchanged.
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return std::nullopt;
    // Closing the write channel gives the program an end of input. Without it, a program that
    // reads its standard input would wait until the 30 s limit below.
    p.write(input);
    p.closeWriteChannel();
    // A crash and a non-zero exit code are checked apart, because the exit code says nothing
    // reliable after a crash. Output written before a failure is dropped.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

// An image without pixels counts as white too, so callers check the size as well.
bool allWhite(const QPixmap &pixmap)
{
    // RGB32 fixes the alpha at 255, as qRgb does, so the comparison below looks at the colour
    // alone.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                return false;
    // Reached only when no pixel differed, since the first other colour ends the scan.
    return true;
}

// Dialogs answered by `run`.
ServerDialogs answeredBy(std::function<int(QDialog *)> run)
{
    // Only `run` is replaced; the other hooks keep what ServerDialogs gives them by default.
    ServerDialogs d;
    d.run = std::move(run);
    return d;
}

} // namespace

// All checks of the dialog sit in the `run` hook, the one moment it exists. They are EXPECTs,
// because a gtest ASSERT returns nothing and cannot stand in a lambda that returns an int.
TEST(ServerHandOverTest, CopyableTextOffersTheTextAndCopiesIt)
{
    // A known text goes in first, so the later clipboard check can pass only if Copy wrote the
    // token.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    int shown = 0;
    const ServerDialogs dialogs = answeredBy([&](QDialog *dialog) {
        ++shown;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("New API token"));
        EXPECT_GE(dialog->minimumWidth(), 460);
        EXPECT_TRUE(dialog->isModal() || dialog->parent());
        const auto labels = dialog->findChildren<QLabel *>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel *l) {
            return l->text() == QStringLiteral("Copy the token now.") && l->property("role") == QStringLiteral("hint");
        }));
        auto *field = dialog->findChild<QLineEdit *>();
        EXPECT_TRUE(field && field->isReadOnly());
        if (field) {
            EXPECT_EQ(field->text(), QStringLiteral("tok 1/2?#"));
            EXPECT_EQ(field->font().pixelSize(), 13);
            EXPECT_EQ(field->font().family(), vesk::ui::kit::monoFont(13, 400).family());
        }
        auto *box = dialog->findChild<QDialogButtonBox *>();
        EXPECT_TRUE(box && box->button(QDialogButtonBox::Close));
        QPushButton *copy = nullptr;
        // Copy is no standard button and so has no id to ask for; it is found by its text. Without
        // a box the loop runs over an empty list.
        for (QAbstractButton *b : box ? box->buttons() : QList<QAbstractButton *>{})
            if (b->text() == QStringLiteral("Copy"))
                copy = qobject_cast<QPushButton *>(b);
        EXPECT_TRUE(copy);
        if (!copy || !box)
            return int(QDialog::Rejected);
        // The action role neither accepts nor rejects, which is why a click on Copy leaves the
        // dialog open.
        EXPECT_EQ(box->buttonRole(copy), QDialogButtonBox::ActionRole);
        // The hook stands in for running the dialog, so the test must show it itself; the
        // visibility checks below would otherwise mean nothing.
        dialog->show();
        copy->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("tok 1/2?#"));
        EXPECT_TRUE(dialog->isVisible()) << "Copy leaves the dialog open";
        box->button(QDialogButtonBox::Close)->click();
        EXPECT_FALSE(dialog->isVisible());
        return dialog->result();
    });
    QWidget parent;
    showCopyableText(dialogs, &parent, QStringLiteral("New API token"), QStringLiteral("Copy the token now."),
                     QStringLiteral("tok 1/2?#"));
    // If the hook were not called, none of its checks would run and the test would pass unnoticed.
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(parent.findChildren<QDialog *>().isEmpty()) << "the dialog is gone after it closed";
}

// A round trip through two outside programs: qrencode draws each text, svgPixmap turns it into
// pixels, and zbarimg must read the same text from the saved PNG.
TEST(ServerHandOverTest, QrCodeFromQrencodeReadsBackThroughZbarimg)
{
    VESK_REQUIRE_PROGRAM("qrencode", "qrencode");
    VESK_REQUIRE_PROGRAM("zbarimg", "zbar-tools");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString texts[] = {
        QStringLiteral("otpauth://totp/Stand-in:ana?secret=JBFHX9CSUMMI2IFV&issuer=Stand-in"),
        QStringLiteral("tak://com.atakmap.app/enroll?host=tak.example:8089&username=medic 2&token=abc%2F1"),
        QStringLiteral("tak.example,tak.example,8089,SSL"),
    };
    for (const QString &text : texts) {
        const auto svg = runProgram(QStringLiteral("qrencode"), {QStringLiteral("-t"), QStringLiteral("SVG"),
                                                                 QStringLiteral("-o"), QStringLiteral("-"), text});
        ASSERT_TRUE(svg) << "qrencode failed";
        // The edges seldom divide evenly by a code's width. A code 45 units wide would get 4.44
        // pixels per unit at 200, and blurred edges if drawn that way.
        for (int size : {200, 220}) {
            const QPixmap pixmap = svgPixmap(QString::fromUtf8(*svg), size);
            EXPECT_EQ(pixmap.size(), QSize(size, size));
            // Whole pixels per module: no grey seams between the squares.
            const QImage image = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
            // Each pixel that is neither pure black nor pure white adds one.
            int grey = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    grey += image.pixel(x, y) != qRgb(0, 0, 0) && image.pixel(x, y) != qRgb(255, 255, 255);
            EXPECT_EQ(grey, 0) << size << " px";
            const QString png = dir.filePath(QStringLiteral("qr-%1.png").arg(size));
            ASSERT_TRUE(pixmap.save(png, "PNG"));
            // "--raw" leaves out the symbol type before the data, and "-q" the statistics. Only
            // the final line break remains, which trimmed() removes.
            const auto read = runProgram(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--raw"), png});
            ASSERT_TRUE(read) << "zbarimg found no code at " << size << " px";
            EXPECT_EQ(QString::fromUtf8(read->trimmed()), text);
        }
    }
}

TEST(ServerHandOverTest, DocumentsThatAreNoSvgGiveAWhiteSquare)
{
    const QString square = QStringLiteral(
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><rect width='10' height='10' fill='black'/></svg>");
    // Shows first that a good document is not white; otherwise a function that drew nothing would
    // pass every case below.
    ASSERT_FALSE(allWhite(svgPixmap(square, 20))) << "a valid document is drawn";
    const QImage drawn = svgPixmap(square, 20).toImage();
    // The first and the last pixel are both black, so the 10-unit view box fills all 20 pixels
    // without a margin.
    EXPECT_EQ(drawn.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(drawn.pixel(19, 19), qRgb(0, 0, 0));

    QString huge = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>");
    // The loop stops at the first length above the cap, and the root is then closed. The document
    // stays well formed, so its size is the only reason to refuse it.
    while (huge.size() <= kMaxServerSvgBytes)
        huge += QStringLiteral("<rect width='10' height='10' fill='black'/>");
    huge += QStringLiteral("</svg>");
    const struct {
        const char *what;
        QString svg;
    } cases[] = {
        {"empty", QString()},
        {"plain text", QStringLiteral("not an svg at all")},
        {"JSON", QStringLiteral("{\"qr\": 1}")},
        {"cut off", square.left(40)},
        {"larger than the cap", huge},
    };
    // The cut-off case ends after 40 characters, inside the root's start tag. A refused document
    // still gives the size asked for.
    for (const auto &c : cases) {
        const QPixmap pixmap = svgPixmap(c.svg, 64);
        EXPECT_EQ(pixmap.size(), QSize(64, 64)) << c.what;
        EXPECT_TRUE(allWhite(pixmap)) << c.what;
    }
    // Zero and negative edges are raised to 1, so the caller never gets an empty pixmap.
    EXPECT_EQ(svgPixmap(square, 0).size(), QSize(1, 1));
    EXPECT_EQ(svgPixmap(square, -5).size(), QSize(1, 1));
    // The edge is capped too: 100000 squared at 4 bytes a pixel would need 40 GB.
    EXPECT_EQ(svgPixmap(square, 100000).size(), QSize(kMaxServerSvgEdge, kMaxServerSvgEdge));
}
