/*
 * Parses a zip's central directory by hand, unpacks the archive through libzip, and copies folder
 * trees. unpackPluginPackage() lets readZipDirectory() read the directory, checks all names, and
 * only then opens the file a second time for libzip, whose entry count and names must agree with
 * the first reading before extraction starts. The records and the list of cleaned target paths
 * share one index, so both must keep the directory's order. copyTree() does not use the zip code;
 * it passes each file as an open descriptor to copyOpenFile().
 */
#include "plugins/install/PluginPackage.h"

#include "plugins/PluginManifest.h"
#include "plugins/RegularFile.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace vesk::plugins::install {

namespace {

// A zip end record takes 22 bytes plus a comment whose length is a 16-bit field, so it starts
// within the last 22 + 65535 = 65557 bytes.
constexpr qint64 kEndRecordBytes = 22;
constexpr qint64 kEndSearchBytes = kEndRecordBytes + 65535;
constexpr qint64 kCentralRecordBytes = 46;

// The bytes are read as unsigned because plain char may be signed, and 0x80 would then turn
// negative. The bytes 34 12 give 0x1234 on a machine of either byte order.
std::uint16_t le16(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}

std::uint32_t le32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return static_cast<std::uint32_t>(u[0]) | (static_cast<std::uint32_t>(u[1]) << 8) | (static_cast<std::uint32_t>(u[2]) << 16) |
           (static_cast<std::uint32_t>(u[3]) << 24);
}

QString notAPackage(const QString &package)
{
    return QStringLiteral("%1 is not a plugin package (.veskplugin is a zip file).").arg(QFileInfo(package).fileName());
}

QString outsideFolder(const QString &name)
{
    return QStringLiteral("The package contains a path outside its folder: %1").arg(name);
}

// The stored name as a path inside the folder: '\' becomes '/', "." parts
// and one trailing separator go. Empty for the folder itself.
QString normalisedPath(const QString &name)
{
    QString path = name;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // For "a\.\b/" the split gives "a", ".", "b" and an empty part; the last two steps drop the
    // empty part and the ".", leaving "a/b".
    QStringList parts = path.split(QLatin1Char('/'));
    if (!parts.isEmpty() && parts.back().isEmpty())
        parts.pop_back();
    parts.removeAll(QStringLiteral("."));
    return parts.join(QLatin1Char('/'));
}

struct ZipCloser {
    void operator()(zip_t *z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};

} // namespace

ZipDirectory readZipDirectory(const QString &path, const PackageLimits &limits)
{
    ZipDirectory dir;
    // Only a regular file is a package: a FIFO given as one would block here.
    QFile file;
    if (!vesk::plugins::openRegularQFile(file, path, nullptr))
        return dir;
    const qint64 size = file.size();
    if (size < kEndRecordBytes)
        return dir;
    const qint64 tailBytes = std::min(size, kEndSearchBytes);
    if (!file.seek(size - tailBytes))
        return dir;
    const QByteArray tail = file.read(tailBytes);
    if (tail.size() != tailBytes)
        return dir;
    qint64 at = -1;
    // Searches backwards, so the signature nearest the file's end wins. Starting 22 bytes before
    // the end keeps the fixed fields read below inside the tail.
    for (qint64 i = tailBytes - kEndRecordBytes; i >= 0; --i) {
        const char *p = tail.constData() + i;
        if (p[0] == 'P' && p[1] == 'K' && p[2] == 5 && p[3] == 6) {
            at = i;
            break;
        }
    }
    if (at < 0)
        return dir;
    const char *end = tail.constData() + at;
    const std::uint32_t count = le16(end + 10);
    // Size and offset are 32-bit values whose sum is formed in 64 bits below: 0xFFFFFFF0 + 0x20
    // would otherwise wrap to 0x10 and pass the check.
    const std::uint32_t dirSize = le32(end + 12);
    const std::uint32_t dirOffset = le32(end + 16);
    // An archive without entries is complete as it stands. `exact` stays false, which is why
    // unpackPluginPackage() tests it only when there are entries.
    if (count == 0) {
        dir.ok = true;
        return dir;
    }
    // A negative maxEntries counts as 0; converted to unsigned as it is, it would become a huge
    // bound.
    if (count > static_cast<std::uint32_t>(std::max(limits.maxEntries, 0))) {
        dir.tooMany = true;
        return dir;
    }
    // The directory must lie inside the file and within the bound before a
    // byte of it is allocated.
    if (dirSize > limits.maxDirectoryBytes || static_cast<qint64>(dirOffset) + dirSize > size)
        return dir;
    if (!file.seek(dirOffset))
        return dir;
    const QByteArray data = file.read(dirSize);
    if (data.size() != static_cast<qint64>(dirSize))
        return dir;
    qint64 pos = 0;
    dir.entries.reserve(count);
    for (std::uint32_t n = 0; n < count; ++n) {
        // Also catches an earlier record whose extra field or comment ran past the data: `pos` is
        // then beyond the end and the difference is negative.
        if (data.size() - pos < kCentralRecordBytes) {
            dir.entries.clear();
            return dir;
        }
        const char *r = data.constData() + pos;
        if (!(r[0] == 'P' && r[1] == 'K' && r[2] == 1 && r[3] == 2)) {
            dir.entries.clear();
            return dir;
        }
        const qint64 nameLen = le16(r + 28);
        const qint64 extraLen = le16(r + 30);
        const qint64 commentLen = le16(r + 32);
        // Only the name is read, so only its length is checked. The extra and comment lengths just
        // move `pos`; an overrun by the last record shows up as `exact` being false.
        if (data.size() - pos - kCentralRecordBytes < nameLen) {
            dir.entries.clear();
            return dir;
        }
        ZipEntryInfo e;
        e.name = QString::fromUtf8(r + kCentralRecordBytes, static_cast<qsizetype>(nameLen));
        // The upper byte of the record's "made by" field names the host system, 3 being Unix, and
        // only then is `mode` meaningful. Attributes of 0x81A40000 give 0x81A4, octal 100644, a
        // regular file.
        e.unixMode = static_cast<unsigned char>(r[5]) == 3;
        e.mode = le32(r + 38) >> 16;
        dir.entries.push_back(std::move(e));
        pos += kCentralRecordBytes + nameLen + extraLen + commentLen;
    }
    dir.ok = true;
    dir.exact = pos == data.size();
    return dir;
}

