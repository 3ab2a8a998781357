/*
 * Fetches the index of ready-made region archives and streams one archive at a time to disk. The
 * two transfers are independent, and each has a reply pointer that doubles as its busy flag. An
 * index goes from list through handleList and parsePackages to listed or listFailed. An archive
 * goes from download through writeAvailable, once per arriving chunk, to finishDownload, which
 * checks status, size and checksum before the rename. The package, hash and byte count belong to
 * the running download and are reset when the next one starts.
 */
#include "offline/PackageCatalog.h"

#include "base/net/CappedReply.h"
#include "base/net/NetworkAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "base/BoundedJson.h"
#include "offline/OfflineServices.h"

namespace vesk::offline {

namespace {

QNetworkRequest packageRequest(const QString &address)
{
    QNetworkRequest request(QUrl(address, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, offlineUserAgent());
    // Redirects are followed, but one from https to http is refused, so an archive that passed the
    // https check in parsePackages is not fetched in the clear.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

QString text(const QJsonObject &object, const char *key)
{
    // A missing member and one of another type both read as empty, so a package whose name is a
    // number is dropped like one without a name.
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// The text members of a package and the keys they are read from.
constexpr std::pair<QString MapPackage::*, const char *> kPackageTexts[] = {
    {&MapPackage::id, "id"},     {&MapPackage::name, "name"},     {&MapPackage::area, "area"}, {&MapPackage::size, "size"},
    {&MapPackage::note, "note"}, {&MapPackage::format, "format"}, {&MapPackage::url, "url"},   {&MapPackage::sha256, "sha256"},
};

qint64 wholeBytes(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    // A fraction is cut off: 1536.9 gives 1536. The negated comparison also catches NaN, and the
    // upper limit keeps the cast within qint64. Zero means the size is unknown, which turns off
    // the size check in finishDownload.
    const double number = std::trunc(value.toDouble());
    // Sizes beyond what a file can have, and negative ones, read as unknown.
    if (!(number >= 0.0) || number >= 9.0e18)
        return 0;
    return static_cast<qint64>(number);
}

} // namespace

PackageCatalog::PackageCatalog(QObject *parent) : QObject(parent), m_network(vesk::base::net::makeNetworkAccess(this))
{
    // Registered under the full names the signals use, so that queued connections can carry these
    // types.
    qRegisterMetaType<vesk::offline::MapPackage>("vesk::offline::MapPackage");
    qRegisterMetaType<QList<vesk::offline::MapPackage>>("QList<vesk::offline::MapPackage>");
}

PackageCatalog::~PackageCatalog()
{
    // The replies and the part file go with the catalogue, without signals.
    if (m_index)
        disconnect(m_index, nullptr, this, nullptr);
    if (m_download)
        disconnect(m_download, nullptr, this, nullptr);
}

QString PackageCatalog::safeFileName(const QString &text)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString name = text;
    for (QChar &c : name) {
        // Tabs and line breaks are control characters too, but they are left for simplified()
        // below, which folds them into single spaces. "Alps/", a tab and "East" become "Alps-
        // East".
        if (forbidden.contains(c) || (c.category() == QChar::Other_Control && !c.isSpace()))
            c = QLatin1Char('-');
    }
    name = name.simplified();
    if (name.isEmpty())
        name = QStringLiteral("region");
    return name;
}

// No counter is added here, unlike the free function archivePath, so downloading a region again
// aims at the same file and replaces it.
QString PackageCatalog::fileNameFor(const MapPackage &package) { return safeFileName(package.name) + QStringLiteral(".pmtiles"); }

base::Result<QList<MapPackage>> PackageCatalog::parsePackages(const QByteArray &json)
{
    using Packages = base::Result<QList<MapPackage>>;
    // The depth is checked on the raw bytes, before Qt's parser builds anything from them.
    if (!base::jsonNestingWithin(std::string_view(json.constData(), static_cast<size_t>(json.size())))) {
        return Packages::failure("the package list nests too deeply");
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return Packages::failure(parseError.errorString().toStdString());
    }
    if (!document.isObject()) {
        return Packages::failure("the package list is not an object");
    }
    // A "packages" member that is missing or not an array gives an empty array, and so the same
    // failure as an empty list.
    const QJsonArray array = document.object().value(QLatin1String("packages")).toArray();
    if (array.isEmpty())
        return Packages::failure("the package list is empty");
    QList<MapPackage> packages;
    for (const QJsonValue &element : array) {
        const QJsonObject object = element.toObject();
        MapPackage package;
        for (const auto &[member, key] : kPackageTexts)
            package.*member = text(object, key);
        package.bytes = wholeBytes(object.value(QLatin1String("bytes")));
        const QUrl url(package.url, QUrl::TolerantMode);
        // An unusable entry is skipped without failing the rest. An element that is not an object
        // ends here as well, as its name reads empty. If no entry passes, the result is a success
        // with an empty list, which handleList words as no regions published.
        if (package.name.isEmpty() || !url.isValid() || url.scheme() != QLatin1String("https") ||
            package.format != QLatin1String("pmtiles"))
            continue;
        packages.append(package);
    }
    return Packages::success(std::move(packages));
}

void PackageCatalog::list()
{
    if (m_index)
        return;
    m_indexTooLarge = false;
    QNetworkReply *reply = m_network->get(packageRequest(packageIndexAddress()));
    m_index = reply;
    vesk::base::net::capReply(reply, base::FetchKind::Catalogue);
    connect(reply, &QNetworkReply::finished, this, &PackageCatalog::handleList);
}

void PackageCatalog::handleList()
{
    // The pointer is cleared before any signal goes out, so a slot of listFailed can call list()
    // again at once.
    QNetworkReply *reply = std::exchange(m_index, nullptr);
    if (!reply)
        return;
    reply->deleteLater();
    m_indexTooLarge = vesk::base::net::replyOverCap(reply);
    if (m_indexTooLarge) {
        emit listFailed(QStringLiteral("the package list is too large"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        const QString past = vesk::base::net::capFailure(reply);
        emit listFailed(past.isEmpty() ? reply->errorString() : past);
        return;
    }
    const base::Result<QList<MapPackage>> parsed = parsePackages(reply->readAll());
    if (!parsed.valueOrDefault().isEmpty()) {
        emit listed(parsed.valueOrDefault());
        return;
    }
    emit listFailed(parsed.ok() ? QStringLiteral("no regions are published yet") : QString::fromStdString(parsed.error()));
}

void PackageCatalog::download(const MapPackage &package, const QString &folder)
{
    if (m_download)
        return;
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        emit failed(QStringLiteral("could not create %1").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    m_package = package;
    m_destination = QDir(folder).filePath(fileNameFor(package));
    m_written = 0;
    m_cancelling = false;
    m_hash.reset();

    // The part file lies beside its destination, so the final rename stays within one folder.
    // Truncate drops whatever an earlier attempt left under this name.
    m_part = new QFile(m_destination + QStringLiteral(".part"), this);
    if (!m_part->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString reason = m_part->errorString();
        m_part->close();
        delete m_part;
        m_part = nullptr;
        emit failed(QStringLiteral("could not write to %1: %2").arg(QDir::toNativeSeparators(folder), reason));
        return;
    }

    QNetworkRequest request = packageRequest(package.url);
    // The limit applies to silence, not to the whole transfer: a slow archive may take far longer
    // as long as bytes keep arriving.
    request.setTransferTimeout(m_stallTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    m_download = reply;
    // Streamed to disk; a package that publishes its size may not grow past it.
    base::FetchCap cap = base::fetchCap(base::FetchKind::Package);
    if (package.bytes > 0)
        cap.maxBytes = std::min<qint64>(cap.maxBytes, package.bytes);
    vesk::base::net::capReply(reply, cap);
    connect(reply, &QNetworkReply::readyRead, this, &PackageCatalog::writeAvailable);
    // The total is below 1 when the host sends no length. The published size then stands in, and
    // it may itself be 0 for unknown.
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64 total) { emit progress(received, total < 1 ? m_package.bytes : total); });
    connect(reply, &QNetworkReply::finished, this, &PackageCatalog::finishDownload);
}

void PackageCatalog::writeAvailable()
{
    if (!m_download || !m_part)
        return;
    const QByteArray chunk = m_download->readAll();
    if (chunk.isEmpty())
        return;
    // Hash and count advance only after a complete write, so they describe what went into the part
    // file. A short write, as on a full disk, ends the download below.
    if (m_part->write(chunk) == chunk.size()) {
        m_hash.addData(chunk);
        m_written += chunk.size();
        return;
    }
    const QString reason = m_part->errorString();
    // The member is cleared and the signals are cut before abort(), because abort() emits finished
    // and finishDownload would report the same failure a second time.
    QNetworkReply *reply = std::exchange(m_download, nullptr);
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
    m_part->close();
    m_part->remove();
    delete m_part;
    m_part = nullptr;
    emit failed(QStringLiteral("could not write the archive: %1").arg(reason));
}

void PackageCatalog::finishDownload()
{
    // The member stays set until the last writeAvailable call below, which reads its data through
    // it.
    QNetworkReply *reply = m_download;
    if (!reply)
        return;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        m_download = nullptr;
        QString reason;
        // A cancel is tested first because an aborted reply carries the same error code as a
        // stalled one; only the flag tells them apart. The empty reason tells the listener that
        // the user stopped it.
        if (m_cancelling)
            reason.clear();
        else if (vesk::base::net::replyOverCap(reply))
            reason = m_package.bytes > 0
                         ? QStringLiteral("the download is larger than its published %1 bytes").arg(m_package.bytes)
                         : vesk::base::net::capFailure(reply);
        else if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
            reason = QStringLiteral("nothing arrived for %1 seconds").arg(m_stallTimeoutMs / 1000);
        else
            reason = reply->errorString();
        failDownload(reason);
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        m_download = nullptr;
        failDownload(QStringLiteral("the host answered %1").arg(status));
        return;
    }
    // Takes the bytes that arrived after the last readyRead; without them the count and the
    // checksum would come out wrong.
    writeAvailable();
    if (!m_part)
        return; // the last write failed and was reported
    m_download = nullptr;
    const QString hex = QString::fromLatin1(m_hash.result().toHex());
    m_part->close();
    if (m_package.bytes >= 1 && m_written != m_package.bytes) {
        failDownload(QStringLiteral("the download stopped at %1 of %2 bytes").arg(m_written).arg(m_package.bytes));
        return;
    }
    // The comparison is exact and toHex() writes lower case, so the published checksum has to be
    // lower case too. An empty one skips the check.
    if (!m_package.sha256.isEmpty() && hex != m_package.sha256) {
        failDownload(QStringLiteral("the archive does not match its published checksum"));
        return;
    }
    // One rename replaces the earlier archive: when it fails, that archive
    // is still in place.
    const QString partName = m_part->fileName();
    delete m_part;
    m_part = nullptr;
    std::error_code ec;
    if (!partName.isEmpty())
        std::filesystem::rename(partName.toStdString(), m_destination.toStdString(), ec);
    if (partName.isEmpty() || ec) {
        QFile::remove(partName);
        emit failed(QStringLiteral("could not put the archive in place"));
        return;
    }
    emit finished(m_destination, m_package.name);
}

// Callers clear m_download first, so isDownloading() is already false when failed goes out and a
// listener may start another download.
void PackageCatalog::failDownload(const QString &reason)
{
    if (m_part) {
        m_part->close();
        m_part->remove();
        delete m_part;
        m_part = nullptr;
    }
    emit failed(reason);
}

void PackageCatalog::cancel()
{
    if (!m_download)
        return;
    // Set before abort(), whose finished signal leads to finishDownload; that is where the part
    // file is removed and failed is emitted. The next download() resets the flag.
    m_cancelling = true;
    m_download->abort();
}

} // namespace vesk::offline
