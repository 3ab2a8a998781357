#pragma once

// A QNetworkReply for http and https driven by libcurl in the thread of its
// manager (base/net/NetworkAccess.h). libcurl's callbacks only collect what
// arrives; every signal is emitted after libcurl has returned, so a
// receiver may abort, read or start other requests freely.

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include <functional>
#include <memory>

using CURL = void;
struct curl_slist;

namespace vesk::base::net {

class CurlDriver;
class NetworkAccess;

class CurlReply : public QNetworkReply {
    Q_OBJECT
public:
    CurlReply(NetworkAccess *manager, CurlDriver *driver, QNetworkAccessManager::Operation op, const QNetworkRequest &request,
              QIODevice *outgoingData, const QByteArray &customVerb);
    ~CurlReply() override;

    // Holds the body to `maxBytes` (announced or received, whatever the
    // status): past it the transfer stops and `over` runs once the reply
    // is out of libcurl.
    void setBodyLimit(qint64 maxBytes, std::function<void()> over);

    void abort() override;
    void close() override;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    void setReadBufferSize(qint64 size) override;
    void ignoreSslErrors() override;

    // The certificates the server sent in the last handshake, its own first.
    QList<QSslCertificate> peerChain() const { return m_peerChain; }

    // Called by the driver.
    CURL *handle() const { return m_handle; }
    // Counts the transfers begun, so that the end of one is not taken for
    // the end of the next.
    quint64 transferSerial() const { return m_transferSerial; }
    void transferDone(int code);
    void pump();
    void detachDriver();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }
    void sslConfigurationImplementation(QSslConfiguration &configuration) const override;
    void setSslConfigurationImplementation(const QSslConfiguration &configuration) override;
    void ignoreSslErrorsImplementation(const QList<QSslError> &errors) override;

private:
    static size_t onHeader(char *data, size_t size, size_t count, void *user);
    static size_t onBody(char *data, size_t size, size_t count, void *user);
    static size_t onUpload(char *data, size_t size, size_t count, void *user);
    static int onProgress(void *user, qint64 dlTotal, qint64 dlNow, qint64 ulTotal, qint64 ulNow);
    static int onTlsContext(void *curl, void *sslContext, void *user);
    static int onPeerChain(void *storeContext, void *user);

    void startTransfer();
    void stopTransfer();
    void headersComplete();
    void exposeHeaders();
    void saveCookies();
    void finishTransfer();
    void followRedirect();
    void failWith(NetworkError code, const QString &text);
    void finishReply();
    void checkTls();
    void sendTlsErrors(const QList<QSslError> &errors);
    void resumeIfRoom();
    QString tlsFailureText() const;

    QPointer<NetworkAccess> m_manager;
    QPointer<CurlDriver> m_driver;
    CURL *m_handle = nullptr;
    curl_slist *m_headerList = nullptr;
    QByteArray m_verb; // what is sent: GET, POST, PUT, a custom verb
    QNetworkRequest m_current;
    QIODevice *m_upload = nullptr;
    qint64 m_uploadStart = 0;
    qint64 m_uploadSize = -1;
    bool m_sendsBody = false;
    int m_redirectsLeft = 0;
    QNetworkRequest::RedirectPolicy m_policy = QNetworkRequest::NoLessSafeRedirectPolicy;
    QByteArray m_caBlob;
    QSslConfiguration m_tls;
    bool m_tlsSeen = false;
    QByteArray m_pinnedKey; // "sha256//…" after the receivers ignored the errors
    bool m_ignoreAllTls = false;
    QList<QSslError> m_ignoredTls;
    QList<QSslError> m_tlsErrors; // what the sslErrors receivers were shown
    // What the handshake met: the chain the peer sent and the faults found
    // in it (chain and host name), recorded while libcurl verifies.
    QList<QSslCertificate> m_peerChain;
    QList<QSslError> m_tlsFaults;

    // Collected by the callbacks.
    int m_status = 0;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    qint64 m_headerBytes = 0;
    bool m_headersDone = false;
    bool m_headersExposed = false;
    bool m_cookiesSaved = false;
    bool m_stopForRedirect = false;
    QUrl m_redirectTarget;
    NetworkError m_redirectError = NoError;
    QByteArray m_buffer;
    qint64 m_received = 0;
    qint64 m_announced = -1;
    qint64 m_limit = -1;
    std::function<void()> m_over;
    bool m_overLimit = false;
    bool m_headerFlood = false;
    bool m_paused = false;
    qint64 m_readBuffer = 0;
    qint64 m_uploaded = 0;
    qint64 m_uploadTotal = 0;

    // Seen by pump().
    qint64 m_reportedReceived = -1;
    qint64 m_reportedUploaded = -1;
    bool m_done = false;
    int m_doneCode = 0;
    bool m_waitingForRedirectAllowed = false;
    bool m_finished = false;
    bool m_inPump = false;
    quint64 m_transferSerial = 0;
    QTimer m_idle; // the request's transfer time-out
    char m_errorText[256] = {};
};

} // namespace vesk::base::net
