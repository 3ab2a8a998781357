/*
 * Shows what is known of one picked point: its position in several formats, declination,
 * elevation, sun, moon, weather and tide. The constructor builds the rows once; showPoint then
 * fills in what it can compute at once and starts the weather and tide requests, whose replies
 * come back later through fetch. Each showPoint raises m_token, and a reply that carries an older
 * token is dropped, so late answers cannot land under a newer point. The elevation is handed in
 * from outside through setElevation, which matches on the coordinates instead.
 */
#include "app/globe/panes/PointInfoPane.h"
#include "app/globe/panes/PaneButtons.h"

#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"

#include "app/globe/weather/Forecast.h"
#include "app/globe/weather/Marine.h"
#include "ui/kit/BoxLayouts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"
#include "ui/kit/ExternalLinks.h"
#include "ui/kit/InterfaceFont.h"
#include "app/shell/ShellRequest.h"
#include "base/JsNumber.h"
#include "geo/Astronomy.h"
#include "geo/CoordinateFormat.h"
#include "geo/Durations.h"
#include "geo/MagneticModel.h"
#include "geo/UnitText.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSettings>
#include <QSvgRenderer>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <initializer_list>
#include <map>
#include <numbers>
#include <utility>

namespace vesk::app::globe::panes {

namespace {

// Replies larger than this are cut off and count as failed.

QString utf8(const std::string &text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// A row under a section heading led by a square picture `side` pixels
// wide; what follows the picture goes into the returned layout.
QHBoxLayout *makePictureRow(QWidget *&row, QLabel *&picture, int side, int spacing)
{
    // The row has no parent yet; it gets one when the caller adds it to a layout.
    row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 2, 14, 4);
    layout->setSpacing(spacing);
    picture = new QLabel;
    picture->setFixedSize(side, side);
    layout->addWidget(picture);
    return layout;
}

QLabel *addInfoRow(QGridLayout *grid, const QString &caption)
{
    // rowCount() is 1 even for a grid with no items, so the first caption of such a grid goes into
    // row 1; after that each call lands one row below the last.
    const int row = grid->rowCount();
    auto *label = new QLabel(caption);
    label->setProperty("role", "caption");
    label->setFont(uiFont(12, 400));
    grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignTop);
    auto *value = vesk::ui::kit::makeValueLabel(QString());
    grid->addWidget(value, row, 1);
    return value;
}

// Caption rows in order under what `grid` holds, each value label handed
// to its place in `rows`.
void addInfoRows(QGridLayout *grid, std::initializer_list<std::pair<QLabel **, const char *>> rows)
{
    for (const auto &[value, caption] : rows)
        *value = addInfoRow(grid, QString::fromUtf8(caption));
}

QWidget *makeIconSectionRow(const QString &iconName, const QString &title)
{
    QWidget *row = vesk::ui::kit::makeSectionRow(title);
    auto *icon = new QLabel;
    icon->setPixmap(vesk::ui::kit::iconPixmap(iconName, 16, QColor(0xe6, 0xe9, 0xed)));
    // Index 0 puts the icon ahead of whatever the section row already holds, which works only
    // while that row is laid out by a box layout.
    if (auto *layout = qobject_cast<QBoxLayout *>(row->layout()))
        layout->insertWidget(0, icon);
    return row;
}

// The pane's own layout has no side margins, so the hint brings the same 14 pixels that the other
// rows have.
QLabel *paddedHint(const QString &text)
{
    QLabel *label = vesk::ui::kit::makeHintLabel(text);
    label->setContentsMargins(14, 0, 14, 0);
    return label;
}

// The time is given in the time zone of the computer, not that of the point, and seconds are cut,
// not rounded: 06:59:59 reads 06:59. A missing time reads as a dash.
QString clockTime(std::optional<double> timeMs)
{
    if (!timeMs)
        return QStringLiteral("\u2014");
    return QDateTime::fromMSecsSinceEpoch(qint64(*timeMs)).toLocalTime().toString(QStringLiteral("HH:mm"));
}

// The shortest text of a rounded number, with -0 read as 0.
QString roundedText(double value) { return QString::number(base::jsRound(value) + 0.0, 'g', -1); }

} // namespace

