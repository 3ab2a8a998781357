#pragma once

#include "base/FetchCaps.h"
#include "base/Result.h"

// Ready-made region archives published in one JSON index on the package
// server, and the download of one of them into the offline folder: written
// to "<name>.pmtiles.part", hashed with SHA-256 on the way, checked against
// the published size and checksum, then renamed into place.

#include <QCryptographicHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QNetworkReply>
#include <QPointer>
#include <QString>

class QFile;
class QNetworkAccessManager;

namespace vesk::offline {

struct MapPackage {
    QString id;
    QString name;
    QString area;
    QString size;
    QString note;
    QString format; // only "pmtiles" is accepted
    QString url;    // only https is accepted
    QString sha256; // lower-case hexadecimal, or empty
    qint64 bytes = 0;
};

class PackageCatalog : public QObject {
    Q_OBJECT
public:
    // An index larger than this is refused unread.
    static constexpr qint64 kMaxIndexBytes = base::fetchCapBytes(base::FetchKind::Catalogue);
    // A package transfer that receives nothing for this long fails.
    static constexpr int kStallTimeoutMs = 60000;

    explicit PackageCatalog(QObject *parent = nullptr);
    ~PackageCatalog() override;

    // Fetches the index; ignored while a fetch is pending.
    void list();
    // Downloads one package into `folder`; ignored while a download runs.
    void download(const MapPackage &package, const QString &folder);
    // Aborts the running download: it ends with `failed` and an empty reason.
    void cancel();
    bool isDownloading() const { return m_download != nullptr; }

    // The transfer's stall limit (tests shorten it).
    void setStallTimeoutMs(int ms) { m_stallTimeoutMs = ms; }

    // safeFileName(name) + ".pmtiles".
    static QString fileNameFor(const MapPackage &package);
    // \ / : * ? " < > | and control characters made "-", white space
    // simplified, "." and ".." refused; "region" when nothing is left.
    static QString safeFileName(const QString &text);
    // The acceptable packages of an index, in index order; a failure for
    // an index that is not an object or lists nothing. Documents nesting
    // deeper than the JSON bound are refused as not JSON.
    static base::Result<QList<MapPackage>> parsePackages(const QByteArray &json);

signals:
    void listed(QList<vesk::offline::MapPackage> packages);
    void listFailed(QString reason);
    void progress(qint64 received, qint64 total);
    void finished(QString path, QString name);
    void failed(QString reason);

private:
    void handleList();
    void writeAvailable();
    void finishDownload();
    void failDownload(const QString &reason);

    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_index;
    QPointer<QNetworkReply> m_download;
    QFile *m_part = nullptr;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    MapPackage m_package;
    QString m_destination;
    qint64 m_written = 0;
    bool m_cancelling = false;
    bool m_indexTooLarge = false;
    int m_stallTimeoutMs = kStallTimeoutMs;
};

} // namespace vesk::offline

Q_DECLARE_METATYPE(vesk::offline::MapPackage)
