/*
 * Opens and reads files by path while refusing whatever is not a regular file, so a FIFO or device
 * cannot stall the caller. Both the QFile variant and the whole-file reader get their descriptor
 * from the same open-and-check function, which reports its outcome through a status. On success
 * the descriptor belongs to the caller; on failure nothing stays open.
 */
#include "plugins/RegularFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::plugins {

namespace {

// A FIFO, socket or device: something that is there but is no file.
bool isSpecial(const struct stat &info) { return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode); }

} // namespace

int openRegularFile(const std::string &path, RegularFileStatus *status)
{
    const auto fail = [status](RegularFileStatus why) {
        if (status)
            *status = why;
        return -1;
    };
    // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before its type can
    // be checked. O_NOCTTY keeps a terminal device from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A socket cannot be opened at all; tell it from a missing file.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && isSpecial(info))
            return fail(RegularFileStatus::NotRegular);
        return fail(RegularFileStatus::Missing);
    }
    struct stat info {};
    // Checks the opened descriptor, not the path, so the answer holds even if the path is replaced
    // meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // A folder holds no file of that name: it counts as missing.
        return fail(isSpecial(info) ? RegularFileStatus::NotRegular : RegularFileStatus::Missing);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return fail(RegularFileStatus::Missing);
    }
    if (status)
        *status = RegularFileStatus::Ok;
    return fd;
}

bool openRegularQFile(QFile &file, const QString &path, RegularFileStatus *status)
{
    const int fd = openRegularFile(QFile::encodeName(path).toStdString(), status);
    if (fd < 0)
        return false;
    // With AutoCloseHandle the QFile closes the descriptor once open succeeds; after a failure it
    // is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (status)
            *status = RegularFileStatus::Missing;
        return false;
    }
    return true;
}

RegularFileRead readRegularFile(const std::string &path, std::int64_t maxBytes)
{
    RegularFileRead result;
    const int fd = openRegularFile(path, &result.status);
    if (fd < 0)
        return result;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        result.status = RegularFileStatus::Missing;
        return result;
    }
    if (info.st_size > maxBytes) {
        ::close(fd);
        result.status = RegularFileStatus::TooLarge;
        return result;
    }
    // Room for the size measured and one byte more, to notice growth.
    std::string bytes(std::size_t(info.st_size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (std::int64_t(bytes.size()) > maxBytes)
                break;
            // Grows by 64 KiB but never beyond maxBytes + 1. With maxBytes 100000 and a measured
            // size of 10, a growing file takes the buffer from 11 to 65547 to 100001 bytes;
            // filling that last byte proves the file is too large.
            bytes.resize(std::size_t(std::min<std::int64_t>(std::int64_t(bytes.size()) + (1 << 16), maxBytes + 1)));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            result.status = RegularFileStatus::Missing;
            return result;
        }
        if (got == 0)
            break;
        filled += std::size_t(got);
    }
    ::close(fd);
    // A file of exactly maxBytes still passes.
    if (std::int64_t(filled) > maxBytes) {
        result.status = RegularFileStatus::TooLarge;
        return result;
    }
    bytes.resize(filled);
    result.bytes = std::move(bytes);
    result.status = RegularFileStatus::Ok;
    return result;
}

} // namespace vesk::plugins
