// Place search: a name goes to the place search service, the places it
// finds are offered in a menu under the search box, and the one chosen is
// shown on the globe.
#include "app/workbench/WorkbenchWeb.h"
#include "app/workbench/WorkbenchDialogs.h"
#include "app/workbench/WorkbenchContext.h"

#include <QCursor>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWidget>

#include <memory>

#include "app/globe/GlobeView.h"
#include "ui/kit/Icons.h"
#include "app/shell/ShellRequest.h"

namespace vesk::app::workbench {

namespace {

// Eight places come back; their answer is far smaller than this.
constexpr qint64 maxPlaceAnswerBytes = base::fetchCapBytes(base::FetchKind::Search);

} // namespace

void WorkbenchWeb::searchPlaces(const QString &text, QObject *anchor)
{
    QNetworkRequest request(placeSearchUrl(placeSearchBase(), text));
    request.setHeader(QNetworkRequest::UserAgentHeader, shell::shellUserAgent());
    WebLimits limits = m_webLimits;
    limits.maxBytes = std::min(limits.maxBytes, maxPlaceAnswerBytes);
    QNetworkReply *reply = startLimitedGet(network(), request, limits, base::FetchKind::Search);
    status(tr("Searching for %1\u2026").arg(text));
    const QPointer<QObject> guarded(anchor);
    m_ctx.handOverReply(reply, text,
                        [this, guarded](QNetworkReply *reply, const QString &text) { showPlaceResults(reply, text, guarded); });
}

void WorkbenchWeb::showPlaceResults(QNetworkReply *reply, const QString &query, const QPointer<QObject> &anchor)
{
    reply->deleteLater();
    const QString failure = webFailure(reply);
    if (!failure.isEmpty()) {
        status(tr("Place search failed: %1").arg(failure));
        return;
    }
    const std::vector<PlaceResult> places = readPlaceResults(reply->readAll());
    if (places.empty()) {
        status(tr("No place called %1 was found.").arg(query));
        return;
    }
    auto menu = std::make_unique<QMenu>(m_dialogParent);
    const QIcon icon = vesk::ui::kit::themedIcon(QStringLiteral("location_on"));
    for (std::size_t i = 0; i < places.size(); ++i) {
        // An ampersand in a name is shown, not taken as a shortcut mark.
        QString text = placeMenuText(places[i].name);
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction *action = menu->addAction(icon, text);
        action->setData(qulonglong(i));
    }
    menu->addSeparator();
    menu->addAction(tr("Results from OpenStreetMap Nominatim"))->setEnabled(false);

    QPoint position = QCursor::pos();
    if (const auto *widget = qobject_cast<const QWidget *>(anchor.data()))
        position = widget->mapToGlobal(widget->rect().bottomLeft());
    const QPointer<WorkbenchWeb> self(this);
    const QPointer<QMenu> alive(menu.get());
    QAction *chosen = m_ctx.dialogs().execMenu(menu.get(), position);
    if (!alive) {
        // Its parent took the menu along while it was open.
        (void)menu.release();
        return;
    }
    if (!self)
        return;
    if (chosen && chosen->data().isValid()) {
        const std::size_t index = std::size_t(chosen->data().toULongLong());
        if (index < places.size())
            goToPlace(places[index]);
    }
}

void WorkbenchWeb::goToPlace(const PlaceResult &place)
{
    if (m_globe) {
        if (const std::optional<std::array<double, 4>> box = placeFrame(place))
            m_globe->frameBox(globe::GlobeView::GroundBox{(*box)[0], (*box)[1], (*box)[2], (*box)[3]});
        else
            m_globe->goTo(place.lat, place.lon);
    }
    log(tr("Went to %1").arg(place.name));
}

} // namespace vesk::app::workbench
