// Opening a plugin's file as a QFile only when it is a regular file: each
// kind of thing that can stand at a path, and what the open says of it.

#include "SpecialFiles.h"
#include "plugins/RegularFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>

#include <unistd.h>

using vesk::plugins::openRegularQFile;
using vesk::plugins::RegularFileStatus;

TEST(RegularFile, OpensOnlyRegularFilesAsQFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        QFile plain(dir.filePath("plain.txt"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        plain.write("plugin text");
    }
    ASSERT_TRUE(QFile(dir.filePath("empty.txt")).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    ASSERT_TRUE(QFile::link(dir.filePath("plain.txt"), dir.filePath("link.txt")));
    ASSERT_TRUE(vesk::test::makeFifo(dir.filePath("pipe")));
    ASSERT_TRUE(QFile::link(dir.filePath("pipe"), dir.filePath("pipe-link")));
    const int socket = vesk::test::makeSocket(dir.filePath("socket"));
    ASSERT_GE(socket, 0);
    // A wrongly opened FIFO ends in a failure on the time taken, not a hang.
    const vesk::test::FifoUnblocker unblocker({dir.filePath("pipe")}, std::chrono::seconds(3));

    struct Case {
        const char *name;
        bool opens;
        RegularFileStatus status;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"plain.txt", true, RegularFileStatus::Ok, "plugin text"}, {"empty.txt", true, RegularFileStatus::Ok, ""},
        {"link.txt", true, RegularFileStatus::Ok, "plugin text"},  {"missing.txt", false, RegularFileStatus::Missing, ""},
        {"folder", false, RegularFileStatus::Missing, ""},         {"pipe", false, RegularFileStatus::NotRegular, ""},
        {"pipe-link", false, RegularFileStatus::NotRegular, ""},   {"socket", false, RegularFileStatus::NotRegular, ""},
    };
    QElapsedTimer clock;
    clock.start();
    for (const Case &c : cases) {
        QFile file;
        RegularFileStatus status = c.opens ? RegularFileStatus::Missing : RegularFileStatus::Ok;
        EXPECT_EQ(openRegularQFile(file, dir.filePath(c.name), &status), c.opens) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(file.isOpen(), c.opens) << c.name;
        if (c.opens) {
            EXPECT_TRUE(file.isReadable()) << c.name;
            EXPECT_FALSE(file.isWritable()) << c.name;
            EXPECT_EQ(file.readAll(), c.bytes) << c.name;
        }
        // Without a status to fill, the answer is the same.
        QFile again;
        EXPECT_EQ(openRegularQFile(again, dir.filePath(c.name), nullptr), c.opens) << c.name;
    }
    EXPECT_LT(clock.elapsed(), 2000) << "no FIFO was waited on";
    ::close(socket);
}
