#pragma once

// An HTTPS server on 127.0.0.1 inside the test's own event loop, with the
// loopback certificate of the test authority: one answer per connection,
// made by the handler, and a record of the paths asked for.

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <functional>
#include <memory>

#include "tests/support/TlsFixtures.h"

namespace vesk::test {

struct TlsAnswer {
    int status = 200;
    QByteArray body;
    bool omitContentLength = false; // the body ends when the connection closes
    qint64 stallAfter = -1;         // >= 0: send that much of the body, then nothing
};

class TlsHttpServer : public QTcpServer {
public:
    using Handler = std::function<TlsAnswer(const QByteArray &path)>;

    explicit TlsHttpServer(Handler handler) : m_handler(std::move(handler)) { listen(QHostAddress::LocalHost, 0); }

    QString url(const QString &path) const { return QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path); }
    QList<QByteArray> paths;

    // The client side trusts the test authority from here on.
    static void trustTestAuthority()
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificate(TlsFixtures::get().ca);
        QSslConfiguration::setDefaultConfiguration(config);
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        const TlsFixtures &tls = TlsFixtures::get();
        socket->setSslConfiguration(TlsFixtures::serverConfig(tls.leaf, {tls.ca}));
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0 || buffer->isEmpty())
                return;
            const QList<QByteArray> words = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            buffer->append("done"); // ignore anything more on this connection
            const QByteArray path = words.size() > 1 ? words[1] : QByteArray();
            paths.append(path);
            answer(socket, m_handler(path));
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    void answer(QSslSocket *socket, const TlsAnswer &a)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nConnection: close\r\n";
        if (!a.omitContentLength && a.status != 204)
            head += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
        head += "\r\n";
        socket->write(head);
        if (a.stallAfter >= 0) {
            socket->write(a.body.left(a.stallAfter));
            return;
        }
        if (a.status != 204)
            socket->write(a.body);
        socket->disconnectFromHost();
    }

    Handler m_handler;
};

} // namespace vesk::test
