#pragma once

#include <QImage>
#include <QString>

namespace vesk::app::workbench::panes {

// A photo path of a map item, checked before anything reads or opens it:
// only a regular file on a local file system whose content is an image
// qualifies. URLs, UNC paths ("//host/…", "\\host\…") and files on network
// file systems are refused without being touched beyond a stat of the mount.
struct PhotoCheck {
    bool ok = false;
    QString path;    // the absolute local path when ok
    QString refusal; // why the file is not opened, when not ok
};

PhotoCheck checkPhotoFile(const QString &path);

// Whether the path names a network location (URL, UNC path, or a file on a
// network file system).
bool isNetworkPhotoPath(const QString &path);

// The photo scaled to fit `box` with its aspect kept and its stored
// orientation applied; a null image when the path is refused or unreadable.
QImage photoPreview(const QString &path, const QSize &box);

// Opens a checked photo with the desktop's image viewer; false, with the
// reason in `refusal`, when the path is refused.
bool openPhotoFile(const QString &path, QString &refusal);

} // namespace vesk::app::workbench::panes
