#pragma once

// Plugin packages (".veskplugin", a zip archive) and plugin folders on disk:
// reading a package's central directory, unpacking it safely into a folder,
// and copying a plugin folder tree.

#include "base/Result.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace vesk::plugins::install {

// Bounds on what a package may hold. A plugin is scripts and a few images;
// these are far above any real plugin and far below what would fill a disk.
struct PackageLimits {
    int maxEntries = 10000;
    std::uint64_t maxEntryBytes = 256ull << 20;    // one file, inflated
    std::uint64_t maxTotalBytes = 512ull << 20;    // all files, inflated
    std::uint64_t maxDirectoryBytes = 64ull << 20; // the central directory
};

// One record of a zip archive's central directory.
struct ZipEntryInfo {
    QString name;           // as stored, read as UTF-8
    bool unixMode = false;  // made on a Unix host: `mode` holds the file type
    std::uint32_t mode = 0; // st_mode bits from the external attributes
};

struct ZipDirectory {
    bool ok = false;      // the directory was found and read completely
    bool tooMany = false; // the end record states more than maxEntries
    bool exact = false;   // the records fill the directory's stated size exactly
    std::vector<ZipEntryInfo> entries;
};

// Reads the central directory of the zip archive at `path` by its end
// record (searched in the last 65,557 bytes; no ZIP64 record is looked for).
// Reads at most limits.maxDirectoryBytes and never past the file's end.
ZipDirectory readZipDirectory(const QString &path, const PackageLimits &limits = {});

// The entry names of the archive's central directory, in directory order;
// `ok` (when not null) tells whether the directory was read completely.
QStringList readZipEntryNames(const QString &path, bool *ok);

// Extracts every file of `package` into `folder` (which must exist). Every
// name is checked before anything is written: no "..", absolute, drive or
// doubled-separator names ('\' separates too), no name twice, no symbolic
// link or device entries, no more than limits.maxEntries entries. Inflated
// bytes are counted as they are read, whatever the headers say, against
// the per-file and total limits. Only regular files and folders are made.
// A failure says why in one sentence; files written before the failure
// stay in `folder`.
base::Status unpackPluginPackage(const QString &package, const QString &folder, const PackageLimits &limits = {});

// Copies the folder tree `source` into `target` (created when missing),
// hidden files included. A symbolic link is copied as the file it points to
// only when that file lies inside `source`; links to folders and links
// leading out of `source` are skipped, so nothing outside is read. FIFOs,
// sockets and devices, and links to them, are skipped without being opened.
bool copyTree(const QString &source, const QString &target);

} // namespace vesk::plugins::install