PointInfoPane::PointInfoPane(QAction *pickAction, QWidget *parent, const vesk::base::Clock &clock)
    : QWidget(parent), m_clock(clock)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 14, 0, 14);
    layout->setSpacing(0);

    auto *pick = makeActionButton(QStringLiteral("Pick a Point on the Map"), pickAction);
    layout->addWidget(vesk::ui::kit::makePadded(pick));
    layout->addSpacing(12);
    m_hint = paddedHint(
        QStringLiteral("Click any point on the ground for its position in every format, its elevation and its daylight."));
    layout->addWidget(m_hint);

    // Everything that needs a point sits inside this one widget, so a single show() in showPoint
    // reveals it. The buttons that use m_lat and m_lon are in it too and cannot be clicked before
    // a point has been set.
    m_content = new QWidget;
    auto *content = vesk::ui::kit::makeColumn(m_content, {}, 0);

    content->addWidget(makeIconSectionRow(QStringLiteral("my_location"), QStringLiteral("Position")));
    auto *positionBox = new QWidget;
    QGridLayout *position = vesk::ui::kit::makePaneGrid(positionBox, 14, 7);
    // The grid hands each new value label back through the address given here, so the order of
    // this list is the order on screen.
    addInfoRows(
        position,
        {{&m_dd, "DD"}, {&m_dms, "DMS"}, {&m_ddm, "DDM"}, {&m_utm, "UTM"}, {&m_mgrs, "MGRS"}, {&m_declination, "Declination"}});
    m_declination->setToolTip(declinationTooltip());
    content->addWidget(positionBox);
    content->addSpacing(10);

    auto *actions = new QWidget;
    auto *actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(14, 0, 14, 0);
    actionRow->setSpacing(8);
    m_centreButton = new QPushButton(QStringLiteral("Center Map"));
    auto *directions = new QPushButton(QStringLiteral("Directions"));
    m_copyButton = new QPushButton(QStringLiteral("Copy"));
    for (QPushButton *button : {m_centreButton, directions, m_copyButton}) {
        button->setCursor(Qt::PointingHandCursor);
        actionRow->addWidget(button);
    }
    actionRow->addStretch(1);
    directions->setToolTip(QStringLiteral("Directions to this point in a web map"));
    m_copyButton->setToolTip(QStringLiteral("Copy the point in every format"));
    m_directionsMenu = new QMenu(directions);
    // The prefix is captured by value because the menu entry outlives this constructor. The
    // coordinates are not captured: openDirections reads them when the entry is chosen, so the
    // entries follow the current point.
    const auto addDirectionsEntry = [this](const QString &name, const QString &prefix) {
        connect(m_directionsMenu->addAction(name), &QAction::triggered, this, [this, prefix] { openDirections(prefix); });
    };
    // Each prefix must end just where the latitude, an encoded comma and the longitude can be
    // appended.
    addDirectionsEntry(QStringLiteral("Google Maps"), QStringLiteral("https://www.google.com/maps/dir/?api=1&destination="));
    addDirectionsEntry(QStringLiteral("Apple Maps"), QStringLiteral("https://maps.apple.com/?daddr="));
    addDirectionsEntry(QStringLiteral("OpenStreetMap"), QStringLiteral("https://www.openstreetmap.org/directions?to="));
    m_directionsMenu->addSeparator();
    connect(m_directionsMenu->addAction(QStringLiteral("Copy Coordinates")), &QAction::triggered, this, [this] {
        // Six decimals are copied here, one more than the DD row shows, and without degree signs.
        QApplication::clipboard()->setText(
            QStringLiteral("%1, %2").arg(utf8(base::jsToFixed(m_lat, 6)), utf8(base::jsToFixed(m_lon, 6))));
    });
    directions->setMenu(m_directionsMenu);
    connect(m_centreButton, &QPushButton::clicked, this, [this] { emit centreRequested(m_lat, m_lon); });
    connect(m_copyButton, &QPushButton::clicked, this, &PointInfoPane::copyAll);
    content->addWidget(actions);

    content->addWidget(makeIconSectionRow(QStringLiteral("landscape"), QStringLiteral("Elevation")));
    auto *elevationBox = new QWidget;
    m_elevation = addInfoRow(vesk::ui::kit::makePaneGrid(elevationBox, 14, 7), QStringLiteral("Elevation"));
    content->addWidget(elevationBox);

    content->addWidget(makeIconSectionRow(QStringLiteral("sunny"), QStringLiteral("Sun & daylight  \u00b7  today")));
    // The note and the sun grid below stand in for each other: showPoint makes exactly one of them
    // visible.
    m_polarNote = paddedHint(QStringLiteral("Polar day or night \u2014 the sun does not cross the horizon."));
    content->addWidget(m_polarNote);
    m_sunGrid = new QWidget;
    QGridLayout *sun = vesk::ui::kit::makePaneGrid(m_sunGrid, 14, 7);
    addInfoRows(sun, {{&m_daylightLeft, "Daylight left"},
                      {&m_sunrise, "Sunrise"},
                      {&m_sunset, "Sunset"},
                      {&m_civil, "Civil dawn / dusk"},
                      {&m_dayLength, "Day length"}});
    content->addWidget(m_sunGrid);

    content->addWidget(makeIconSectionRow(QStringLiteral("dark_mode"), QStringLiteral("Moon")));
    QWidget *moonRow = nullptr;
    QHBoxLayout *moon = makePictureRow(moonRow, m_moonPicture, 34, 10);
    m_moonName = vesk::ui::kit::makeValueLabel(QString());
    m_moonName->setFont(uiFont(13, 600));
    m_moonLit = vesk::ui::kit::makeValueLabel(QString());
    moon->addWidget(m_moonName, 1);
    moon->addWidget(m_moonLit);
    content->addWidget(moonRow);
    auto *moonTimesBox = new QWidget;
    m_moonTimes = addInfoRow(vesk::ui::kit::makePaneGrid(moonTimesBox, 14, 7), QStringLiteral("Moonrise / set"));
    content->addWidget(moonTimesBox);

    content->addWidget(makeIconSectionRow(QStringLiteral("partly_cloudy_day"), QStringLiteral("Weather")));
    QWidget *weatherRow = nullptr;
    QHBoxLayout *weather = makePictureRow(weatherRow, m_weatherPicture, 36, 12);
    auto *weatherTexts = new QVBoxLayout;
    weatherTexts->setSpacing(0);
    m_temperature = vesk::ui::kit::makeValueLabel(QString());
    m_temperature->setFont(uiFont(20, 600));
    m_weatherText = vesk::ui::kit::makeValueLabel(QString());
    weatherTexts->addWidget(m_temperature);
    weatherTexts->addWidget(m_weatherText);
    weather->addLayout(weatherTexts, 1);
    content->addWidget(weatherRow);

    // The tide heading and its grid are two separate widgets, so they must be shown and hidden
    // together or a heading would stand over nothing.
    m_tideRow = makeIconSectionRow(QStringLiteral("waves"), QStringLiteral("Tide"));
    content->addWidget(m_tideRow);
    m_tideGrid = new QWidget;
    QGridLayout *tide = vesk::ui::kit::makePaneGrid(m_tideGrid, 14, 7);
    addInfoRows(tide, {{&m_tideNow, "Now"}, {&m_tideHigh, "Next high"}, {&m_tideLow, "Next low"}});
    tide->addWidget(vesk::ui::kit::makeHintLabel(QStringLiteral("Model estimate (MSL datum) \u2014 not for navigation")),
                    tide->rowCount(), 0, 1, 2);
    content->addWidget(m_tideGrid);

    layout->addWidget(m_content);
    layout->addStretch(1);
    // The tide rows are hidden on their own, apart from m_content, so that showing the content
    // does not bring them up before loadTide has something to say.
    m_tideRow->hide();
    m_tideGrid->hide();
    m_content->hide();

    m_network = vesk::base::net::makeNetworkAccess(this);
}

