#include "offline/PackageCatalog.h"

#include "base/net/CappedReply.h"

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

#include "base/BoundedJson.h"
#include "offline/OfflineServices.h"

namespace vesk::app {

namespace {

QNetworkRequest packageRequest(const QString &address)
{
    QNetworkRequest request(QUrl(address, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, offlineUserAgent());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

QString text(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

qint64 wholeBytes(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = std::trunc(value.toDouble());
    // Sizes beyond what a file can have, and negative ones, read as unknown.
    if (!(number >= 0.0) || number >= 9.0e18)
        return 0;
    return static_cast<qint64>(number);
}

} // namespace

PackageCatalog::PackageCatalog(QObject *parent)
    : QObject(parent), network_(new QNetworkAccessManager(this))
{
    qRegisterMetaType<vesk::app::MapPackage>("vesk::app::MapPackage");
    qRegisterMetaType<QList<vesk::app::MapPackage>>("QList<vesk::app::MapPackage>");
}

PackageCatalog::~PackageCatalog()
{
    // The replies and the part file go with the catalogue, without signals.
    if (index_)
        disconnect(index_, nullptr, this, nullptr);
    if (download_)
        disconnect(download_, nullptr, this, nullptr);
}

QString PackageCatalog::safeFileName(const QString &text)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString name = text;
    for (QChar &c : name) {
        if (forbidden.contains(c) || (c.category() == QChar::Other_Control && !c.isSpace()))
            c = QLatin1Char('-');
    }
    name = name.simplified();
    if (name.isEmpty())
        name = QStringLiteral("region");
    return name;
}

QString PackageCatalog::fileNameFor(const MapPackage &package)
{
    return safeFileName(package.name) + QStringLiteral(".pmtiles");
}

base::Result<QList<MapPackage>> PackageCatalog::parsePackages(const QByteArray &json)
{
    using Packages = base::Result<QList<MapPackage>>;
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
    const QJsonArray array = document.object().value(QLatin1String("packages")).toArray();
    if (array.isEmpty())
        return Packages::failure("the package list is empty");
    QList<MapPackage> packages;
    for (const QJsonValue &element : array) {
        const QJsonObject object = element.toObject();
        MapPackage package;
        package.id = text(object, "id");
        package.name = text(object, "name");
        package.area = text(object, "area");
        package.size = text(object, "size");
        package.note = text(object, "note");
        package.format = text(object, "format");
        package.url = text(object, "url");
        package.sha256 = text(object, "sha256");
        package.bytes = wholeBytes(object.value(QLatin1String("bytes")));
        const QUrl url(package.url, QUrl::TolerantMode);
        if (package.name.isEmpty() || !url.isValid() || url.scheme() != QLatin1String("https") ||
            package.format != QLatin1String("pmtiles"))
            continue;
        packages.append(package);
    }
    return Packages::success(std::move(packages));
}

void PackageCatalog::list()
{
    if (index_)
        return;
    indexTooLarge_ = false;
    QNetworkReply *reply = network_->get(packageRequest(packageIndexAddress()));
    index_ = reply;
    net::capReply(reply, base::FetchKind::Catalogue);
    connect(reply, &QNetworkReply::finished, this, &PackageCatalog::handleList);
}

void PackageCatalog::handleList()
{
    QNetworkReply *reply = index_;
    index_ = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    indexTooLarge_ = net::replyOverCap(reply);
    if (indexTooLarge_) {
        emit listFailed(QStringLiteral("the package list is too large"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        const QString past = net::capFailure(reply);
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
    if (download_)
        return;
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        emit failed(QStringLiteral("could not create %1").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    package_ = package;
    destination_ = QDir(folder).filePath(fileNameFor(package));
    written_ = 0;
    cancelling_ = false;
    hash_.reset();

    part_ = new QFile(destination_ + QStringLiteral(".part"), this);
    if (!part_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString reason = part_->errorString();
        part_->close();
        delete part_;
        part_ = nullptr;
        emit failed(QStringLiteral("could not write to %1: %2").arg(QDir::toNativeSeparators(folder), reason));
        return;
    }

    QNetworkRequest request = packageRequest(package.url);
    request.setTransferTimeout(stallTimeoutMs_);
    QNetworkReply *reply = network_->get(request);
    download_ = reply;
    // Streamed to disk; a package that publishes its size may not grow past it.
    base::FetchCap cap = base::fetchCap(base::FetchKind::Package);
    if (package.bytes > 0)
        cap.maxBytes = std::min<qint64>(cap.maxBytes, package.bytes);
    net::capReply(reply, cap);
    connect(reply, &QNetworkReply::readyRead, this, &PackageCatalog::writeAvailable);
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        emit progress(received, total < 1 ? package_.bytes : total);
    });
    connect(reply, &QNetworkReply::finished, this, &PackageCatalog::finishDownload);
}

void PackageCatalog::writeAvailable()
{
    if (!download_ || !part_)
        return;
    const QByteArray chunk = download_->readAll();
    if (chunk.isEmpty())
        return;
    if (part_->write(chunk) == chunk.size()) {
        hash_.addData(chunk);
        written_ += chunk.size();
        return;
    }
    const QString reason = part_->errorString();
    QNetworkReply *reply = download_;
    download_ = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
    part_->close();
    part_->remove();
    delete part_;
    part_ = nullptr;
    emit failed(QStringLiteral("could not write the archive: %1").arg(reason));
}

void PackageCatalog::finishDownload()
{
    QNetworkReply *reply = download_;
    if (!reply)
        return;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        download_ = nullptr;
        QString reason;
        if (cancelling_)
            reason.clear();
        else if (net::replyOverCap(reply))
            reason = package_.bytes > 0 ? QStringLiteral("the download is larger than its published %1 bytes").arg(package_.bytes)
                                        : net::capFailure(reply);
        else if (reply->error() == QNetworkReply::OperationCanceledError ||
                 reply->error() == QNetworkReply::TimeoutError)
            reason = QStringLiteral("nothing arrived for %1 seconds").arg(stallTimeoutMs_ / 1000);
        else
            reason = reply->errorString();
        failDownload(reason);
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        download_ = nullptr;
        failDownload(QStringLiteral("the host answered %1").arg(status));
        return;
    }
    writeAvailable();
    if (!part_)
        return; // the last write failed and was reported
    download_ = nullptr;
    const QString hex = QString::fromLatin1(hash_.result().toHex());
    part_->close();
    if (package_.bytes >= 1 && written_ != package_.bytes) {
        failDownload(QStringLiteral("the download stopped at %1 of %2 bytes").arg(written_).arg(package_.bytes));
        return;
    }
    if (!package_.sha256.isEmpty() && hex != package_.sha256) {
        failDownload(QStringLiteral("the archive does not match its published checksum"));
        return;
    }
    // One rename replaces the earlier archive: when it fails, that archive
    // is still in place.
    const QString partName = part_->fileName();
    delete part_;
    part_ = nullptr;
    std::error_code ec;
    if (!partName.isEmpty())
        std::filesystem::rename(partName.toStdString(), destination_.toStdString(), ec);
    if (partName.isEmpty() || ec) {
        QFile::remove(partName);
        emit failed(QStringLiteral("could not put the archive in place"));
        return;
    }
    emit finished(destination_, package_.name);
}

void PackageCatalog::failDownload(const QString &reason)
{
    if (part_) {
        part_->close();
        part_->remove();
        delete part_;
        part_ = nullptr;
    }
    emit failed(reason);
}

void PackageCatalog::cancel()
{
    if (!download_)
        return;
    cancelling_ = true;
    download_->abort();
}

} // namespace vesk::app
