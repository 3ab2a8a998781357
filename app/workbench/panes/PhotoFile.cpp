/*
 * Decides whether a photo path may be opened and serves both uses of it, the preview and the
 * desktop viewer. Both go through checkPhotoFile(), which tests the path as typed, then the
 * resolved path, then the content, and stops at the first refusal. Later steps use only the
 * resolved path it returns, so what was checked is what gets read.
 */
#include "app/workbench/panes/PhotoFile.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QStorageInfo>
#include <QUrl>

#include <filesystem>
#include <system_error>

#include "ui/kit/ExternalLinks.h"

namespace vesk::app::workbench::panes {

namespace {

// Compares whole type names, so each variant needs its own entry: "nfs" does not cover "nfs4".
bool isNetworkFileSystem(const QByteArray &type)
{
    static const char *const kinds[] = {
        "nfs",   "nfs4",      "cifs",  "smb",        "smbfs",       "smb3",        "9p",        "afs",
        "ceph",  "glusterfs", "davfs", "fuse.sshfs", "fuse.davfs2", "fuse.rclone", "fuse.s3fs", "fuse.gvfsd-fuse",
        "ncpfs", "coda"};
    for (const char *kind : kinds) {
        if (type == kind)
            return true;
    }
    return false;
}

} // namespace

bool isNetworkPhotoPath(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.startsWith(QLatin1String("//")) || trimmed.startsWith(QLatin1String("\\\\")))
        return true;
    // Any scheme ("http:", "smb:", "file:") is a URL, not a plain local path.
    const qsizetype colon = trimmed.indexOf(QLatin1Char(':'));
    if (colon > 1) {
        bool scheme = true;
        for (qsizetype i = 0; i < colon && scheme; ++i) {
            const QChar c = trimmed.at(i);
            scheme = c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
        }
        if (scheme)
            return true;
    }
    // A relative path is not judged here; checkPhotoFile() calls again with the canonical path,
    // which is absolute.
    if (!QFileInfo(trimmed).isAbsolute())
        return false;
    const QStorageInfo storage(QFileInfo(trimmed).absolutePath());
    return storage.isValid() && isNetworkFileSystem(storage.fileSystemType());
}

PhotoCheck checkPhotoFile(const QString &path)
{
    PhotoCheck check;
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) {
        check.refusal = QStringLiteral("The item has no photo.");
        return check;
    }
    if (isNetworkPhotoPath(trimmed)) {
        check.refusal = QStringLiteral("Photos on network paths are not opened.");
        return check;
    }
    const QString absolute = QFileInfo(trimmed).absoluteFilePath();
    std::error_code error;
    // The error_code overload returns false on a failed lookup instead of throwing.
    if (!std::filesystem::is_regular_file(std::filesystem::path(absolute.toStdString()), error)) {
        check.refusal = QStringLiteral("The photo %1 is not a file on this computer.").arg(QDir::toNativeSeparators(trimmed));
        return check;
    }
    // A link may lead onto a network mount: judge where it really leads.
    const QString real = QFileInfo(absolute).canonicalFilePath();
    if (real.isEmpty() || isNetworkPhotoPath(real)) {
        check.refusal = QStringLiteral("Photos on network paths are not opened.");
        return check;
    }
    QImageReader reader(real);
    // The format is taken from the file's bytes, so a text file renamed to .jpg is refused.
    reader.setDecideFormatFromContent(true);
    if (reader.format().isEmpty() || !reader.canRead()) {
        check.refusal = QStringLiteral("The photo %1 is not an image, so it was not opened.").arg(QFileInfo(trimmed).fileName());
        return check;
    }
    check.ok = true;
    check.path = real;
    return check;
}

QImage photoPreview(const QString &path, const QSize &box)
{
    const PhotoCheck check = checkPhotoFile(path);
    if (!check.ok)
        return QImage();
    QImageReader reader(check.path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return QImage();
    // Scales while decoding. A 4000 x 3000 photo in a 400 x 400 box becomes 400 x 300, and smaller
    // photos are enlarged to fit.
    reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio));
    return reader.read();
}

bool openPhotoFile(const QString &path, QString &refusal)
{
    const PhotoCheck check = checkPhotoFile(path);
    if (!check.ok) {
        refusal = check.refusal;
        return false;
    }
    if (!vesk::ui::kit::openExternalUrl(QUrl::fromLocalFile(check.path))) {
        refusal = QStringLiteral("No program could open the photo.");
        return false;
    }
    return true;
}

} // namespace vesk::app::workbench::panes
