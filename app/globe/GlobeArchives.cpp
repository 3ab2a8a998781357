#include "app/globe/GlobeArchives.h"

#include <QDir>
#include <QFileInfo>
#include <QTextDocumentFragment>

namespace vesk::app::globe {

QString archivePathOfId(const QString &id)
{
    const QLatin1String prefix("archive:");
    return id.startsWith(prefix) ? id.mid(prefix.size()) : QString();
}

QString locateSavedArchive(const QString &path, const QString &folder)
{
    if (path.isEmpty())
        return {};
    // A relative path is the saved file's own: looked for beside it first,
    // never first in whatever folder the program was started from.
    if (QFileInfo(path).isRelative() && !folder.isEmpty()) {
        const QString beside = QDir(folder).filePath(path);
        if (QFileInfo(beside).isFile())
            return beside;
    }
    if (QFileInfo(path).isFile())
        return path;
    return {};
}

QString byteSizeText(quint64 bytes)
{
    const double n = double(bytes);
    if (bytes <= 1023)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes <= 1048575)
        return QStringLiteral("%1 KB").arg(QString::number(n / 1024.0, 'f', 1));
    if (bytes <= 1073741823)
        return QStringLiteral("%1 MB").arg(QString::number(n / (1024.0 * 1024.0), 'f', 1));
    return QStringLiteral("%1 GB").arg(QString::number(n / (1024.0 * 1024.0 * 1024.0), 'f', 2));
}

QString tileTypeName(int type)
{
    switch (type) {
    case 1: return QStringLiteral("mvt");
    case 2: return QStringLiteral("png");
    case 3: return QStringLiteral("jpeg");
    case 4: return QStringLiteral("webp");
    case 5: return QStringLiteral("avif");
    default: return QStringLiteral("unknown");
    }
}

namespace {

// The file name made readable: the archive suffix dropped, runs of "_" and "-"
// as one blank, trimmed; the name itself when nothing is left.
QString archiveTitle(const QString &fileName)
{
    QString title = fileName;
    // The suffixes are ASCII: as many UTF-16 units as bytes.
    title.chop(qsizetype(vesk::map::engine::archiveSuffix(vesk::map::engine::archiveKind(fileName.toStdString())).size()));
    QString spaced;
    spaced.reserve(title.size());
    bool inRun = false;
    for (const QChar c : title) {
        const bool separator = c == QLatin1Char('_') || c == QLatin1Char('-');
        if (separator && !inRun)
            spaced.append(QLatin1Char(' '));
        else if (!separator)
            spaced.append(c);
        inRun = separator;
    }
    spaced = spaced.trimmed();
    return spaced.isEmpty() ? fileName : spaced;
}

} // namespace

ArchiveListing describeArchive(const QString &path, const vesk::map::engine::ArchiveInfo &summary)
{
    ArchiveListing info;
    info.path = path;
    info.title = archiveTitle(QFileInfo(path).fileName());
    const bool vector = !summary.holdsImages();
    info.details = QStringLiteral("%1 · z%2–%3 · %4%5")
                       .arg(byteSizeText(summary.fileSize))
                       .arg(summary.minZoom)
                       .arg(summary.maxZoom)
                       .arg(tileTypeName(summary.tileType), vector ? QStringLiteral(" · vector") : QString());
    info.attribution = QTextDocumentFragment::fromHtml(QString::fromStdString(summary.attribution)).toPlainText().trimmed();
    return info;
}

} // namespace vesk::app::globe
