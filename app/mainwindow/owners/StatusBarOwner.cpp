// The status bar with its coordinate read-out and the message log, and the
// slots that follow the globe: cursor and camera read-outs, basemap caption
// and attribution, tile loading, renderer, the map's messages.
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/mainwindow/StatusWords.h"
#include "app/server/ServerSession.h"

#include "app/globe/CoordinateTexts.h"
#include "app/globe/GlobeView.h"
#include "app/kit/CoordinateStrip.h"
#include "base/Clock.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/InterfaceFont.h"
#include "geo/CoordinateFormat.h"
#include "map/engine/io/HostHealth.h"
#include "map/overlays/catalogue/BasemapCatalog.h"

#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace vesk::app::mainwindow {

namespace {

// The handshake's own sentences (after its class and method prefix), each
// with what it means for the user.
struct HandshakeText {
    // Compared with the start of the quoted text only, so whatever the library appends after these
    // words does not matter.
    const char *starts;
    const char *sentence;
};
constexpr HandshakeText kHandshakeTexts[] = {
    {"Connection closed while reading header", "the server closed the connection before it answered"},
    {"Invalid statusline in response", "the server's answer was not HTTP"},
    {"Accept-Key received from server", "the server's answer was not a valid web socket handshake"},
    {"Handshake: Server requests a version", "the server asks for a web socket version this program does not speak"},
    {"Invalid opening handshake", "the server's answer was not a valid web socket handshake"},
};

// Where a "QSomethingPrivate::method: " prefix starts in `text` at or after
// `from`, and where the text after it starts; -1 when there is none.
std::pair<qsizetype, qsizetype> privatePrefix(const QString &text, qsizetype from)
{
    // In "QWebSocketPrivate::processHandshake: Invalid", the marker is found at 10, the walk back
    // over letters and digits ends at 0 on the "Q", and the first ": " after the marker is at 35.
    // The result is {0, 37}: the prefix begins at 0 and the message at 37.
    const qsizetype marker = text.indexOf(QLatin1String("Private::"), from);
    if (marker < 0)
        return {-1, -1};
    qsizetype start = marker;
    while (start > 0 && text.at(start - 1).isLetterOrNumber())
        --start;
    const qsizetype colon = text.indexOf(QLatin1String(": "), marker);
    // The colon test comes first; without a separator there is no message to point at. A bare
    // "Private::" fails on the letter, as `start` then still stands on its "P".
    if (colon < 0 || text.at(start) != QLatin1Char('Q'))
        return {-1, -1};
    // The marker is 9 characters long, so this checks the method name alone. A space or bracket
    // before the colon means that the text is not a plain method prefix.
    for (qsizetype i = marker + 9; i < colon; ++i)
        if (!text.at(i).isLetterOrNumber() && text.at(i) != QLatin1Char('_'))
            return {-1, -1};
    return {start, colon + 2};
}

// The sentence for the handshake text that starts at `at` of `text`; it
// replaces the text from there to the end (the handshake's texts end the
// message they are quoted in). Nothing when the text is not a known one.
std::optional<QString> handshakeSentence(const QString &text, qsizetype at)
{
    const QString rest = text.mid(at);
    const QLatin1String unhandled("Unhandled http status code: ");
    if (rest.startsWith(unhandled)) {
        int status = 0;
        // The bound on `status` ends the loop once the value reaches four digits, so a long run of
        // digits cannot overflow the int. With no digit after the colon the status stays 0.
        for (qsizetype i = unhandled.size(); i < rest.size() && rest.at(i).isDigit() && status < 1000; ++i)
            status = status * 10 + rest.at(i).digitValue();
        const QString words = server::httpStatusWords(status);
        return words.isEmpty()
                   ? QStringLiteral("the server answered HTTP %1 and opened no live connection").arg(status)
                   : QStringLiteral("the server answered HTTP %1 (%2) and opened no live connection").arg(status).arg(words);
    }
    for (const HandshakeText &known : kHandshakeTexts)
        if (rest.startsWith(QLatin1String(known.starts)))
            return QString::fromLatin1(known.sentence);
    return std::nullopt;
}

} // namespace

