#pragma once

// Stand-ins for the team pane's three links: nothing touches a network or a
// serial port; what the pane sends is kept for the test to read, and the
// test moves each link through its states by hand.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "links/MeshRadio.h"
#include "links/TakLink.h"
#include "links/cot/CotWriter.h"
#include "links/TakMesh.h"
#include "links/meshtastic/TakOverMesh.h"

namespace vesk::app::test {

// Another user's route of two points as the TAK server relays it, at `now`.
inline std::string routeEvent(const std::string &uid, qint64 now)
{
    vesk::links::cot::Drawing d;
    d.id = uid;
    d.kind = vesk::links::cot::DrawingKind::Line;
    d.points = {{46.0, 7.0}, {46.1, 7.1}};
    d.name = "Route";
    return vesk::links::cot::writeMapItem(d, "ANDROID-99", "Other", now);
}

class FakeTakLink : public vesk::links::TakLink {
public:
    using vesk::links::TakLink::TakLink;
    void start(const QUrl &url, const QString &token, const QSslConfiguration &) override
    {
        started << url.toString();
        address = url;
        key = token;
        setTo(Connecting);
    }
    void stop() override
    {
        key.clear();
        setTo(Off);
    }
    QUrl url() const override { return address; }
    QString token() const override { return key; }
    void setToken(const QString &token) override
    {
        key = token;
        tokensHanded << token;
    }
    bool send(const QString &text) override
    {
        if (!up || refuse)
            return false;
        // The report thread's sends are kept in order on the test's thread.
        if (QThread::currentThread() != thread()) {
            QMetaObject::invokeMethod(
                this, [this, text] { sent << text; }, Qt::QueuedConnection);
            return true;
        }
        sent << text;
        return true;
    }
    Status status() const override { return current; }
    // Moves to `status`, announcing it as the real link does.
    void setTo(Status status)
    {
        if (status == current)
            return;
        current = status;
        up = status == Connected;
        emit statusChanged(status);
        if (status == Connected)
            emit opened();
    }

    Status current = Off;
    // Connected, for sends from the report thread.
    std::atomic<bool> up{false};
    QStringList started;
    QStringList sent;
    QUrl address;
    QString key;
    QStringList tokensHanded;
    std::atomic<bool> refuse{false}; // sends fail although connected
};

class FakeNearby : public vesk::links::TakMesh {
public:
    using vesk::links::TakMesh::TakMesh;
    void start() override
    {
        if (on)
            return;
        on = true;
        ++starts;
        current = Joined;
        emit stateChanged();
    }
    void stop() override
    {
        if (!on)
            return;
        on = false;
        current = Off;
        emit stateChanged();
    }
    bool sendSa(const QByteArray &event) override
    {
        if (!on)
            return false;
        sa.push_back(event);
        return true;
    }
    bool sendSaFromAnyThread(const QByteArray &event) override
    {
        if (!on)
            return false;
        QMetaObject::invokeMethod(
            this, [this, event] { sendSa(event); }, Qt::QueuedConnection);
        return true;
    }
    bool sendChat(const QByteArray &event) override
    {
        if (!on)
            return false;
        chat.push_back(event);
        return true;
    }
    bool sendDirect(const QString &endpoint, const QByteArray &event) override
    {
        if (!on)
            return false;
        direct.emplace_back(endpoint, event);
        return true;
    }
    bool isOn() const override { return on; }
    State state() const override { return current; }
    quint16 tcpPort() const override { return port; }
    QString localAddress() const override { return on ? QStringLiteral("10.0.0.5") : QString(); }
    QString contactEndpoint() const override { return QStringLiteral("10.0.0.5:%1:tcp").arg(port); }

    std::atomic<bool> on{false};
    int starts = 0;
    State current = Off;
    quint16 port = 4242;
    std::vector<QByteArray> sa;
    std::vector<QByteArray> chat;
    std::vector<std::pair<QString, QByteArray>> direct;
};

class FakeRadio : public vesk::links::MeshRadio {
public:
    using vesk::links::MeshRadio::MeshRadio;
    void openSerial(const QString &text) override
    {
        opened << text;
        target = text.section(QLatin1Char(' '), 0, 0);
        error.clear();
        setTo(Opening);
    }
    void openTcp(const QString &host, quint16 port) override
    {
        opened << QStringLiteral("%1:%2").arg(host).arg(port);
        target = opened.back();
        error.clear();
        setTo(Opening);
    }
    void close() override
    {
        ++closes;
        setTo(Closed);
    }
    // As the real link: only when ready, and 1 to 220 bytes.
    bool sendPacket(quint32 port, const std::vector<uint8_t> &payload) override
    {
        if (current != Ready || payload.empty() || payload.size() > 220 || refuse)
            return false;
        packets.emplace_back(port, payload);
        return true;
    }
    QString nodeName(quint32 num) const override
    {
        const auto found = names.find(num);
        return found != names.end() ? found->second : QString::fromStdString(vesk::links::meshtastic::nodeIdText(num));
    }
    State state() const override { return current; }
    QString label() const override { return target; }
    QString lastError() const override { return error; }
    quint32 myNodeNum() const override { return ownNode; }
    int nodeCount() const override { return int(names.size()); }
    // Moves to `state`, announcing it as the real link does (which clears
    // the last error on every state but closed).
    void setTo(State state)
    {
        if (state == current)
            return;
        current = state;
        if (state != Closed)
            error.clear();
        emit stateChanged();
    }
    // Hands one decoded event to the pane, as the link does after reading.
    void hear(const vesk::links::meshtastic::Event &event)
    {
        if (onEvent)
            onEvent(event);
    }

    QStringList opened;
    int closes = 0;
    State current = Closed;
    QString target;
    QString error;
    quint32 ownNode = 0;
    std::map<quint32, QString> names;
    bool refuse = false; // sends fail although ready
    std::vector<std::pair<quint32, std::vector<uint8_t>>> packets;
};

} // namespace vesk::app::test
