/*
 * Looks for a newer release, fetches and verifies its package, and puts it in place or leaves it
 * ready to install. One check runs as a chain of network callbacks: checkNow() reads the manifest,
 * fetchChecksums() finds the expected SHA-256, download() streams the package to a ".part" file,
 * and finishDownload() compares the hash and renames the file before stage(). A step that fails
 * ends the chain, with no second try. The open file, the running hash and m_writeFailed belong to
 * a single download at a time.
 */
#include "app/shell/Updater.h"

#include "base/AsciiText.h"
#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"

#include "app/shell/AppConstants.h"
#include "app/shell/ShellRequest.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace vesk::app::shell {
namespace {

constexpr int kListTimeoutMs = 20000;
constexpr int kPackageTimeoutMs = 120000;
constexpr qint64 kMaxListBytes = base::fetchCapBytes(base::FetchKind::UpdateList);
const QString kPackageServer = QStringLiteral("https://packages.quorvale.app");

// The range test comes first because the cast to char drops the upper bits: U+0120 would turn into
// 0x20, a space.
bool isAsciiSpace(QChar c) { return c.unicode() < 0x80 && base::isAsciiSpace(char(c.unicode())); }

bool isHexDigit(QChar c) { return c.unicode() < 0x80 && base::hexValue(char(c.unicode())) >= 0; }

bool allDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
    }
    return true;
}

// Compares two runs of decimal digits by value, whatever their length.
int compareDigits(QString a, QString b)
{
    // Without leading zeros the longer run is the larger number, and equal lengths compare as
    // text: "010" against "9" becomes "10" against "9" and gives 1. The last digit stays, so "000"
    // becomes "0". Nothing is converted to an integer, so long runs cannot overflow.
    auto strip = [](QString &s) {
        qsizetype i = 0;
        while (i + 1 < s.size() && s.at(i) == QLatin1Char('0'))
            ++i;
        s = s.mid(i);
    };
    strip(a);
    strip(b);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// One line of a sha256sum list: 64 hex digits, white space, an optional "*"
// and a file name without white space. Returns false when the line is not one.
bool parseChecksumLine(const QString &line, QString &hash, QString &name)
{
    // 64 digits, one space and one character of name make 66, so the fixed positions read below
    // exist.
    if (line.size() < 66)
        return false;
    for (qsizetype i = 0; i < 64; ++i) {
        if (!isHexDigit(line.at(i)))
            return false;
    }
    qsizetype pos = 64;
    if (!isAsciiSpace(line.at(pos)))
        return false;
    while (pos < line.size() && isAsciiSpace(line.at(pos)))
        ++pos;
    QString rest = line.mid(pos);
    if (rest.isEmpty())
        return false;
    for (QChar c : rest) {
        if (isAsciiSpace(c))
            return false;
    }
    // The "*" marks binary mode in sha256sum lists and is not part of the name; a lone "*" is kept
    // as the name.
    if (rest.startsWith(QLatin1Char('*')) && rest.size() > 1)
        rest.remove(0, 1);
    hash = line.left(64);
    name = rest;
    return true;
}

// The body of a manifest or checksum list; none when the request failed or
// the body is larger than allowed (a failed request either way).
std::optional<QByteArray> listBody(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        const QString reason = vesk::base::net::capFailure(reply);
        qWarning("the update list %s could not be read: %s", qUtf8Printable(reply->url().toDisplayString()),
                 qUtf8Printable(reason.isEmpty() ? reply->errorString() : reason));
        return std::nullopt;
    }
    // Reading one byte more than allowed shows an oversized body without taking all of it.
    QByteArray body = reply->read(kMaxListBytes + 1);
    if (body.size() > kMaxListBytes)
        return std::nullopt;
    return body;
}

// True while the reply is a 200 answer, the only one that is the package.
bool isPackageAnswer(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

// Why a package download ended without the package.
QString packageFailure(const QNetworkReply *reply)
{
    // The order goes from the most telling reason to the least: a reply that download() aborted
    // for its status reports only a cancelled operation, so the status is looked at before
    // errorString().
    if (const QString cap = vesk::base::net::capFailure(reply); !cap.isEmpty())
        return cap;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && status != 200)
        return QStringLiteral("the server answered HTTP %1").arg(status);
    return reply->errorString();
}

QString sha256OfFile(QFile &file)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // An unreadable file gives an empty string, which matches no expected hash, because
    // fetchChecksums() stops earlier when that one is empty.
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

Updater::Updater(QString currentVersion, std::function<void(const QString &)> onMessage, QObject *parent)
    : QObject(parent), m_currentVersion(std::move(currentVersion)), m_onMessage(std::move(onMessage)),
      m_network(vesk::base::net::makeNetworkAccess(this))
{}