// Rewrites a message for the status line by taking out the library's class and method prefixes. A
// prefix followed by a known handshake text is replaced together with everything after it; before
// an unknown text only the prefix goes and the search continues. For example, "Live:
// QWebSocketPrivate::processHandshake: Invalid statusline in response" becomes "Live: the server's
// answer was not HTTP".
QString plainStatusText(const QString &text)
{
    QString out = text;
    qsizetype from = 0;
    for (;;) {
        const auto [start, after] = privatePrefix(out, from);
        if (start < 0)
            break;
        if (const std::optional<QString> sentence = handshakeSentence(out, after)) {
            out = out.left(start) + *sentence;
            break;
        }
        out.remove(start, after - start);
        // The text that followed the prefix now begins at `start`, so a second prefix directly
        // behind the first is still found. Each round shortens the string, which is what ends the
        // loop.
        from = start;
    }
    // A handshake text without its prefix (a library that dropped it).
    const qsizetype at = out.indexOf(QLatin1String("Unhandled http status code: "));
    // The match guarantees that handshakeSentence takes its status-code branch, so the empty
    // fallback is not used.
    if (at >= 0)
        out = out.left(at) + handshakeSentence(out, at).value_or(QString());
    return out;
}

namespace {

// The status line's share of the bar. Its label takes only what the other
// sections leave, and the coordinate strip, at its natural width, leaves
// next to nothing at the window's usual sizes, so every message was cut to a
// few letters. On every resize of the bar the strip is capped so that the
// line keeps up to kStatusLineRoom pixels; the strip then hides its least
// important columns. A cap (not a minimum on the label) never stops the
// window from getting narrower: when even the strip's most important
// column leaves less, the line gets what is left.
constexpr int kStatusLineRoom = 400;

class StatusLineRoom : public QObject {
public:
    // Owned by the bar, so the filter lives as long as the widget it watches. The strip and the
    // line must stay valid for as long as the bar can be resized.
    StatusLineRoom(QStatusBar *bar, QWidget *strip, QLabel *line) : QObject(bar), m_bar(bar), m_strip(strip), m_line(line)
    {
        bar->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_bar && event->type() == QEvent::Resize)
            capStrip();
        // False lets the bar handle the resize itself; the filter only observes it.
        return false;
    }

private:
    void capStrip()
    {
        // A style may answer -1 for this metric, hence the floor at 0 before the margin is added.
        const int spacing = std::max(0, m_bar->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing)) + 4;
        int others = 0;
        for (QWidget *w : m_bar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w != m_strip && w != m_line && !w->isHidden())
                others += std::max(w->sizeHint().width(), 0) + spacing;
        // With a bar 1400 wide, other sections taking 300 and a spacing of 10, the strip may use
        // 1400 - 300 - 20 - 400 = 680 pixels. On a narrow bar the result can fall below the
        // strip's minimum or even below zero, and the minimum hint then wins.
        const int cap = m_bar->width() - others - spacing * 2 - kStatusLineRoom;
        m_strip->setMaximumWidth(std::max(m_strip->minimumSizeHint().width(), cap));
    }

    QStatusBar *m_bar;
    QWidget *m_strip;
    QLabel *m_line;
};

using Formatter = std::function<QString(double, double)>;

QLabel *makeRoleLabel(const char *role, const QFont &font)
{
    auto *label = new QLabel;
    label->setProperty("role", QString::fromLatin1(role));
    label->setFont(font);
    return label;
}

Formatter wrap(std::string (*format)(double, double))
{
    return [format](double lat, double lon) { return QString::fromStdString(format(lat, lon)); };
}

