// The team session as an object: the links it makes, its timers and signal
// connections, joining and leaving nearby TAK and the TAK server with the
// status texts that follow them, and the order of start-up and tear-down.
// The work behind each connection lives in the session's other files
// (identity, dispatch, chat, items, radio, roster).
#include "app/team/TeamSession.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QStringList>
#include <QSslConfiguration>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <utility>

#include "links/MeshRadio.h"
#include "links/TakMesh.h"

namespace vesk::app::team {

// The member initialisers load the stored verdicts; the body then makes the links, the report
// thread's owner and the connections, in that order. The senders copy the link pointers, so all
// three links must exist before OwnReports is built, and connectLinks needs both, since its
// handlers call sendSelf and updateLinkTimers.
TeamSession::TeamSession(TeamHooks hooks, TeamServices services, QObject *parent)
    : QObject(parent), m_hooks(std::move(hooks)), m_services(std::move(services)), m_reviews(loadReviews())
{
    // Done before any link exists, so the event type is known to Qt before a signal can carry one.
    vesk::links::registerCotMetaType();
    m_takLink = m_services.makeTakLink ? m_services.makeTakLink(this) : new vesk::links::TakLink(this);
    m_nearby = m_services.makeNearby ? m_services.makeNearby(this) : new vesk::links::TakMesh(this);
    m_radio = m_services.makeRadio ? m_services.makeRadio(this) : new vesk::links::MeshRadio(this);
    OwnReports::Senders senders;
    // Both link senders capture the bare link pointer and run on the report thread, so they must
    // not touch widgets or other session state. The pointers stay valid because the destructor
    // ends m_reports while the links, children of the session, are still alive.
    senders.server = [link = m_takLink](const std::string &xml) { return link->send(QString::fromStdString(xml)); };
    senders.nearby = [link = m_nearby](const std::string &xml) {
        return link->sendSaFromAnyThread(QByteArray::fromStdString(xml));
    };
    senders.wallMs = [this] { return now(); };
    m_reports = std::make_unique<OwnReports>(std::move(senders), m_services.reportIntervalMs);
    // What the radio reports about itself goes to the window's log.
    if (m_hooks.log)
        m_radio->onLog = m_hooks.log;
    connectLinks();
}

TeamSession::~TeamSession()
{
    // Nothing the link reads reaches the inbox from here on.
    m_takLink->setReader(nullptr);
    // The wake captures the session, so it goes as well, after the reader that triggers it.
    m_serverInbox.setWake(nullptr);
    // The report thread ends before the links it sends on go.
    m_reports.reset();
    // A verdict given less than a second ago is still waiting for m_reviewSaveTimer, which will
    // not fire any more.
    saveReviewsNow();
    // As children, the links are deleted in the QObject destructor, when the session's members are
    // already gone. From here no signal of theirs can reach a handler that uses those members.
    disconnect(m_takLink, nullptr, this, nullptr);
    disconnect(m_nearby, nullptr, this, nullptr);
    disconnect(m_radio, nullptr, this, nullptr);
    // A plain function member, not a signal, so the disconnect above does not cover it.
    m_radio->onEvent = nullptr;
}

// Runs once, from the constructor. It only sets periods and handlers: no timer starts here, since
// updateLinkTimers, joinNearby and scheduleTake do that when there is work.
void TeamSession::connectLinks()
{
    m_selfTimer.setInterval(m_services.reportIntervalMs);
    // The server's and nearby TAK's reports come from the report thread;
    // this timer sends those of the plugin links and the radio and keeps
    // the thread's snapshot fresh.
    connect(&m_selfTimer, &QTimer::timeout, this, [this] { sendSelfOn(false); });
    m_rosterTimer.setInterval(m_services.reportIntervalMs);
    // The own report is a promise to the team: a coarse timer may slip.
    m_selfTimer.setTimerType(Qt::PreciseTimer);
    // Single shot, so several verdicts within one second can share one write of the whole table.
    m_reviewSaveTimer.setSingleShot(true);
    m_reviewSaveTimer.setInterval(1000);
    connect(&m_reviewSaveTimer, &QTimer::timeout, this, &TeamSession::saveReviewsNow);
    connect(&m_rosterTimer, &QTimer::timeout, this, &TeamSession::sweepContacts);
    connect(m_takLink, &vesk::links::TakLink::statusChanged, this, &TeamSession::showTakStatus);
    connect(m_takLink, &vesk::links::TakLink::received, this,
            [this](const vesk::links::cot::Event &event) { handleCot(event, false); });
    connect(m_takLink, &vesk::links::TakLink::unplaced, this, [this] { countRefused(vesk::links::cot::Refusal::Position); });
    connect(m_takLink, &vesk::links::TakLink::notUtf8, this, [this] { countRefused(vesk::links::cot::Refusal::Text); });
    connect(m_takLink, &vesk::links::TakLink::raw, this, [this](const QByteArray &bytes) {
        if (pluginFeedWanted())
            emit cotReceived(bytes, QStringLiteral("server"));
    });
    // The link's own thread checks and folds each event; this thread is
    // woken once for whatever waits.
    m_serverInbox.setWake([this] {
        // The wake is called on the link's thread, but a QTimer may only be started on its own
        // thread. The queued call moves scheduleTake to the session's thread.
        QMetaObject::invokeMethod(this, &TeamSession::scheduleTake, Qt::QueuedConnection);
    });
    m_takeTimer.setSingleShot(true);
    connect(&m_takeTimer, &QTimer::timeout, this, &TeamSession::takeServerEvents);
    // Runs on the link's thread and therefore captures only the inbox, not the session; everything
    // else here belongs to the GUI thread.
    m_takLink->setReader([inbox = &m_serverInbox](const QByteArray &bytes, std::optional<vesk::links::cot::Event> event,
                                                  bool offEarth) { inbox->put(bytes, std::move(event), offEarth); });
    m_inboxDropLogTimer.setSingleShot(true);
    connect(&m_inboxDropLogTimer, &QTimer::timeout, this, &TeamSession::logInboxDrops);
    // The team hears the user as soon as the link opens, instead of after up to one report
    // interval (4 s by default).
    connect(m_takLink, &vesk::links::TakLink::opened, this, [this] {
        m_links.serverOpened(now());
        sendSelf();
        updateLinkTimers();
    });
    connect(m_takLink, &vesk::links::TakLink::firstAttemptFailed, this, [this](const QString &reason) {
        const QString text = m_links.serverFailed(m_hooks.plainText ? m_hooks.plainText(reason) : reason);
        emit serverLineChanged(text);
        if (m_hooks.setStatus)
            m_hooks.setStatus(text);
    });
    connect(m_nearby, &vesk::links::TakMesh::received, this, &TeamSession::handleNearbyBytes);
    connect(m_nearby, &vesk::links::TakMesh::stateChanged, this, &TeamSession::showNearbyStatus);
    m_drainTimer.setInterval(kDrainTickMs);
    connect(&m_drainTimer, &QTimer::timeout, this, &TeamSession::drainNearbyQueue);
    m_announceTimer.setSingleShot(true);
    connect(&m_announceTimer, &QTimer::timeout, this, [this] { offerItemsNearby(false); });
    m_nearbyItemsTimer.setInterval(scaled(kNearbyItemsMs));
    connect(&m_nearbyItemsTimer, &QTimer::timeout, this, &TeamSession::onNearbyItemsTick);
    m_radio->onEvent = [this](const vesk::links::meshtastic::Event &event) { handleMeshEvent(event); };
    connect(m_radio, &vesk::links::MeshRadio::stateChanged, this, &TeamSession::onRadioStateChanged);
}

// Keeps the periodic announcement silent until someone nearby could use it. A contact counts when
// it was heard locally and gave an endpoint or a platform; one is enough, because the offer goes
// to the whole group.
void TeamSession::onNearbyItemsTick()
{
    if (!m_nearby->isOn())
        return;
    for (const auto &[uid, contact] : m_model.contacts()) {
        if (contact.heardLocally && (!contact.endpoint.isEmpty() || !contact.platform.isEmpty())) {
            offerItemsNearby(false);
            return;
        }
    }
}

void TeamSession::onRadioStateChanged()
{
    refreshRadioStatus();
    updateLinkTimers();
    refreshTrayStatus();
    if (radioReady()) {
        // A radio network joined anew hears the user at once.
        m_links.resetRadioReports();
        // Must follow the reset: the radio's own spacing (15 s, 25 m, 120 s) could otherwise hold
        // this report back when one went out shortly before.
        sendSelf();
    }
}

// Only starts the attempt, and the result says no more than that. The outcome arrives later
// through showTakStatus or the firstAttemptFailed handler.
bool TeamSession::connectTakServer(const QString &address, const QString &token, const QSslConfiguration &tls)
{
    m_links.serverConnecting();
    emit serverLineChanged(m_links.serverLine());
    m_takLink->start(QUrl(address, QUrl::TolerantMode), token, tls);
    // What the connection before read is not applied now.
    m_serverInbox.clear();
    if (!m_rosterTimer.isActive())
        m_rosterTimer.start();
    if (m_hooks.log)
        m_hooks.log(tr("TAK: connecting to %1").arg(address));
    return true;
}

void TeamSession::disconnectTakServer()
{
    m_takLink->stop();
    // Cleared after the stop and before the contacts are forgotten; events still waiting would
    // otherwise bring back contacts dropped below.
    m_serverInbox.clear();
    updateLinkTimers();
    forgetLinkContacts(false);
    refreshContacts();
    m_links.serverStopped();
    emit serverLineChanged(m_links.serverLine());
}

void TeamSession::serverNeedsAddress()
{
    m_links.serverNeedsAddress();
    emit serverLineChanged(m_links.serverLine());
}

// Writes the server line for Connected and Reconnecting only. For other states the line comes from
// connectTakServer, disconnectTakServer, serverNeedsAddress or the failed first attempt, and is
// left as they set it.
void TeamSession::showTakStatus(vesk::links::TakLink::Status status)
{
    emit takStatusChanged(status);
    // Losing the server does not block the chat while nearby TAK is on.
    emit sendableChanged(status == vesk::links::TakLink::Connected || m_nearby->isOn());
    updateLinkTimers();
    if (status == vesk::links::TakLink::Connected) {
        const QString text = m_links.serverConnected(m_serverEntry, !m_takLink->token().isEmpty(), m_takLink->url().toString());
        emit serverLineChanged(m_links.serverLine());
        if (m_hooks.log)
            m_hooks.log(tr("TAK: %1").arg(text));
    } else if (status == vesk::links::TakLink::Reconnecting) {
        m_links.serverReconnecting();
        emit serverLineChanged(m_links.serverLine());
    }
    refreshTrayStatus();
}

// Can be called repeatedly with the same choice: the link is started or stopped only when its
// state differs, while the status line and the timers are refreshed each time.
void TeamSession::joinNearby(bool wanted)
{
    m_nearbyWanted = wanted;
    if (wanted) {
        if (!m_nearby->isOn()) {
            m_nearby->start();
            sendSelf();
            // Forced, so the limit of one offer per 20 s does not swallow the first announcement
            // after joining.
            QTimer::singleShot(scaled(3000), this, [this] { offerItemsNearby(true); });
            m_nearbyItemsTimer.start();
        }
    } else if (m_nearby->isOn()) {
        m_nearby->stop();
        m_nearbyItemsTimer.stop();
        m_announceTimer.stop();
        m_drainTimer.stop();
        m_items.clearAnnouncements();
        forgetLinkContacts(true);
        m_chat.clearPartners();
        m_items.forgetServed();
        refreshContacts();
    }
    showNearbyStatus();
    updateLinkTimers();
}

bool TeamSession::nearbyQuiet() const { return m_links.nearbyQuiet(m_nearby->state(), now()); }

// The line depends on the time as well as the state, so it is sent out on each call, but logged
// only when the state changed.
void TeamSession::showNearbyStatus()
{
    const bool changed = m_links.nearbyState(m_nearby->state(), now());
    const QString text = m_links.nearbyLine(m_nearbyWanted, m_nearby->localAddress(), m_nearby->tcpPort(), now());
    emit nearbyLineChanged(text);
    refreshTrayStatus();
    emit sendableChanged(takServerConnected() || m_nearby->isOn());
    if (changed && m_hooks.log)
        m_hooks.log(tr("TAK nearby: %1").arg(text));
}

void TeamSession::updateLinkTimers()
{
    // The server link counts as soon as it is not Off, so reports keep running while it
    // reconnects. anyTeamLinkOn is stricter and wants it connected.
    const bool active =
        m_takLink->status() != vesk::links::TakLink::Off || m_nearby->isOn() || radioReady() || m_links.anyPluginLink();
    m_reports->setRunning(active);
    refreshReportSnapshot();
    if (active) {
        // Starting a running QTimer restarts its period; without this check, frequent status
        // changes could keep pushing the report back.
        if (!m_selfTimer.isActive())
            m_selfTimer.start();
    } else {
        m_selfTimer.stop();
        // With every link off, the remaining contacts still have to go stale, so the sweep stops
        // only once the list is empty.
        if (m_model.contacts().empty()) {
            m_rosterTimer.stop();
            return;
        }
    }
    if (!m_rosterTimer.isActive())
        m_rosterTimer.start();
}

void TeamSession::saveReviewsNow()
{
    m_reviewSaveTimer.stop();
    // Reads and clears the flag in one step, so a second call writes nothing: after stopLinks has
    // saved, the destructor does not save again unless a verdict came in between.
    if (!std::exchange(m_reviewsUnsaved, false))
        return;
    saveReviews(m_reviews);
}

// Timers and connections go before the links are stopped. Otherwise the status change caused by a
// stop could run showTakStatus, and updateLinkTimers might start timers again.
void TeamSession::stopLinks()
{
    m_reports->setRunning(false);
    m_selfTimer.stop();
    m_rosterTimer.stop();
    m_drainTimer.stop();
    m_announceTimer.stop();
    m_nearbyItemsTimer.stop();
    disconnect(m_takLink, nullptr, this, nullptr);
    disconnect(m_nearby, nullptr, this, nullptr);
    disconnect(m_radio, nullptr, this, nullptr);
    m_radio->onEvent = nullptr;
    m_takLink->stop();
    m_serverInbox.clear();
    m_nearby->stop();
    m_radio->close();
    saveReviewsNow();
}

// Spaces the takes kTakeGapMs (100 ms) apart. If the last began 30 ms ago, the timer gets 70 ms;
// after 250 ms, or before any take, it gets 0. A take already pending will also collect what has
// just arrived, so it is not moved.
void TeamSession::scheduleTake()
{
    if (m_takeTimer.isActive())
        return;
    const qint64 since = m_sinceTake.isValid() ? m_sinceTake.elapsed() : qint64(kTakeGapMs);
    m_takeTimer.start(int(std::max<qint64>(0, kTakeGapMs - since)));
}

void TeamSession::takeServerEvents()
{
    // The gap is measured from the start of a take, not its end.
    m_sinceTake.start();
    QElapsedTimer spent;
    spent.start();
    bool more = false;
    // The time is checked only after a slice, so each turn makes progress but may overrun kTakeMs
    // by one slice. With 1200 items waiting, a fast turn takes 512, 512 and 176; if the first
    // slice needs 10 ms, the other 688 wait for the next turn.
    do {
        FoldedInbox::Taken taken = m_serverInbox.take(kTakeItems);
        m_model.addRefusals(taken.refusals);
        m_serverEventsSettled += taken.settled;
        for (const QByteArray &bytes : taken.feed)
            emit cotReceived(bytes, QStringLiteral("server"));
        for (FoldedInbox::Item &item : taken.items) {
            // A ready contact record is moved into the model directly; other events take the full
            // path through handleCot.
            if (item.contact)
                applyContact(std::move(*item.contact), false);
            else if (item.event)
                handleCot(*item.event, false);
            m_serverEventsSettled += item.events;
        }
        more = taken.more;
    } while (more && spent.elapsed() < kTakeMs);
    // The rest in the next turn, after the window has painted.
    if (more)
        m_takeTimer.start(0);
    logInboxDrops();
    emit changed();
}

void TeamSession::logInboxDrops()
{
    const FoldedInbox::Drops drops = m_serverInbox.takeDrops();
    m_inboxDrops.items += drops.items;
    m_inboxDrops.olderPositions += drops.olderPositions;
    m_inboxDrops.feed += drops.feed;
    // olderPositions needs no test of its own, being a part of items.
    if (m_inboxDrops.items == 0 && m_inboxDrops.feed == 0)
        return;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 gapMs = TeamModel::kDropLogGapMs;
    // Zero means nothing was logged yet, so the first drops are written at once.
    if (m_inboxDropsLoggedMs != 0 && nowMs - m_inboxDropsLoggedMs < gapMs) {
        // Written when the gap has passed, even if nothing more arrives.
        if (!m_inboxDropLogTimer.isActive())
            m_inboxDropLogTimer.start(int(m_inboxDropsLoggedMs + gapMs - nowMs));
        return;
    }
    m_inboxDropsLoggedMs = nowMs;
    // Takes the totals and empties them together, so a drop is reported in one message only.
    const FoldedInbox::Drops logged = std::exchange(m_inboxDrops, FoldedInbox::Drops{});
    QStringList lines;
    if (logged.items > 0)
        lines << QStringLiteral("TAK: receive queue full (%1 messages): %2 dropped (%3 of them older positions of a uid "
                                "whose newest was kept)")
                     .arg(FoldedInbox::kMaxWaiting)
                     .arg(logged.items)
                     .arg(logged.olderPositions);
    if (logged.feed > 0)
        lines << QStringLiteral("TAK: plugin feed full (%1 messages): %2 dropped").arg(FoldedInbox::kMaxFeed).arg(logged.feed);
    for (const QString &line : lines) {
        qWarning("%s", qPrintable(line));
        if (m_hooks.log)
            m_hooks.log(line);
    }
}

bool TeamSession::takServerConnected() const { return m_takLink->status() == vesk::links::TakLink::Connected; }

bool TeamSession::anyTeamLinkOn() const
{
    return takServerConnected() || m_nearby->isOn() || radioReady() || m_links.anyPluginLink();
}

// Rounds to the nearest millisecond and never goes below 0: 3000 ms at a scale of 0.01 becomes 30.
int TeamSession::scaled(int ms) const { return std::max(0, int(std::lround(ms * m_services.itemTimerScale))); }

bool TeamSession::onlyTheRadioIsJoined() const
{
    return radioReady() && !takServerConnected() && !m_nearby->isOn() && !m_links.anyPluginLink();
}

bool TeamSession::radioReady() const { return m_radio->state() == vesk::links::MeshRadio::Ready; }

qint64 TeamSession::now() const { return m_services.clock ? m_services.clock() : QDateTime::currentMSecsSinceEpoch(); }

} // namespace vesk::app::team