QString PointInfoPane::declinationTooltip() const
{
    return QStringLiteral("Advisory: World Magnetic Model 2025 at sea level; local anomalies can differ by a few degrees");
}

// Anything not above zero takes the letter W, and only easterly values get a plus sign: 3.27 gives
// +3.3° E, -2.46 gives 2.5° W and exactly 0 gives 0.0° W.
QString PointInfoPane::declinationText(double degrees)
{
    // The sign is carried by the letter; the magnitude is rounded on its own
    // so a small westerly value never reads as "-0.0".
    const bool east = degrees > 0;
    const QString magnitude = utf8(base::jsToFixed(std::fabs(degrees), 1));
    return (east ? QStringLiteral("+") : QString()) + magnitude + QStringLiteral("\u00b0 ") +
           (east ? QStringLiteral("E") : QStringLiteral("W"));
}

// Makes the given point the current one. Position, sun and moon are filled in before this returns;
// elevation, weather and tide show a placeholder or stay hidden until their answers arrive.
void PointInfoPane::showPoint(double lat, double lon)
{
    m_lat = lat;
    m_lon = lon;
    m_hasPoint = true;
    m_hint->hide();
    m_content->show();

    m_dd->setText(utf8(base::jsToFixed(lat, 5)) + QStringLiteral("\u00b0, ") + utf8(base::jsToFixed(lon, 5)) +
                  QStringLiteral("\u00b0"));
    m_dms->setText(utf8(geo::formatDegreesMinutesSeconds(lat, lon)));
    m_ddm->setText(utf8(geo::formatDegreesMinutes(lat, lon)));
    m_utm->setText(utf8(geo::formatUtm(lat, lon)));
    m_mgrs->setText(utf8(geo::formatMgrs(lat, lon)));
    m_declination->setText(declinationText(geo::magneticDeclination(lat, lon, m_clock)));

    // This text stays until setElevation is called with exactly these coordinates.
    m_elevation->setText(QStringLiteral("Reading the ground\u2026"));

    // The token must be raised before the requests start, as they carry it along. If point A is
    // shown with token 1 and then B with token 2, A's late weather still holds 1, differs from
    // m_token and is dropped.
    const std::uint64_t token = ++m_token;
    m_weatherText->setText(QStringLiteral("Loading weather\u2026"));
    // The previous point's weather and tide are taken off the screen at once; otherwise they would
    // stand under the new position while the requests run, or for good if these fail.
    m_weatherPicture->clear();
    m_weatherPicture->hide();
    m_temperature->hide();
    m_tideRow->hide();
    m_tideGrid->hide();
    loadWeather(lat, lon, token);
    loadTide(lat, lon, token);

    // The clock is read once for sun and moon, so both describe the same moment.
    const double now = double(m_clock.wallMs());
    const geo::SunTimes sun = geo::sunTimes(lat, lon, now);
    // Only when both events are missing is the day treated as polar; a day with just one of them
    // keeps the grid and shows a dash for the other.
    const bool polar = !sun.sunrise && !sun.sunset;
    m_polarNote->setVisible(polar);
    m_sunGrid->setVisible(!polar);

    const geo::MoonPhase phase = geo::moonPhase(now);
    // South of the equator the picture is drawn mirrored; latitude 0 itself counts as north.
    m_moonPicture->setPixmap(moonPhasePixmap(phase.phase, lat < 0, 34));
    m_moonName->setText(utf8(phase.phaseName));
    // Adding a half before floor rounds to the nearest whole percent: 0.496 becomes 50.1 and shows
    // as 50.
    m_moonLit->setText(QStringLiteral("%1% lit").arg(qint64(std::floor(phase.fraction * 100.0 + 0.5))));
    // The moon times are asked for from midnight of the computer's local day, not from now, so a
    // moonrise earlier today is still listed.
    QDateTime midnight = QDateTime::fromMSecsSinceEpoch(qint64(now)).toLocalTime();
    midnight.setTime(QTime(0, 0));
    const geo::MoonTimes moonTimes = geo::moonRiseSet(lat, lon, double(midnight.toMSecsSinceEpoch()));
    if (moonTimes.alwaysUp)
        m_moonTimes->setText(QStringLiteral("Up all day"));
    else if (moonTimes.alwaysDown)
        m_moonTimes->setText(QStringLiteral("Down all day"));
    else
        m_moonTimes->setText(QStringLiteral("%1 / %2").arg(clockTime(moonTimes.rise), clockTime(moonTimes.set)));

    // Past this return at least one of sunrise and sunset is set, which the dereferences below
    // rely on. The labels of the hidden sun grid keep their former texts.
    if (polar)
        return;
    if (sun.sunrise && !sun.sunset) {
        m_daylightLeft->setText(QStringLiteral("\u2014"));
    } else {
        // Before sunrise the whole day is still left, so counting starts at the later of sunrise
        // and now. With sunrise at 06:00 and sunset at 18:00, 05:00 gives 12 hours, 15:00 gives 3,
        // and 19:00 gives minus 1, which reads as after sunset. Without a sunrise the count simply
        // runs from now; sunset is set here in either case.
        const double left = sun.sunrise ? *sun.sunset - std::max(*sun.sunrise, now) : *sun.sunset - now;
        m_daylightLeft->setText(left > 0 ? utf8(geo::formatDurationMs(left)) : QStringLiteral("After sunset"));
    }
    m_sunrise->setText(clockTime(sun.sunrise));
    m_sunset->setText(clockTime(sun.sunset));
    m_civil->setText(QStringLiteral("%1 / %2").arg(clockTime(sun.dawn), clockTime(sun.dusk)));
    m_dayLength->setText(sun.sunrise && sun.sunset ? utf8(geo::formatDurationMs(*sun.sunset - *sun.sunrise))
                                                   : QStringLiteral("\u2014"));
}

