#pragma once

// A team pane on fake links, a clock the test moves and a record of every
// hook the pane calls. "team/localMesh" is preset off before each pane is
// made, so no pane joins a network on its own.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QList>
#include <QSettings>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>
#include <vector>

#include "app/team/ui/TeamPane.h"
#include "tests/app/team/QuietTeamSettings.h"
#include "tests/app/team/TeamFakes.h"

namespace vesk::app::test {

class TeamPaneFixture : public QuietTeamSettings {
protected:
    void TearDown() override
    {
        pane.reset();
        QuietTeamSettings::TearDown();
    }

    // The hooks every test watches; a test may change any before makePane.
    void watchHooks()
    {
        hooks.log = [this](const QString &line) { logLines << line; };
        hooks.setStatus = [this](const QString &text) { statusLines << text; };
        hooks.notify = [this](const QString &title, const QString &text) { notices << title + " | " + text; };
        hooks.notifyAt = [this](const QString &title, const QString &text, double lat, double lon) {
            notices << QStringLiteral("%1 | %2 @ %3,%4").arg(title, text).arg(lat).arg(lon);
        };
        hooks.setTrayStatus = [this](const QString &text) { tray = text; };
        hooks.rosterChanged = [this] { ++rosterChanges; };
        hooks.showContacts = [this](const std::vector<vesk::gis::document::LivePoint> &points) {
            contactMarks = points;
            ++contactShows;
        };
        hooks.showObjects = [this](const std::vector<vesk::gis::document::LivePoint> &points) { objectMarks = points; };
        hooks.showLines = [this](const std::vector<vesk::gis::document::LiveLine> &lines) {
            objectLines = lines;
            ++lineShows;
        };
        hooks.chatArrived = [this](const QString &from, const QString &text) { chats << from + ": " + text; };
        hooks.syncPeerNames = [this] { return peers; };
    }

    // `peer` listening on 127.0.0.1 as the user's own TAK server (for a pane
    // made after, with realServerLink): what connects collects in
    // `sockets`, which the caller deletes.
    static bool listenAsOwnServer(QWebSocketServer &peer, QList<QWebSocket *> &sockets)
    {
        if (!peer.listen(QHostAddress::LocalHost, 0))
            return false;
        QObject::connect(&peer, &QWebSocketServer::newConnection, [&peer, &sockets] {
            while (QWebSocket *s = peer.nextPendingConnection())
                sockets << s;
        });
        QSettings().setValue("team/server", "own");
        QSettings().setValue("team/ownUrl", QStringLiteral("ws://127.0.0.1:%1").arg(peer.serverPort()));
        return true;
    }

    void makePane()
    {
        vesk::app::team::TeamServices services;
        if (!realServerLink)
            services.makeTakLink = [this](QObject *parent) { return server = new FakeTakLink(parent); };
        services.makeNearby = [this](QObject *parent) { return nearby = new FakeNearby(parent); };
        services.makeRadio = [this](QObject *parent) { return radio = new FakeRadio(parent); };
        services.clock = [this] { return nowMs; };
        services.reportIntervalMs = reportIntervalMs;
        services.viewRefreshMs = viewRefreshMs;
        pane = std::make_unique<vesk::app::team::TeamPane>(hooks, nullptr, services);
    }

    qint64 nowMs = 1'700'000'000'000;
    int reportIntervalMs = 4000;
    // 0: the views follow every change at once, as most tests look at them
    // right after an event.
    int viewRefreshMs = 0;
    // The real TAK server link instead of the fake (`server` stays null).
    bool realServerLink = false;
    vesk::app::team::TeamHooks hooks;
    std::unique_ptr<vesk::app::team::TeamPane> pane;
    FakeTakLink *server = nullptr;
    FakeNearby *nearby = nullptr;
    FakeRadio *radio = nullptr;
    QStringList logLines, statusLines, notices, chats;
    QString tray;
    int rosterChanges = 0;
    int contactShows = 0;
    int lineShows = 0;
    std::vector<vesk::gis::document::LivePoint> contactMarks, objectMarks;
    std::vector<vesk::gis::document::LiveLine> objectLines;
    std::vector<QString> peers;
};

} // namespace vesk::app::test