QStringList readZipEntryNames(const QString &path, bool *ok)
{
    // 65535 is the largest count the 16-bit field can state and 0xffffffff the largest directory
    // size, so neither bound refuses an archive here. The two zeros limit inflated bytes, and
    // nothing is inflated.
    const ZipDirectory dir = readZipDirectory(path, PackageLimits{65535, 0, 0, 0xffffffffull});
    if (ok)
        *ok = dir.ok;
    QStringList names;
    if (!dir.ok)
        return names;
    for (const ZipEntryInfo &e : dir.entries)
        names.append(e.name);
    return names;
}

base::Status unpackPluginPackage(const QString &package, const QString &folder, const PackageLimits &limits)
{
    const auto fail = [](const QString &message) { return base::Status::failure(message.toStdString()); };
    const ZipDirectory dir = readZipDirectory(package, limits);
    if (dir.tooMany)
        return fail(QStringLiteral("%1 holds more than %2 files; a plugin package may hold at most %2.")
                        .arg(QFileInfo(package).fileName())
                        .arg(limits.maxEntries));
    // A directory with bytes beyond its stated entries (or records running
    // past it) does not say what the archive holds.
    if (!dir.ok || (!dir.entries.empty() && !dir.exact))
        return fail(notAPackage(package));

    // Every name is checked before anything is written.
    std::vector<QString> targets;
    // targets[i] belongs to dir.entries[i]; an entry for the folder itself gets an empty target so
    // that the indexes stay in step.
    targets.reserve(dir.entries.size());
    QSet<QString> seen;
    for (const ZipEntryInfo &e : dir.entries) {
        QString path = e.name;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        // A zero character is refused because C strings end there: the file system would see a
        // shorter path than the one checked.
        if (e.name.contains(QChar(0)) || (!path.isEmpty() && !vesk::plugins::isSafeRelativePath(path.toStdString())))
            return fail(outsideFolder(e.name));
        const QString target = normalisedPath(e.name);
        // Compared after normalising, so "a\b", "a/b" and "a/b/" count as the same path. Empty
        // targets may repeat, since extraction skips them.
        if (!target.isEmpty() && seen.contains(target))
            return fail(QStringLiteral("The package contains %1 more than once").arg(e.name));
        seen.insert(target);
        if (e.unixMode) {
            const std::uint32_t type = e.mode & S_IFMT;
            // Type 0 means that no file type was stored; such an entry is a folder only if its
            // name ends in a separator.
            if (type != 0 && type != S_IFREG && type != S_IFDIR)
                return fail(QStringLiteral("The package contains a link or device instead of a file: %1").arg(e.name));
        }
        targets.push_back(target);
    }

    int zipError = 0;
    // Opened again as a regular file only: libzip takes the descriptor over.
    const int fd =
        vesk::plugins::openRegularFile(QFile::encodeName(QFileInfo(package).absoluteFilePath()).toStdString(), nullptr);
    if (fd < 0)
        return fail(notAPackage(package));
    // ZIP_CHECKCONS asks libzip for stricter consistency checks on opening. On success the archive
    // owns `fd`; on failure it does not, hence the close below.
    std::unique_ptr<zip_t, ZipCloser> zip(zip_fdopen(fd, ZIP_CHECKCONS, &zipError));
    if (!zip) {
        ::close(fd);
        return fail(notAPackage(package));
    }
    // libzip must see the same directory as the check above, entry by entry.
    if (zip_get_num_entries(zip.get(), 0) != static_cast<zip_int64_t>(dir.entries.size()))
        return fail(notAPackage(package));
    for (std::size_t i = 0; i < dir.entries.size(); ++i) {
        const char *raw = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw || QString::fromUtf8(raw) != dir.entries[i].name)
            return fail(notAPackage(package));
    }

    const QDir out(folder);
    // `total` runs over all entries while `written` restarts for each file. Both grow before the
    // write, so the block that crosses a limit is not written.
    std::uint64_t total = 0;
    QByteArray block(65536, Qt::Uninitialized);
    for (std::size_t i = 0; i < dir.entries.size(); ++i) {
        const QString &name = dir.entries[i].name;
        const QString &target = targets[i];
        if (target.isEmpty())
            continue;
        const bool isFolder = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\')) ||
                              (dir.entries[i].unixMode && (dir.entries[i].mode & S_IFMT) == S_IFDIR);
        const QString outPath = out.filePath(target);
        if (isFolder) {
            if (!out.mkpath(target))
                return fail(QStringLiteral("Could not unpack %1").arg(name));
            continue;
        }
        // An archive need not list its folders: "lib/a.js" may come without an entry for "lib".
        if (!out.mkpath(QFileInfo(target).path()))
            return fail(QStringLiteral("Could not unpack %1").arg(name));
        std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0));
        QFile file(outPath);
        // A link already lying at this path is refused, since opening it for writing would
        // truncate and fill the file it points to.
        if (!entry || QFileInfo(outPath).isSymLink() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(QStringLiteral("Could not unpack %1").arg(name));
        std::uint64_t written = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(entry.get(), block.data(), static_cast<zip_uint64_t>(block.size()));
            if (n < 0)
                return fail(QStringLiteral("Could not unpack %1").arg(name)); // damaged data or checksum
            if (n == 0)
                break;
            written += static_cast<std::uint64_t>(n);
            total += static_cast<std::uint64_t>(n);
            if (written > limits.maxEntryBytes)
                return fail(
                    QStringLiteral("%1 in the package unpacks to more than %2 MiB").arg(name).arg(limits.maxEntryBytes >> 20));
            if (total > limits.maxTotalBytes)
                return fail(QStringLiteral("The package unpacks to more than %1 MiB").arg(limits.maxTotalBytes >> 20));
            if (file.write(block.constData(), n) != n)
                return fail(QStringLiteral("Could not unpack %1").arg(name));
        }
        // QFile buffers its writes, so a full disk may show only at the flush; leaving that to the
        // destructor would lose the error.
        if (!file.flush())
            return fail(QStringLiteral("Could not unpack %1").arg(name));
    }
    return {};
}