void PointInfoPane::setElevation(double lat, double lon, std::optional<double> metres)
{
    // The comparison is exact on purpose of matching the answer to its point: the caller must pass
    // back the very values given to showPoint, as rounded ones would be ignored. Showing the same
    // point again still accepts an earlier answer.
    if (!m_hasPoint || lat != m_lat || lon != m_lon)
        return;
    if (metres && std::isfinite(*metres))
        m_elevation->setText(utf8(base::jsToFixed(*metres * vesk::geo::kFeetPerMetre, 0)) + QStringLiteral(" ft  /  ") +
                             utf8(base::jsToFixed(*metres, 0)) + QStringLiteral(" m"));
    else
        m_elevation->setText(QStringLiteral("Unavailable \u2014 no elevation covers this point"));
}

// Runs one GET request and calls the callback when it finishes: with the body on success, with an
// empty body otherwise. The pane is the context of the connection, so no callback runs once it has
// been destroyed.
void PointInfoPane::fetch(const QString &url, int timeoutMs, FetchCallback callback)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, shell::shellUserAgent());
    // This limits the time without any progress, not the whole duration, so a slow but steady
    // transfer is not cut off.
    request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = m_network->get(request);
    // A reply that grows past its cap is abandoned while it arrives; it then
    // counts as a failure, not as a time-out.
    vesk::base::net::capReply(reply, base::FetchKind::Weather);
    connect(reply, &QNetworkReply::finished, this, [reply, callback = std::move(callback)] {
        // The reply is still emitting its signal here, so it may only be scheduled for deletion;
        // it stays readable until control is back in the event loop.
        reply->deleteLater();
        const auto error = reply->error();
        if (error == QNetworkReply::NoError) {
            callback(FetchResult::Ok, reply->readAll());
            return;
        }
        // The transfer time-out is the only way a request of the pane is
        // cancelled other than the size limit.
        const bool timedOut = !vesk::base::net::replyOverCap(reply) &&
                              (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError);
        callback(timedOut ? FetchResult::TimedOut : FetchResult::Failed, QByteArray());
    });
}

