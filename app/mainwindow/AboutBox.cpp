// The About box. It names what this build is made of: the engine is our own
// tile-streaming layer over the libraries listed, plugins run on
// SpiderMonkey, vector drawing uses cairo.
#include "app/mainwindow/AboutBox.h"

#include "ui/kit/ExternalLinks.h"
#include "base/Version.h"

#include <QLabel>
#include <QMessageBox>
#include <QUrl>
#include <gdal_version.h>

namespace vesk::app::mainwindow {

namespace {

// Where the Qt sources of the linked version can be had.
const char kQtSourceUrl[] = "https://download.qt.io/archive/qt/";
const char kTerrainService[] = "Mapterhorn";

QString link(const char *address, const QString &visible)
{
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(QString::fromLatin1(address), visible.toHtmlEscaped());
}

QString withoutScheme(const char *address)
{
    QString text = QString::fromLatin1(address);
    const int at = text.indexOf(QLatin1String("://"));
    return at < 0 ? text : text.mid(at + 3);
}

} // namespace

QString aboutText(const QString &renderer)
{
    const QString components =
        QStringLiteral("Map engine: <b>VESK tile streaming</b> (our own), with OpenSSL (Apache 2.0); curl, cairo, "
                       "FreeType, zlib (permissive); libwebp, libjpeg-turbo, libpng (BSD); tinygltf, glm, nlohmann "
                       "json (MIT); SQLite (public domain); glad (MIT).<br>Elevation: ") +
        QString::fromLatin1(kTerrainService) +
        QStringLiteral(".<br>GIS: GDAL %1 and PROJ (MIT), GEOS (LGPL 2.1), SQLite (public domain), expat, libpng, "
                       "qhull.<br>Imagery catalog: the OSM Editor Layer Index, as the web app ships it.<br>Plugins: "
                       "SpiderMonkey (MPL 2.0).<br>")
            .arg(QStringLiteral("%1.%2").arg(GDAL_VERSION_MAJOR).arg(GDAL_VERSION_MINOR));
    const QString outer =
        QStringLiteral("<b>VESK Dididovevov ") + QString::fromLatin1(vesk::base::kProgramVersion) +
        QStringLiteral("</b> (build %4)<br><br>%1UI: <b>Qt %2</b>, used under the LGPL v3 and dynamically "
                       "linked.<br>Qt source for this version: ") +
        link(kQtSourceUrl, withoutScheme(kQtSourceUrl)) +
        QStringLiteral("<br>Icons: Material Symbols (Apache 2.0).<br><br>Renderer: %3<br><br>Coordinates by the "
                       "ported <code>core/geo</code>, asserted against the web app's output.");
    // One substitution, so a renderer text holding "%1" stays as it is.
    return outer.arg(components, QStringLiteral(QT_VERSION_STR),
                     renderer.isEmpty() ? QStringLiteral("not started") : renderer.toHtmlEscaped(),
                     QString::number(vesk::base::kProgramBuild));
}

void showAboutBox(QWidget *parent, const QString &renderer, const std::function<int(QDialog *)> &run)
{
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("AboutBox"));
    box.setWindowTitle(QObject::tr("About VESK Dididovevov"));
    box.setTextFormat(Qt::RichText);
    box.setText(aboutText(renderer));
    box.setStandardButtons(QMessageBox::Ok);
    // Links open through the program's own browser hand-off.
    box.setTextInteractionFlags(Qt::TextBrowserInteraction);
    for (QLabel *label : box.findChildren<QLabel *>()) {
        label->setOpenExternalLinks(false);
        QObject::connect(label, &QLabel::linkActivated, label,
                         [](const QString &address) { vesk::ui::kit::openExternalUrl(QUrl(address)); });
    }
    run(&box);
}

} // namespace vesk::app::mainwindow
