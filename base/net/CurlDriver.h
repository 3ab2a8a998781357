#pragma once

// One libcurl multi handle driven by the Qt event loop of the thread it
// lives in: socket notifiers for the sockets libcurl watches, a timer for
// its time-outs. After every turn of libcurl the replies it carries are
// pumped (their signals emitted) outside libcurl's callbacks.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QSocketNotifier;

namespace vesk::base::net {

class CurlReply;

class CurlDriver : public QObject {
    Q_OBJECT
public:
    explicit CurlDriver(QObject *parent = nullptr);
    ~CurlDriver() override;

    void add(CurlReply *reply);
    void remove(CurlReply *reply);
    // Runs libcurl's time-outs soon (after a paused transfer resumed).
    void kick();

private:
    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };
    static int onSocket(void *easy, int socket, int what, void *user, void *socketUser);
    static int onTimer(void *multi, long timeoutMs, void *user);
    void watch(int socket, int what);
    void act(int socket, int flags);
    void turn(int socket, int flags);
    void pumpAll();
    void soon();

    void *m_multi = nullptr;
    QTimer m_timer;
    QHash<int, Watch> m_watches;
    QList<QPointer<CurlReply>> m_replies;
    // Transfers libcurl finished, not yet told to their replies.
    struct Done {
        QPointer<CurlReply> reply;
        quint64 serial = 0;
        int code = 0;
    };
    QList<Done> m_done;
    bool m_acting = false;
    bool m_soon = false;
};

} // namespace vesk::base::net