// Asks Open-Meteo first and, when its reply yields no weather, MET Norway. Only the outcome of the
// last attempt reaches showWeather.
void PointInfoPane::loadWeather(double lat, double lon, std::uint64_t token)
{
    // The unit choice is read once and captured, so the reply is parsed in the units that the
    // address asked for even if the setting changes in between. Without a stored setting, imperial
    // units are used.
    const bool imperial = !QSettings().value(QStringLiteral("display/metric"), false).toBool();
    fetch(utf8(weather::openMeteoCurrentUrl(lat, lon, imperial)), m_timeouts.weatherMs,
          [this, lat, lon, token, imperial](FetchResult result, const QByteArray &body) {
              // Checking before the fallback also spares a second request for a point that is no
              // longer shown.
              if (m_token != token)
                  return;
              // The result code is not tested here: a failed request brings an empty body, and it
              // is the parser finding no weather that leads to the fallback.
              auto weather = weather::parseOpenMeteoCurrent(std::string_view(body.constData(), size_t(body.size())), imperial);
              if (weather) {
                  showWeather(token, weather, false);
                  return;
              }
              // A time-out of the first service is remembered, so the final message mentions it
              // even when the second fails for another reason.
              const bool firstTimedOut = result == FetchResult::TimedOut;
              fetch(utf8(weather::metNorwayCompactUrl(lat, lon)), m_timeouts.fallbackWeatherMs,
                    [this, token, imperial, firstTimedOut](FetchResult second, const QByteArray &fallbackBody) {
                        showWeather(token,
                                    weather::parseMetNorwayCurrent(
                                        std::string_view(fallbackBody.constData(), size_t(fallbackBody.size())), imperial),
                                    firstTimedOut || second == FetchResult::TimedOut);
                    });
          });
}