// The longest text the formatter gives for four far-apart positions.
QString widestReadout(const Formatter &format)
{
    // Both signs, two-digit latitudes and three-digit longitudes with many wide digits give near
    // the longest output. Length is compared in characters, not pixels, and the first of equally
    // long texts is kept.
    const double positions[4][2] = {
        {-79.88888, -178.88888}, {79.88888, 178.88888}, {-79.88888, 178.88888}, {38.88888, -78.88888}};
    QString widest;
    for (const auto &p : positions) {
        const QString text = format(p[0], p[1]);
        if (text.size() > widest.size())
            widest = text;
    }
    return widest;
}

} // namespace

// Whole metres below 1000, one decimal up to 100 km, whole kilometres from there: 850.4 gives "850
// m", 1500 gives "1.5 km" and 123456 gives "123 km". The C locale keeps the decimal point the same
// in every interface language.
QString distanceText(double metres)
{
    const QLocale c = QLocale::c();
    if (metres >= 1000.0)
        return QStringLiteral("%1 km").arg(c.toString(metres / 1000.0, 'f', metres < 100000.0 ? 1 : 0));
    return QStringLiteral("%1 m").arg(c.toString(metres, 'f', 0));
}

StatusBarOwner::StatusBarOwner(StatusBarParts parts, QObject *parent) : QObject(parent), m_parts(std::move(parts))
{
    if (!m_parts.bar || !m_parts.globe || !m_parts.logView || !m_parts.clock)
        throw std::invalid_argument("StatusBarOwner needs the status bar, the globe, the log view and the clock");
    QStatusBar *bar = m_parts.bar;
    globe::GlobeView *globe = m_parts.globe;
    bar->setSizeGripEnabled(false);
    bar->setFixedHeight(28);
    m_readoutTagLabel = makeRoleLabel("tag", uiFont(10, 600));
    bar->addWidget(m_readoutTagLabel, 0);

    auto *strip = new kit::CoordinateStrip;
    const struct {
        const char *tag;
        const char *tooltip;
        Formatter format;
        int priority;
        QLabel **label;
    } formats[] = {
        {"DD", "Decimal degrees (DD)", [](double lat, double lon) { return globe::latLonText(lat, lon); }, 4, &m_ddLabel},
        {"DMS", "Degrees, minutes, seconds (DMS)", wrap(&geo::formatDegreesMinutesSeconds), 2, &m_dmsLabel},
        {"DDM", "Degrees, decimal minutes (DDM)", wrap(&geo::formatDegreesMinutes), 1, &m_ddmLabel},
        {"UTM", "Universal Transverse Mercator (UTM)", wrap(&geo::formatUtm), 3, &m_utmLabel},
        {"MGRS", "Military Grid Reference System (MGRS)", wrap(&geo::formatMgrs), 5, &m_mgrsLabel},
    };
    for (const auto &f : formats)
        *f.label = strip->addField(QString::fromLatin1(f.tag), tr(f.tooltip), widestReadout(f.format), f.priority);
    bar->addWidget(strip, 0);

    m_statusLabel = makeRoleLabel("caption", uiFont(11, 400));
    m_statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(m_statusLabel, 1);
    m_statusTimer = new QTimer(this);
    m_statusTimer->setSingleShot(true);
    m_statusTimer->setInterval(8000);
    connect(m_statusTimer, &QTimer::timeout, this, [this] {
        if (m_waitingStatus.isEmpty()) {
            m_statusLabel->clear();
        } else {
            showOnLine(std::exchange(m_waitingStatus, QString()));
            m_lineSays = LineSays::OfflineWord;
        }
    });

    m_activityLabel = makeRoleLabel("caption", vesk::ui::kit::monoFont(11, 400));
    m_rangeLabel = makeRoleLabel("caption", vesk::ui::kit::monoFont(11, 400));
    m_receiverLabel = makeRoleLabel("caption", uiFont(11, 400));
    m_receiverLabel->setTextFormat(Qt::RichText);
    m_receiverLabel->setToolTip(tr("The external receiver — click for its panel"));
    m_attributionLabel = makeRoleLabel("caption", uiFont(11, 400));
    m_attributionLabel->setObjectName(QStringLiteral("StatusSection"));
    m_rangeLabel->setObjectName(QStringLiteral("StatusSection"));
    m_receiverLabel->setObjectName(QStringLiteral("StatusSection"));
    bar->addPermanentWidget(m_attributionLabel, 0);
    bar->addPermanentWidget(m_activityLabel, 0);
    bar->addPermanentWidget(m_rangeLabel, 0);
    bar->addPermanentWidget(m_receiverLabel, 0);
    for (QWidget *widget : m_parts.trailing)
        if (widget)
            bar->addPermanentWidget(widget, 0);
    new StatusLineRoom(bar, strip, m_statusLabel);

    connect(globe, &globe::GlobeView::attributionChanged, this, &StatusBarOwner::refreshAttribution);
    connect(globe, &globe::EngineView::cursorMoved, this, &StatusBarOwner::onCursorMoved);
    connect(globe, &globe::EngineView::cursorLeft, this, &StatusBarOwner::onCursorLeft);
    connect(globe, &globe::GlobeView::viewChanged, this, &StatusBarOwner::onViewChanged);
    connect(globe, &globe::GlobeView::contextReady, this, &StatusBarOwner::onContextReady);
    connect(globe, &globe::GlobeView::tileActivity, this, &StatusBarOwner::onTileActivity);
    connect(globe, &globe::GlobeView::sourceProblem, this, &StatusBarOwner::onSourceProblem);
    connect(globe, &globe::GlobeView::message, this, &StatusBarOwner::onMapMessage);
    connect(globe, &globe::GlobeView::networkUnreachable, this, &StatusBarOwner::showOfflineNotice);
    refreshAttribution();
    showEarlyLines();
}

