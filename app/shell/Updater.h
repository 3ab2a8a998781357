#pragma once

// Looks once per run for a newer release on the update service. When the
// program can update itself (an AppImage, or a per-user setup), it downloads
// the package, verifies it against the release's SHA-256 list and installs it;
// otherwise it only says where to download the release. Every user-facing
// sentence goes through onMessage. Failures end the attempt silently.

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QCryptographicHash;
class QFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace vesk::app::shell {

enum class InstallKind : qint32 { Other = 0, UserSetup = 1, AppImage = 2 };

class Updater : public QObject {
public:
    Updater(QString currentVersion, std::function<void(const QString &)> onMessage, QObject *parent = nullptr);
    ~Updater() override;

    // Begins the run's attempt delayMs from now; idle when VESK_NO_UPDATE is set.
    void start(int delayMs);
    // The same with the install kind given instead of found.
    void start(int delayMs, InstallKind kind);
    // At quit: starts a pending setup with "/S".
    void installPending();

    // Only https addresses are followed; this explicit setting (for tests)
    // also lets http addresses on the loopback interface through.
    void setAllowLoopbackHttp(bool allow) { m_allowLoopbackHttp = allow; }

    InstallKind installKind() const { return m_installKind; }
    QString pendingSetup() const { return m_pendingSetup; }

private:
    void checkNow();
    void fetchChecksums(const QString &version, const QString &package);
    void download(const QString &version, const QString &package, const QString &expectedHash);
    void stage(const QString &version, const QString &path);

    bool followable(const QString &address) const; // logs a refusal
    QNetworkReply *get(const QString &address, int timeoutMs, qint64 maxBytes);
    void appendChunk(const QByteArray &bytes);
    void finishDownload(QNetworkReply *reply, const QString &version, const QString &finalPath, const QString &expectedHash);
    void report(const QString &message) const;

    QString m_currentVersion;
    std::function<void(const QString &)> m_onMessage;
    QNetworkAccessManager *m_network;
    InstallKind m_installKind = InstallKind::Other;
    QString m_pendingSetup;
    std::unique_ptr<QFile> m_downloadFile;
    std::unique_ptr<QCryptographicHash> m_downloadHash;
    bool m_writeFailed = false;
    bool m_allowLoopbackHttp = false;
    bool m_closing = false;
};

bool isNewerVersion(const QString &candidate, const QString &current);
InstallKind installKindFor(const QString &appDir, const QString &localAppData, const QString &appImagePath);
QString packageName(InstallKind kind, const QString &version);
// The lower-case hash of fileName in a sha256sum list; empty when it has none.
QString checksumFor(const QByteArray &listBytes, const QString &fileName);
QString updatesDir();
QString versionUrl();
QString updateBase();
QString downloadsPage();
QNetworkRequest makeUpdateRequest(const QString &address, int timeoutMs);
// https, or http on the loopback interface when that is allowed.
bool isFollowableUpdateUrl(const QUrl &url, bool allowLoopbackHttp);

} // namespace vesk::app::shell