void PointInfoPane::showWeather(std::uint64_t token, const std::optional<weather::CurrentWeather> &result, bool timedOut)
{
    // This check is needed besides the one in loadWeather, because the fallback's reply arrives
    // later still and is passed on unchecked.
    if (m_token != token)
        return;
    // The picture and the temperature need no hiding here, as showPoint has already hidden them.
    if (!result) {
        m_weatherText->setText(timedOut ? QStringLiteral("Weather unavailable \u2014 the service did not answer in time")
                                        : QStringLiteral("Weather unavailable"));
        return;
    }
    const weather::WeatherCondition condition = weather::weatherCondition(result->weatherCode);
    m_weatherPicture->setPixmap(weatherIconPixmap(utf8(condition.icon), 36, QColor(0xff, 0xff, 0xff)));
    m_weatherPicture->show();
    // Whole degrees are shown, so -0.4 reads as 0. The unit letter comes from the result itself,
    // not from the current setting.
    m_temperature->setText(
        QStringLiteral("%1\u00b0%2")
            .arg(roundedText(result->temperature), result->imperial ? QStringLiteral("F") : QStringLiteral("C")));
    m_temperature->show();
    // A reply without a wind speed leaves the wind out rather than show "nan".
    QString text = utf8(condition.label);
    if (std::isfinite(result->windSpeed))
        text += QStringLiteral("  \u00b7  %1 %2")
                    .arg(roundedText(result->windSpeed), result->imperial ? QStringLiteral("mph") : QStringLiteral("km/h"));
    m_weatherText->setText(text);
}

// Ends in one of three ways: a time-out shows the section with a message, a reply without an
// outlook leaves it hidden, as showPoint left it, and an outlook fills its rows.
void PointInfoPane::loadTide(double lat, double lon, std::uint64_t token)
{
    fetch(utf8(weather::marineSeaLevelUrl(lat, lon)), m_timeouts.tideMs,
          [this, lat, lon, token](FetchResult result, const QByteArray &body) {
              if (m_token != token)
                  return;
              const double now = double(m_clock.wallMs());
              if (result == FetchResult::TimedOut) {
                  // Silence from the service is not the same as "no tide here".
                  m_tideNow->setText(QStringLiteral("The tide service did not answer in time"));
                  // The labels may still hold the values of an earlier point, so they are
                  // overwritten before the section is shown.
                  m_tideHigh->setText(QStringLiteral("\u2014"));
                  m_tideLow->setText(QStringLiteral("\u2014"));
                  m_tideRow->show();
                  m_tideGrid->show();
                  return;
              }
              const auto outlook =
                  weather::parseTideOutlook(std::string_view(body.constData(), size_t(body.size())), lat, lon, now);
              // Failures other than a time-out also come through here, since their body is empty.
              if (!outlook)
                  return;
              if (outlook->heightNow) {
                  QString text = formatTideHeight(*outlook->heightNow);
                  // The direction is optional in its own right: when it is not known, the height
                  // stands alone instead of being called falling.
                  if (outlook->rising)
                      text += *outlook->rising ? QStringLiteral("  \u00b7  Rising \u25b2")
                                               : QStringLiteral("  \u00b7  Falling \u25bc");
                  m_tideNow->setText(text);
              } else {
                  m_tideNow->setText(QStringLiteral("\u2014"));
              }
              const auto eventText = [now](const std::optional<weather::TideEvent> &event) {
                  if (!event)
                      return QStringLiteral("\u2014");
                  return QStringLiteral("%1 (%2)").arg(formatEventTime(now, event->timeMs), formatTideHeight(event->height));
              };
              m_tideHigh->setText(eventText(outlook->nextHigh));
              m_tideLow->setText(eventText(outlook->nextLow));
              // The section appears only after its three values have been replaced, so no text of
              // an earlier point is seen.
              m_tideRow->show();
              m_tideGrid->show();
          });
}

// Feet get one decimal and metres two: 1.5 metres gives 4.9 ft / 1.50 m.
QString PointInfoPane::formatTideHeight(double metres)
{
    return QStringLiteral("%1 ft / %2 m")
        .arg(utf8(base::jsToFixed(metres * vesk::geo::kFeetPerMetre, 1)), utf8(base::jsToFixed(metres, 2)));
}