void StatusBarOwner::showEarlyLines()
{
    // The exchange empties the stored record, so a second call would replay nothing.
    const EarlyLines early = std::exchange(m_parts.earlyLines, EarlyLines{});
    if (early.dropped() > 0)
        logAt(early.lines().isEmpty() ? m_parts.clock->wallMs() : early.lines().first().wallMs,
              tr("%n earlier start-up message(s) were not kept.", nullptr, early.dropped()));
    for (const EarlyLines::Line &line : early.lines()) {
        if (line.status)
            setStatus(line.text, line.wallMs);
        else
            logAt(line.wallMs, line.text);
    }
}

void StatusBarOwner::log(const QString &text) { logAt(m_parts.clock->wallMs(), text); }

// The time is written once per call, in local time. A text with line breaks therefore has it on
// its first line only, and logLines() returns such a text as several entries.
void StatusBarOwner::logAt(qint64 wallMs, const QString &text)
{
    m_parts.logView->appendPlainText(QDateTime::fromMSecsSinceEpoch(wallMs).toString(QStringLiteral("HH:mm:ss")) +
                                     QStringLiteral("  ") + text);
}

void StatusBarOwner::setStatus(const QString &text) { setStatus(text, m_parts.clock->wallMs()); }

void StatusBarOwner::setStatus(const QString &text, qint64 wallMs)
{
    const QString message = plainStatusText(text);
    logAt(wallMs, message);
    showOnLine(message);
    m_lineSays = LineSays::Sentence;
}

void StatusBarOwner::showOnLine(const QString &message)
{
    m_statusLabel->setText(message);
    m_statusLabel->setToolTip(message);
    m_statusTimer->start();
}

// Empty again once the timer has cleared the label; the log keeps the message.
QString StatusBarOwner::statusText() const { return m_statusLabel->text(); }