Updater::~Updater()
{
    // Replies aborted while the network object goes must not delete the
    // ".part" file: a quit during a download only closes it.
    m_closing = true;
}

void Updater::start(int delayMs)
{
    if (qEnvironmentVariableIsSet("VESK_NO_UPDATE"))
        return;
    start(delayMs, installKindFor(QCoreApplication::applicationDirPath(), qEnvironmentVariable("LOCALAPPDATA"),
                                  qEnvironmentVariable("APPIMAGE")));
}

void Updater::start(int delayMs, InstallKind kind)
{
    if (qEnvironmentVariableIsSet("VESK_NO_UPDATE"))
        return;
    m_installKind = kind;
    // One check per call; with this object as its context, the timer does nothing once the updater
    // is gone.
    QTimer::singleShot(delayMs, this, [this] { checkNow(); });
}

bool Updater::followable(const QString &address) const
{
    const QUrl url(address, QUrl::TolerantMode);
    if (isFollowableUpdateUrl(url, m_allowLoopbackHttp))
        return true;
    qWarning("the update address %s is not an https address; it is not followed", qUtf8Printable(url.toDisplayString()));
    return false;
}

QNetworkReply *Updater::get(const QString &address, int timeoutMs, qint64 maxBytes)
{
    // A refused address gives null, so callers must test the result or check the address first.
    if (!followable(address))
        return nullptr;
    const QNetworkRequest request = makeUpdateRequest(address, timeoutMs);
    QNetworkReply *reply = m_network->get(request);
    // A list is held whole up to its cap; a package streams to disk.
    vesk::base::net::capReply(reply, maxBytes > 0 ? base::FetchKind::UpdateList : base::FetchKind::UpdatePackage);
    return reply;
}

void Updater::checkNow()
{
    QNetworkReply *reply = get(versionUrl(), kListTimeoutMs, kMaxListBytes);
    if (!reply)
        return;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const std::optional<QByteArray> body = listBody(reply);
        if (m_closing || !body)
            return;
        const QJsonDocument doc = QJsonDocument::fromJson(*body);
        if (!doc.isObject())
            qWarning("the update manifest is not a JSON object");
        // A body that is not an object yields an empty version through the lookups below and takes
        // the same way out as a version that is not newer.
        const QJsonValue member = doc.object().value(QStringLiteral("veskgis"));
        const QString version = member.isString() ? member.toString() : QString();
        if (version.isEmpty() || !isNewerVersion(version, m_currentVersion)) {
            // Packages kept from an earlier update have no further use when nothing newer is
            // offered, so the whole folder goes.
            QDir(updatesDir()).removeRecursively();
            return;
        }
        const QString package = packageName(m_installKind, version);
        if (package.isEmpty()) {
            report(QStringLiteral("VESK Dididovevov ") + version + QStringLiteral(" is available at ") + downloadsPage() +
                   QStringLiteral("."));
            return;
        }
        fetchChecksums(version, package);
    });
}

void Updater::fetchChecksums(const QString &version, const QString &package)
{
    const QString address = updateBase() + QStringLiteral("/SHA256SUMS-veskgis-") + version + QStringLiteral(".txt");
    QNetworkReply *reply = get(address, kListTimeoutMs, kMaxListBytes);
    if (!reply)
        return;
    connect(reply, &QNetworkReply::finished, this, [this, reply, version, package] {
        reply->deleteLater();
        const std::optional<QByteArray> body = listBody(reply);
        if (m_closing || !body)
            return;
        const QString expected = checksumFor(*body, package);
        // Without an expected hash the download could not be checked, so it is not begun.
        if (expected.isEmpty()) {
            qWarning("the checksum list of release %s has no line for %s", qUtf8Printable(version), qUtf8Printable(package));
            return;
        }
        const QString path = QDir(updatesDir()).filePath(package);
        QFile existing(path);
        // A package from an earlier run is hashed again before use. A match skips the download; a
        // mismatch removes the file so that a fresh copy can take its name.
        if (existing.open(QIODevice::ReadOnly)) {
            const QString actual = sha256OfFile(existing);
            existing.close();
            if (actual == expected) {
                stage(version, path);
                return;
            }
            QFile::remove(path);
        }
        download(version, package, expected);
    });
}

