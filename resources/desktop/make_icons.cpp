// Renders the program's desktop icon (an SVG) into the PNG sizes of the
// hicolor icon theme: make_icons <icon.svg> <out folder> <size>...
// Each size N is written as <out>/<N>x<N>/apps/veskgis.png.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Sizes are checked one at a time as the loop reaches them, so icons written before a bad size
// stay on disk. The exit code is 2 for wrong usage or a bad size, 1 for an unreadable SVG or a
// failed write.
int main(int argc, char **argv)
{
    // QGuiApplication picks its platform plugin while it is constructed, so this must come first;
    // with offscreen the tool runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_icons <icon.svg> <out folder> <size>...\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "make_icons: %s is not a readable SVG file\n", argv[1]);
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    for (int i = 3; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLatin1(argv[i]).toInt(&ok);
        if (!ok || size < 8 || size > 1024) {
            std::fprintf(stderr, "make_icons: %s is not an icon size (8 to 1024)\n", argv[i]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialised pixels, which would show wherever the SVG paints nothing.
        image.fill(Qt::transparent);
        {
            // The inner block destroys the painter, and so ends painting, before the image is
            // saved.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            svg.render(&painter, QRectF(0, 0, size, size));
        }
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        if (!out.mkpath(folder) || !image.save(out.filePath(folder + QStringLiteral("/veskgis.png")), "PNG")) {
            std::fprintf(stderr, "make_icons: could not write the %d pixel icon below %s\n", size, argv[2]);
            return 1;
        }
    }
    return 0;
}