QStringList StatusBarOwner::logLines() const
{
    return m_parts.logView->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void StatusBarOwner::refreshAttribution()
{
    // The credit takes the label when there is one, and the basemap's name then moves to the
    // tooltip. Both m_basemapName and the globe's credit feed this, so it runs after a change of
    // either.
    const QString credit = m_parts.globe->attributionText();
    m_attributionLabel->setText(credit.isEmpty() ? m_basemapName : credit);
    m_attributionLabel->setToolTip(credit.isEmpty() ? tr("Basemap: %1").arg(m_basemapName)
                                                    : tr("Basemap: %1\nLicense credit: %2").arg(m_basemapName, credit));
}

// Asks the catalogue first, then the opened archives, the built-in overview and the vector styles.
// An id that none of them knows is returned as its own title, so messages can still name it.
QString StatusBarOwner::basemapTitle(const QString &id) const
{
    if (const vesk::map::overlays::BasemapSpec *spec = vesk::map::overlays::findBasemap(id.toStdString()))
        return QString::fromStdString(spec->title);
    if (const auto archive = m_parts.globe->archiveInfo(id))
        return archive->title;
    if (id == globe::GlobeView::worldOverviewId())
        return globe::GlobeView::worldOverviewTitle();
    for (const auto &[vectorId, title] : globe::GlobeView::vectorBasemaps())
        if (vectorId == id)
            return title;
    return id;
}

QString StatusBarOwner::showBasemap(const QString &id)
{
    // Must precede refreshAttribution(), which reads the name. The returned detail describes the
    // kind of basemap; for an id of no known kind it is empty and nothing is logged, though the
    // caption still shows the id.
    m_basemapName = basemapTitle(id);
    refreshAttribution();
    QString detail;
    if (const vesk::map::overlays::BasemapSpec *spec = vesk::map::overlays::findBasemap(id.toStdString())) {
        detail =
            tr("%1  \u00b7  to zoom %2")
                .arg(QString::fromUtf8(vesk::map::overlays::basemapCategoryName(spec->category)), QString::number(spec->maxZoom));
        log(tr("Basemap: %1  (max zoom %2)  %3")
                .arg(m_basemapName, QString::number(spec->maxZoom), QString::fromStdString(spec->attribution)));
    } else if (const auto archive = m_parts.globe->archiveInfo(id)) {
        detail = tr("Offline  \u00b7  %1").arg(archive->details);
        log(tr("Basemap: %1  (offline archive \u00b7 %2)  %3").arg(archive->title, archive->details, archive->attribution));
    } else if (id == globe::GlobeView::worldOverviewId()) {
        detail = tr("Offline  \u00b7  z0\u20137  \u00b7  built in");
        log(tr("Basemap: %1  (offline, built in)").arg(m_basemapName));
    } else if (id.startsWith(QLatin1String("vector:"))) {
        detail = tr("Vector");
        log(tr("Basemap: %1  (vector)").arg(m_basemapName));
    }
    return detail;
}

void StatusBarOwner::onContextReady(const QString &description)
{
    m_rendererText = description;
    log(tr("Renderer: %1").arg(description));
}

void StatusBarOwner::onCursorMoved(double lat, double lon)
{
    // While this is set, onViewChanged leaves the coordinates alone, so a moving camera does not
    // replace the cursor's position with the map centre.
    m_cursorOnMap = true;
    updateCoordinateReadout(lat, lon, true);
}

void StatusBarOwner::onCursorLeft()
{
    // Falls back to the centre at once instead of waiting for the next camera move.
    m_cursorOnMap = false;
    updateCoordinateReadout(m_parts.globe->latitude(), m_parts.globe->longitude(), false);
}

void StatusBarOwner::onViewChanged()
{
    if (!m_cursorOnMap)
        updateCoordinateReadout(m_parts.globe->latitude(), m_parts.globe->longitude(), false);
    // The range belongs to the camera, so it is refreshed even while the coordinates follow the
    // cursor.
    m_rangeLabel->setText(tr("Range %1").arg(distanceText(m_parts.globe->range())));
}

void StatusBarOwner::updateCoordinateReadout(double lat, double lon, bool cursor)
{
    m_readoutTagLabel->setText(cursor ? tr("CURSOR") : tr("CENTER"));
    m_ddLabel->setText(globe::latLonText(lat, lon));
    m_dmsLabel->setText(QString::fromStdString(geo::formatDegreesMinutesSeconds(lat, lon)));
    m_ddmLabel->setText(QString::fromStdString(geo::formatDegreesMinutes(lat, lon)));
    m_utmLabel->setText(QString::fromStdString(geo::formatUtm(lat, lon)));
    m_mgrsLabel->setText(QString::fromStdString(geo::formatMgrs(lat, lon)));
}

void StatusBarOwner::showOfflineNotice()
{
    // Short enough for the status line beside the read-outs.
    const QString keys = m_parts.offlineMapKeys ? m_parts.offlineMapKeys() : QString();
    const QString sentence =
        !globe::GlobeView::worldOverviewPath().isEmpty()
            ? (keys.isEmpty() ? tr("The network cannot be reached; the globe shows its world overview.")
                              : tr("The network cannot be reached; showing the world overview. Offline maps: %1.").arg(keys))
            : (keys.isEmpty() ? tr("The network cannot be reached; open an offline map from Add Data.")
                              : tr("The network cannot be reached; open an offline map with %1.").arg(keys));
    m_networkUnreachable = true;
    // A sentence still showing (a file refused at start, say) keeps its
    // time on the line; the offline one is logged now and shown after it.
    // The map's own word (failing tiles, a host that did not answer) is
    // what the offline sentence explains, and gives way to it.
    if (lineHoldsSentence()) {
        log(sentence);
        m_waitingStatus = sentence;
        return;
    }
    setStatus(sentence);
    m_lineSays = LineSays::OfflineWord;
}

void StatusBarOwner::onMapMessage(const QString &text)
{
    // A host that stopped answering is said once; the program's log keeps
    // it too, so a picture run that shows less than asked says why.
    if (map::engine::isHostPauseNotice(text.toStdString()))
        qWarning("%s", qUtf8Printable(text));
    // Without a network every tile host pauses in turn; their long
    // sentences would push the one that says how to go on offline off the
    // status line, cut off at its end.
    // Nor does the map's word push a sentence still showing (a file
    // refused at start) off the line: it goes to the log.
    if ((m_networkUnreachable && map::engine::isHostPauseNotice(text.toStdString())) || lineHoldsSentence()) {
        log(text);
        return;
    }
    setStatus(text);
    m_lineSays = LineSays::MapWord;
}

bool StatusBarOwner::lineHoldsSentence() const
{
    // Word of work under way ("Reading points.csv…") holds nothing.
    const QString text = m_statusLabel->text();
    return m_statusTimer->isActive() && m_lineSays == LineSays::Sentence && !text.isEmpty() && !text.endsWith(QChar(0x2026));
}

// Shares its label with onSourceProblem: "Source failing" stays until the next report here, and a
// count of 0 empties the label.
void StatusBarOwner::onTileActivity(int pending)
{
    m_activityLabel->setText(pending != 0 ? tr("Loading %1").arg(pending) : QString());
}

void StatusBarOwner::onSourceProblem(const QString &basemapId, const QString &reason, int failures)
{
    const QString text =
        tr("%1: %2  (%3 tile%4 failed)")
            .arg(basemapTitle(basemapId), reason, QString::number(failures), failures == 1 ? QString() : QStringLiteral("s"));
    if (lineHoldsSentence()) {
        log(text);
    } else {
        setStatus(text);
        m_lineSays = LineSays::MapWord;
    }
    m_activityLabel->setText(tr("Source failing"));
}

} // namespace vesk::app::mainwindow