namespace {

// Copies the open regular file `fd` (closed here) to `destination` with the
// permissions of `source`.
bool copyOpenFile(int fd, const QString &source, const QString &destination)
{
    QFile in;
    // Once this open succeeds, QFile closes `fd` on every return; after a failed open that is left
    // to this function.
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    QFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(65536, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(block.data(), block.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (out.write(block.constData(), got) != got)
            return false;
    }
    if (!out.flush())
        return false;
    out.close();
    return QFile::setPermissions(destination, QFileInfo(source).permissions());
}

} // namespace

bool copyTree(const QString &source, const QString &target)
{
    if (!QDir().mkpath(target))
        return false;
    const QDir from(source);
    const QDir to(target);
    // A canonical path exists only for something on disk, so `target` was created first. Equal
    // paths are refused because each file would be removed as its own destination before being
    // read.
    const QString root = QFileInfo(source).canonicalFilePath();
    const QString into = QFileInfo(target).canonicalFilePath();
    if (root.isEmpty() || root == into)
        return false;
    // Without the FollowSymlinks flag the iterator does not walk into linked folders.
    QDirIterator it(source, QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // A target inside the source is not copied into itself.
        const QString canonical = info.canonicalFilePath();
        // The added '/' keeps siblings apart: with the target at /p/a, /p/a/x matches and /p/ab
        // does not.
        if (canonical == into || canonical.startsWith(into + QLatin1Char('/')))
            continue;
        const QString relative = from.relativeFilePath(info.filePath());
        const QString destination = to.filePath(relative);
        QString readFrom = info.filePath();
        if (info.isSymLink()) {
            // Only a link to a file inside the tree is copied, as that file.
            const QString resolved = info.canonicalFilePath();
            if (resolved.isEmpty() || info.isDir() || !resolved.startsWith(root + QLatin1Char('/')))
                continue;
            readFrom = resolved;
        } else if (info.isDir()) {
            if (!to.mkpath(relative))
                return false;
            continue;
        } else if (!info.isFile()) {
            continue;
        }
        if (!to.mkpath(QFileInfo(relative).path()))
            return false;
        // exists() follows links and is false for a dangling one, so the link test is needed too.
        // Removing first makes the copy a new file instead of writing through an old link.
        if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink())
            QFile::remove(destination);
        vesk::plugins::RegularFileStatus status = vesk::plugins::RegularFileStatus::Missing;
        const int fd = vesk::plugins::openRegularFile(QFile::encodeName(readFrom).toStdString(), &status);
        // A link to a FIFO, socket or device is no file of the plugin: skipped,
        // never opened (a FIFO would block the copy).
        if (fd < 0 && status == vesk::plugins::RegularFileStatus::NotRegular)
            continue;
        if (fd < 0 || !copyOpenFile(fd, readFrom, destination))
            return false;
    }
    return true;
}

} // namespace vesk::plugins::install
