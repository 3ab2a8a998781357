// Share links opened in the window, and the globe's point context menu with
// its QR share.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/AnalysisPanes.h"
#include "app/mainwindow/owners/GlobeCommands.h"
#include "app/mainwindow/panes/TeamSyncWiring.h"
#include "app/mainwindow/panes/WindowOwners.h"

#include "app/globe/GlobeView.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"
#include "app/kit/QrDialog.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/panes/CoordinatePane.h"
#include "geo/ShareLink.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>

namespace vesk::app::mainwindow {
namespace {

// Opens share links and offers actions for a point on the globe. openLinkText parses a text and
// acts on the kind of link found, returning true only when a point was opened or an invite was
// taken up; openLink is the same without the result. The context menu hands the clicked position
// to the globe, the analysis pages, the coordinate pane or plugins, and sharePointAsQr goes the
// other way, from a position to a link. Numbers are formatted in the C locale, so a decimal comma
// can never be confused with the comma between latitude and longitude.
QString fixed(double value, int decimals) { return QLocale::c().toString(value, 'f', decimals); }

} // namespace

bool MainWindow::openLinkText(const QString &text)
{
    // The view passed to the parser does not own its bytes, so they are held in a local that
    // outlives the call.
    const QByteArray utf8 = text.toUtf8();
    const geo::SharePayload link = geo::parseShareLink(std::string_view(utf8.constData(), size_t(utf8.size())));
    switch (link.kind) {
    case geo::SharePayload::Kind::Point: {
        // The position goes through the same text entry as a typed one, at six decimals:
        // 50.1234567 becomes 50.123457.
        const QString where = QStringLiteral("%1, %2").arg(fixed(link.lat, 6), fixed(link.lon, 6));
        if (!m_globeCommands->goToText(where))
            return false;
        const QString name = link.name ? QString::fromStdString(*link.name) : QString();
        if (name.isEmpty())
            log(tr("Opened the shared point at %1.").arg(where));
        else
            log(tr("Opened \"%1\" at %2.").arg(name, where));
        return true;
    }
    // Without the team sync object, or when it turns the invite down, control goes on to the
    // refusal below. A missing bridge is passed as an empty string.
    case geo::SharePayload::Kind::Sync:
        // The invite fills the join form; the user presses Join.
        if (m_teamSync && m_teamSync->openInvite(QString::fromStdString(link.code),
                                                 link.bridge ? QString::fromStdString(*link.bridge) : QString()))
            return true;
        log(tr("This build cannot join a team session."));
        setStatus(tr("This build cannot join a team session."));
        return false;
    case geo::SharePayload::Kind::Map:
        log(tr("Shared maps open in the phone and web apps; this one carries code %1.").arg(QString::fromStdString(link.code)));
        return false;
    case geo::SharePayload::Kind::Assignment:
        log(tr("Assignments open in the phone and web apps; this one is %1.").arg(QString::fromStdString(link.id)));
        return false;
    // Leaves the switch for the refusal at the end, which shows the parser's own error text.
    case geo::SharePayload::Kind::Error: break;
    }
    ownerServices(*this).refuse(tr("Link not opened"),
                                tr("That link could not be opened: %1.").arg(QString::fromStdString(link.error)));
    return false;
}

void MainWindow::openLink(const QString &link) { openLinkText(link); }

void MainWindow::showMapContextMenu(double lat, double lon, const QPoint &globalPos)
{
    QMenu menu(this);
    // Serves as the menu heading, the copied text and the label given to an added point. It is
    // rounded to five decimals, so 50.123456 shows as 50.12346, while the handlers pass on the
    // unrounded position.
    const QString heading = QStringLiteral("%1, %2").arg(fixed(lat, 5), fixed(lon, 5));
    addMenuHeading(&menu, heading);
    // Holds the menu by reference, so it may only be used within this function. The handlers
    // outlive this helper and therefore capture their values by copy.
    const auto entry = [&menu](const QString &text, const char *icon, auto handler) {
        QAction *item = menu.addAction(vesk::ui::kit::themedIcon(QString::fromLatin1(icon)), text);
        QObject::connect(item, &QAction::triggered, handler);
    };
    entry(tr("Point Info Here"), "info", [this, lat, lon] { m_globe->inspectPoint(lat, lon); });
    entry(tr("Copy Coordinates"), "content_copy", [heading] { QGuiApplication::clipboard()->setText(heading); });
    entry(tr("Share This Point as a QR Code"), "qr_code", [this, lat, lon] { sharePointAsQr(lat, lon); });
    entry(tr("Center Map Here"), "my_location", [this, lat, lon] { m_globe->goTo(lat, lon); });
    menu.addSeparator();
    entry(tr("Measure From Here"), "straighten",
          [this, lat, lon] { m_globe->measureFrom(geo::MeasureMode::Distance, lat, lon); });
    entry(tr("Viewshed From Here"), "visibility", [this, lat, lon] {
        // The page is brought up first, then the calculation is started from the point.
        m_analysis->showViewshedPage();
        m_globe->viewshedFrom(lat, lon);
    });
    menu.addSeparator();
    workbench::panes::CoordinatePane *pane = m_workbench->panes().coordinatePane;
    // The coordinate pane's own way of adding a point is the workbench's.
    if (pane && pane->addPoint)
        entry(tr("Add Point Here"), "add_location_alt", [pane, lat, lon, heading] { pane->addPoint(lat, lon, heading); });
    if (pane)
        entry(tr("Convert Coordinates Here"), "my_location", [this, pane, lat, lon] {
            pane->showPoint(lat, lon);
            showSidePane(pane);
        });
    addPluginMenuItems(&menu, lat, lon);
    vesk::ui::kit::runMenu(menu, globalPos);
}

void MainWindow::sharePointAsQr(double lat, double lon)
{
    // No name is set, so the link is made from the position alone.
    geo::SharePayload point;
    point.kind = geo::SharePayload::Kind::Point;
    point.lat = lat;
    point.lon = lon;
    const auto link = geo::encodeShareLink(point);
    // Encoding can give nothing, and then no dialog appears.
    if (!link)
        return;
    kit::showQrCode(this, tr("Share Point"), QString::fromStdString(*link),
                    tr("Scan this on a phone running QUORVALE to open this point."));
}

} // namespace vesk::app::mainwindow