QString PointInfoPane::formatEventTime(double nowMs, double timeMs)
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(qint64(nowMs)).toLocalTime();
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(qint64(timeMs)).toLocalTime();
    const QString clock = time.toString(QStringLiteral("HH:mm"));
    // What counts is the local calendar day, not the distance in hours. At 23:00 on a Monday, an
    // event two hours later reads Tue 01:00, while one at 23:40 reads just 23:40.
    if (time.date() == now.date())
        return clock;
    // The C locale keeps the weekday in English, like the other texts, whatever the system
    // language.
    return QLocale::c().toString(time, QStringLiteral("ddd ")) + clock;
}

// Draws a line icon from a small table of SVG shapes, all made for a 24 by 24 view box and stroked
// in the given colour. The size is in logical pixels.
QPixmap PointInfoPane::weatherIconPixmap(const QString &key, int size, const QColor &colour)
{
    static const std::map<QString, QString> bodies = {
        {QStringLiteral("sun"),
         QStringLiteral("<circle cx=\"12\" cy=\"12\" r=\"4.5\"/><path d=\"M12 2v2M12 20v2M4.9 4.9l1.3 1.3M17.8 "
                        "17.8l1.3 1.3M2 12h2M20 12h2M4.9 19.1l1.3-1.3M17.8 6.2l1.3-1.3\"/>")},
        {QStringLiteral("partly"),
         QStringLiteral("<circle cx=\"8\" cy=\"8\" r=\"3\"/><path d=\"M8 2v1M3 8H2M4.3 4.3l-.7-.7M12.4 "
                        "4.3l.7-.7\"/><path d=\"M7 19h9a3.5 3.5 0 0 0 .3-7 5 5 0 0 0-9.4 1.3A3 3 0 0 0 7 19z\"/>")},
        {QStringLiteral("cloud"), QStringLiteral("<path d=\"M7 18h10a4 4 0 0 0 .4-8 6 6 0 0 0-11.5 1.6A3.5 3.5 0 0 0 7 18z\"/>")},
        {QStringLiteral("rain"),
         QStringLiteral("<path d=\"M7 14h10a4 4 0 0 0 .4-8 6 6 0 0 0-11.5 1.6A3.5 3.5 0 0 0 7 14z\"/><path d=\"M8 "
                        "19l-1 2M12 19l-1 2M16 19l-1 2\"/>")},
        {QStringLiteral("snow"),
         QStringLiteral("<path d=\"M7 14h10a4 4 0 0 0 .4-8 6 6 0 0 0-11.5 1.6A3.5 3.5 0 0 0 7 14z\"/><path d=\"M8 "
                        "19h.01M12 20h.01M16 19h.01M10 22h.01M14 22h.01\"/>")},
        {QStringLiteral("fog"), QStringLiteral("<path d=\"M3 9h18M5 13h14M4 17h16\"/>")},
        {QStringLiteral("storm"),
         QStringLiteral("<path d=\"M7 13h10a4 4 0 0 0 .4-8 6 6 0 0 0-11.5 1.6A3.5 3.5 0 0 0 7 13z\"/><path d=\"M12 "
                        "12l-2 4h3l-2 4\"/>")},
    };
    const auto found = bodies.find(key);
    // An unknown key falls back to the cloud. The reference stays valid because the table is
    // static.
    const QString &body = found != bodies.end() ? found->second : bodies.at(QStringLiteral("cloud"));
    const QString document =
        QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"%1\" "
                       "stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">%2</svg>")
            .arg(colour.name(), body);
    // Twice the logical size keeps the strokes sharp on dense screens: a size of 36 gives 72 by 72
    // pixels.
    const int pixels = int(size * 2.0);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(document.toUtf8());
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    // The ratio is set only after painting, so the renderer above worked in plain pixels and
    // filled the whole pixmap. From here on the picture counts as its logical size again.
    pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

// Draws the moon for a phase running from 0 (new) over 0.5 (full) to 1 (new again), as a dark disc
// with the lit part painted over it. Mirroring swaps the lit side.
QPixmap PointInfoPane::moonPhasePixmap(double phase, bool mirrored, int size)
{
    QPixmap pixmap(2 * size, 2 * size);
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(2.0);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Since the pixel ratio is already set, the painter works in logical pixels; this scale lets
    // all shapes below use a fixed square of 34 units with the disc centred on 17.
    painter.scale(size / 34.0, size / 34.0);
    const QRectF disc(2, 2, 30, 30);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x3a, 0x3f, 0x47));
    painter.drawEllipse(disc);

    // Wraps every finite phase into the range from 0 up to but not including 1: -0.25 becomes 0.75
    // and 1.25 becomes 0.25.
    const double p = std::fmod(std::fmod(phase, 1.0) + 1.0, 1.0);
    painter.save();
    if (mirrored) {
        // Together these two steps map x to 34 - x, which leaves the disc in place and swaps its
        // sides.
        painter.translate(34, 0);
        painter.scale(-1, 1);
    }
    painter.setBrush(QColor(0xf2, 0xf2, 0xf2));
    // Within 0.03 of full the whole disc is lit, and within 0.03 of new nothing is, which avoids
    // thin slivers at either end.
    if (p > 0.47 && p < 0.53) {
        painter.drawEllipse(disc);
    } else if (!(p < 0.03 || p > 0.97)) {
        QPainterPath path(QPointF(17, 2));
        // The path starts at the top of the disc and follows its rim to the bottom, down the right
        // side while the moon waxes and down the left side while it wanes.
        path.arcTo(disc, 90, p < 0.5 ? -180 : 180);
        // The edge of the shadow is half an ellipse with half-width e, from the bottom back to the
        // top. At phase 0.25 e is 0 and the edge is straight; at 0.125 it is about 10.6.
        const double e = 15.0 * std::fabs(std::cos(2.0 * std::numbers::pi * p));
        double sweep = 180;
        // A positive sweep passes right of the centre, a negative one left. At 0.125 the edge
        // crosses at x = 27.6, leaving a crescent up to the rim at 32; at 0.375 it crosses at 6.4,
        // so more than half is lit. The waning phases do the same from the left rim.
        if (p < 0.25)
            sweep = 180;
        else if (p < 0.5)
            sweep = -180;
        else if (p <= 0.75)
            sweep = 180;
        else
            sweep = -180;
        path.arcTo(QRectF(17 - e, 2, 2 * e, 30), 270, sweep);
        path.closeSubpath();
        painter.fillPath(path, painter.brush());
    }
    painter.restore();
    // The outline comes last, over both parts, so it is not covered by the lit shape.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x2a, 0x2a, 0x2a), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawEllipse(disc);
    return pixmap;
}