void Updater::download(const QString &version, const QString &package, const QString &expectedHash)
{
    QDir().mkpath(updatesDir());
    const QString finalPath = QDir(updatesDir()).filePath(package);
    const QString partPath = finalPath + QStringLiteral(".part");
    const QString address = updateBase() + QLatin1Char('/') + package;
    // Tested before the ".part" file is opened, so a refused address leaves an existing one
    // untouched, and the get() below, which applies the same test, does not return null.
    if (!followable(address))
        return;
    m_downloadFile = std::make_unique<QFile>(partPath);
    if (!m_downloadFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning("the update package cannot be written to %s", qUtf8Printable(partPath));
        m_downloadFile.reset();
        return;
    }
    // The hash grows with each chunk, so the package need not be held whole in memory or read back
    // here.
    m_downloadHash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    m_writeFailed = false;
    QNetworkReply *reply = get(address, kPackageTimeoutMs, 0);
    // Only a 200 answer is the package: an error page is neither written
    // nor read, the transfer stops as soon as its status shows.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        // A redirect is followed (or refused) by the network itself.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Status 0 means no answer yet. With 404 the abort leads to finished, and finishDownload()
        // then removes the empty part file; 302 passes.
        if (status != 0 && status != 200 && (status < 300 || status > 399))
            reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (!m_closing && isPackageAnswer(reply))
            appendChunk(reply->readAll());
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, version, finalPath, expectedHash] {
        if (m_closing)
            return;
        finishDownload(reply, version, finalPath, expectedHash);
    });
}

void Updater::appendChunk(const QByteArray &bytes)
{
    if (!m_downloadFile || !m_downloadHash || bytes.isEmpty())
        return;
    m_downloadHash->addData(bytes);
    // The hash covers the bytes received, not those stored, so a full disk would still give a
    // matching hash; this flag is what shows the loss.
    if (m_downloadFile->write(bytes) != bytes.size())
        m_writeFailed = true;
}

void Updater::finishDownload(QNetworkReply *reply, const QString &version, const QString &finalPath, const QString &expectedHash)
{
    reply->deleteLater();
    if (!m_downloadFile || !m_downloadHash)
        return;
    // Bytes that arrived since the last readyRead are taken now, before the hash is read and the
    // file closed.
    if (isPackageAnswer(reply))
        appendChunk(reply->readAll());
    // QFile buffers writes, so a failure may show only on flush or close.
    if (!m_downloadFile->flush())
        m_writeFailed = true;
    m_downloadFile->close();
    if (m_downloadFile->error() != QFileDevice::NoError)
        m_writeFailed = true;
    const QString partPath = m_downloadFile->fileName();
    const bool received = reply->error() == QNetworkReply::NoError && isPackageAnswer(reply);
    const bool hashMatches = QString::fromLatin1(m_downloadHash->result().toHex()) == expectedHash;
    m_downloadFile.reset();
    m_downloadHash.reset();

    // A package that failed to arrive, to match or to be written whole is never staged.
    if (!received || !hashMatches || m_writeFailed) {
        if (!received)
            qWarning("the update package %s could not be downloaded: %s; nothing was kept",
                     qUtf8Printable(reply->url().toDisplayString()), qUtf8Printable(packageFailure(reply)));
        else if (!hashMatches)
            qWarning("the update package %s does not match its checksum; it was deleted", qUtf8Printable(partPath));
        else if (m_writeFailed)
            qWarning("the update package %s could not be written; it was deleted", qUtf8Printable(partPath));
        QFile::remove(partPath);
        return;
    }
    // QFile::rename() does not replace an existing file, so the old one has to go first. A
    // download gets its final name only after its hash has matched.
    QFile::remove(finalPath);
    if (!QFile::rename(partPath, finalPath)) {
        QFile::remove(partPath);
        return;
    }
    stage(version, finalPath);
}

void Updater::stage(const QString &version, const QString &path)
{
    switch (m_installKind) {
    case InstallKind::UserSetup:
        // Only the path is kept here; installPending() starts the setup later.
        m_pendingSetup = path;
        report(QStringLiteral("VESK Dididovevov ") + version +
               QStringLiteral(" is downloaded and installs when you close the app."));
        break;
    case InstallKind::AppImage: {
        const QString target = qEnvironmentVariable("APPIMAGE");
        if (target.isEmpty())
            return;
        // The copy lies in the target's own folder, hence on the same file system, where rename()
        // replaces the old file in one step: a start at that moment finds the old or the new
        // AppImage, not a half-written one.
        const QString temporary = target + QStringLiteral(".new");
        // QFile::copy() fails when its destination exists, so a leftover is cleared first.
        QFile::remove(temporary);
        if (!QFile::copy(path, temporary)) {
            qWarning("the new AppImage could not be written beside %s", qUtf8Printable(target));
            QFile::remove(temporary);
            return;
        }
        // This is mode 0755; without the execute bits the next start would fail.
        QFile::setPermissions(temporary, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther);
        if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
            QFile::remove(temporary);
            return;
        }
        QFile::remove(path);
        report(QStringLiteral("VESK Dididovevov ") + version +
               QStringLiteral(" is installed and starts the next time you open the app."));
        break;
    }
    case InstallKind::Other: break;
    }
}

