#pragma once

// Opening a plugin's files (plugin.json, the main file, imported modules,
// packages) only when they are regular files. A FIFO, socket or device in
// their place is never read: opening a FIFO without a writer would block the
// calling thread, the GUI thread, with no watchdog able to end the wait.
// The open itself does not block (O_NONBLOCK); the type is checked on the
// open descriptor, so a file swapped after a check cannot slip through.

#include <cstdint>
#include <string>

class QFile;
class QString;

namespace vesk::plugins {

enum class RegularFileStatus {
    Ok,
    Missing,    // nothing there, a folder, or it cannot be opened for reading
    NotRegular, // a FIFO, socket or device
    TooLarge,   // more than the bytes the caller reads
};

// An open descriptor of the regular file at `path` (bytes as the file system
// takes them), read-only, close-on-exec, with blocking reads; -1 otherwise,
// with the reason in `status` (when not null).
int openRegularFile(const std::string &path, RegularFileStatus *status);

// Opens `file` read-only on the regular file at `path` (named as QFile names
// files); false otherwise, with the reason in `status` (when not null). A
// descriptor QFile does not take is closed and counts as missing.
bool openRegularQFile(QFile &file, const QString &path, RegularFileStatus *status);

struct RegularFileRead {
    RegularFileStatus status = RegularFileStatus::Missing;
    std::string bytes; // empty unless the status is Ok
};

// The whole regular file at `path` when it holds at most `maxBytes` bytes.
// A file that grows while it is read is cut at maxBytes + 1 bytes and
// reported TooLarge.
RegularFileRead readRegularFile(const std::string &path, std::int64_t maxBytes);

} // namespace vesk::plugins