void PointInfoPane::copyAll()
{
    // The labels are copied as they read on screen, one format to a line; declination and
    // elevation are left out.
    QApplication::clipboard()->setText(
        QStringLiteral("%1\n%2\n%3\n%4\n%5").arg(m_dd->text(), m_dms->text(), m_ddm->text(), m_utm->text(), m_mgrs->text()));
}

void PointInfoPane::openDirections(const QString &prefix)
{
    // The numbers go in unrounded, unlike in the copied texts. The encoded comma is joined with
    // plus because arg() would take its %2 for a placeholder.
    const QString address =
        prefix + utf8(base::jsNumberToString(m_lat)) + QStringLiteral("%2C") + utf8(base::jsNumberToString(m_lon));
    vesk::ui::kit::openExternalUrl(QUrl(address, QUrl::TolerantMode));
}

PointInfoPane::Texts PointInfoPane::texts() const
{
    // The values are matched to the fields of Texts by position, so a change of order must be made
    // in both places. Hidden rows are included and may hold the text of an earlier point.
    return {m_dd->text(),          m_dms->text(),         m_ddm->text(),          m_utm->text(),      m_mgrs->text(),
            m_declination->text(), m_elevation->text(),   m_daylightLeft->text(), m_sunrise->text(),  m_sunset->text(),
            m_civil->text(),       m_dayLength->text(),   m_moonName->text(),     m_moonLit->text(),  m_moonTimes->text(),
            m_temperature->text(), m_weatherText->text(), m_tideNow->text(),      m_tideHigh->text(), m_tideLow->text()};
}

// isHidden() tells whether the widget itself was hidden; isVisible() would also be false whenever
// the pane is not on screen.
bool PointInfoPane::tideShown() const { return !m_tideGrid->isHidden() && !m_tideRow->isHidden(); }
bool PointInfoPane::polarNoteShown() const { return !m_polarNote->isHidden(); }
bool PointInfoPane::weatherPictureShown() const { return !m_weatherPicture->isHidden(); }

} // namespace vesk::app::globe::panes