void Updater::installPending()
{
    if (m_pendingSetup.isEmpty())
        return;
    // Detached, the setup goes on after this program ends. The path is cleared afterwards, so a
    // second call does nothing.
    if (QFile::exists(m_pendingSetup))
        QProcess::startDetached(m_pendingSetup, {QStringLiteral("/S")});
    m_pendingSetup.clear();
}

void Updater::report(const QString &message) const
{
    if (m_onMessage)
        m_onMessage(message);
}

bool isNewerVersion(const QString &candidate, const QString &current)
{
    const QStringList a = candidate.trimmed().split(QLatin1Char('.'));
    const QStringList b = current.trimmed().split(QLatin1Char('.'));
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Missing parts count as 0 and parts compare as numbers: "1.10" is newer than "1.9" since
        // 10 > 9, while "1.2.0" against "1.2" is equal throughout and gives false.
        const QString pa = i < a.size() ? a.at(i) : QStringLiteral("0");
        const QString pb = i < b.size() ? b.at(i) : QStringLiteral("0");
        if (!allDigits(pa) || !allDigits(pb))
            return false;
        if (const int c = compareDigits(pa, pb))
            return c > 0;
    }
    return false;
}

InstallKind installKindFor(const QString &appDir, const QString &localAppData, const QString &appImagePath)
{
    // A set AppImage path decides alone, without a look at the setup folder. Its folder must be
    // writable too, as stage() creates the ".new" file there and renames it.
    if (!appImagePath.isEmpty()) {
        const QFileInfo file(appImagePath);
        const QFileInfo folder(file.absolutePath());
        return file.exists() && file.isFile() && file.isWritable() && folder.isWritable() ? InstallKind::AppImage
                                                                                          : InstallKind::Other;
    }
    if (!localAppData.isEmpty() && !appDir.isEmpty()) {
        // Makes two spellings comparable: "C:\Users\x\AppData\Local" plus the suffix and
        // "c:/users/x/appdata/local/programs/veskgis/" end up equal, since slashes are unified,
        // the trailing one is dropped and case is ignored.
        auto normalise = [](QString path) {
            path.replace(QLatin1Char('\\'), QLatin1Char('/'));
            return QDir::cleanPath(path);
        };
        if (normalise(localAppData + QStringLiteral("/Programs/VESKGIS")).compare(normalise(appDir), Qt::CaseInsensitive) == 0)
            return InstallKind::UserSetup;
    }
    return InstallKind::Other;
}

QString packageName(InstallKind kind, const QString &version)
{
    switch (kind) {
    case InstallKind::UserSetup: return QStringLiteral("veskgis-%1-win-x64-setup.exe").arg(version);
    case InstallKind::AppImage: return QStringLiteral("veskgis-%1-linux-x86_64.AppImage").arg(version);
    // The empty name is what makes checkNow() report the release instead of downloading it.
    default: return QString();
    }
}

QString checksumFor(const QByteArray &listBytes, const QString &fileName)
{
    const QList<QByteArray> lines = listBytes.split('\n');
    for (const QByteArray &raw : lines) {
        QString hash;
        QString name;
        // Trimming removes the "\r" of a CRLF list. The result is lower case because toHex() gives
        // lower-case digits and the later comparison is exact.
        if (parseChecksumLine(QString::fromUtf8(raw).trimmed(), hash, name) && name == fileName)
            return hash.toLower();
    }
    return QString();
}

QString updatesDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("updates"));
}

QString versionUrl() { return envOr("VESK_UPDATE_VERSION_URL", webSiteUrl + QStringLiteral("/version.json")); }

QString updateBase()
{
    QString base = envOr("VESK_UPDATE_BASE", kPackageServer + QStringLiteral("/downloads"));
    // Callers add their own "/", so an ending of "downloads//" is cut to "downloads" to avoid
    // doubled slashes in the address.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString downloadsPage() { return webSiteUrl + QStringLiteral("/downloads"); }

QNetworkRequest makeUpdateRequest(const QString &address, int timeoutMs) { return makeShellRequest(address, timeoutMs); }

bool isFollowableUpdateUrl(const QUrl &url, bool allowLoopbackHttp)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // Plain http passes only with the flag set, and then only to this computer itself.
    if (scheme != QLatin1String("http") || !allowLoopbackHttp)
        return false;
    const QString host = url.host().toLower();
    // QUrl::host() gives an IPv6 address without its brackets, hence "::1".
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

} // namespace vesk::app::shell
