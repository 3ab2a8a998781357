#include "base/MappedFile.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

using vesk::base::MappedFile;
using namespace vesk::test;

namespace {

constexpr std::size_t kPage = 4096;

// Bytes that differ from page to page and within a page.
std::string patterned(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / kPage * 13) & 0xFF);
    return bytes;
}

struct OpenFile {
    std::filesystem::path path;
    int fd = -1;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::unique_ptr<OpenFile> openWith(const std::string &bytes)
{
    auto file = std::make_unique<OpenFile>();
    file->path = makeTempDir() / "mapped.bin";
    writeFile(file->path, bytes);
    file->fd = ::open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(file->fd, 0);
    return file;
}

// The bytes copied; a refused copy must not write, so for a length beyond
// any file here the buffer is kept small.
std::string copied(const MappedFile &mapped, std::uint64_t offset, std::size_t length, bool &ok)
{
    std::string out(std::min<std::size_t>(length, std::size_t{1} << 20), '\x55');
    ok = mapped.copy(offset, length, out.data());
    return out;
}

// A SIGBUS caused in a mapped page the file no longer has, outside any
// guarded copy. The process is expected to end inside.
void faultOutsideACopy(const std::filesystem::path &path)
{
    const int fd = ::open(path.c_str(), O_RDWR);
    const auto mapped = MappedFile::map(fd, 8 * kPage);
    if (!mapped || ::ftruncate(fd, kPage) != 0)
        _exit(90);
    char byte = 0;
    if (mapped->copy(5 * kPage, 1, &byte))
        _exit(91); // the guarded copy must have failed
    const auto *lost = static_cast<const volatile char *>(::mmap(nullptr, 8 * kPage, PROT_READ, MAP_SHARED, fd, 0));
    if (lost == MAP_FAILED)
        _exit(92);
    byte = lost[5 * kPage]; // an unguarded load from a lost page
    _exit(93);
}

void noCoreFile()
{
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

void setAction(void (*handler)(int), int flags)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(SIGBUS, &action, nullptr);
}

void exit42(int) { _exit(42); }
void exit43WithInfo(int, siginfo_t *info, void *) { _exit(info && info->si_code > 0 ? 43 : 44); }

// Like the program's crash hooks: reset on entry, leave a mark, raise again.
void markAndRaise(int sig)
{
    (void)!::write(STDERR_FILENO, "crash record\n", 13);
    raise(sig);
}

struct sigaction handedBack {};
// A handler that hands every signal on to the one it found (ours).
void handBack(int sig, siginfo_t *info, void *context) { handedBack.sa_sigaction(sig, info, context); }

} // namespace

TEST(MappedFile, CopiesInsideTheMappingOnly)
{
    const std::string bytes = patterned(3 * kPage + 100);
    const auto file = openWith(bytes);
    const auto mapped = MappedFile::map(file->fd, bytes.size());
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->size(), bytes.size());
    struct Case {
        std::uint64_t offset;
        std::size_t length;
        bool ok;
    };
    const std::size_t size = bytes.size();
    const Case cases[] = {
        {0, size, true},      {0, 1, true},           {kPage - 3, 10, true},      {size - 1, 1, true},
        {size, 0, true},      {17, 0, true},          {size - 5, 6, false},       {size, 1, false},
        {size + 1, 0, false}, {UINT64_MAX, 1, false}, {UINT64_MAX - 2, 4, false}, {1, SIZE_MAX, false},
    };
    for (const Case &c : cases) {
        bool ok = false;
        const std::string got = copied(*mapped, c.offset, c.length, ok);
        EXPECT_EQ(ok, c.ok) << c.offset << "+" << c.length;
        if (c.ok)
            EXPECT_EQ(got, bytes.substr(c.offset, c.length)) << c.offset << "+" << c.length;
    }

    // The mapping may hold fewer bytes than the file; the descriptor may go.
    const auto shorter = MappedFile::map(file->fd, 100);
    ASSERT_TRUE(shorter);
    ::close(file->fd);
    file->fd = -1;
    bool ok = false;
    EXPECT_EQ(copied(*shorter, 90, 10, ok), bytes.substr(90, 10));
    EXPECT_TRUE(ok);
    copied(*shorter, 90, 11, ok);
    EXPECT_FALSE(ok);
}

TEST(MappedFile, WhatCannotBeMappedGivesNothing)
{
    const auto file = openWith("abc");
    EXPECT_FALSE(MappedFile::map(file->fd, 0));
    EXPECT_FALSE(MappedFile::map(-1, 10));
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_FALSE(MappedFile::map(pipeEnds[0], 10));
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    const int folder = ::open(makeTempDir().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    EXPECT_FALSE(MappedFile::map(folder, 10));
    ::close(folder);
}

TEST(MappedFile, ChangesInPlaceAreSeenAndACutFileFailsCleanly)
{
    const std::string bytes = patterned(16 * kPage);
    const auto file = openWith(bytes);
    const auto mapped = MappedFile::map(file->fd, bytes.size());
    ASSERT_TRUE(mapped);

    // Written in place: the mapping shares the file's pages.
    {
        const int writer = ::open(file->path.c_str(), O_WRONLY);
        ASSERT_EQ(::pwrite(writer, "CHANGED", 7, 2 * kPage), 7);
        ::close(writer);
    }
    bool ok = false;
    EXPECT_EQ(copied(*mapped, 2 * kPage, 7, ok), "CHANGED");
    EXPECT_TRUE(ok);

    // Cut to four pages and 100 bytes while mapped: copies that reach a page
    // the file no longer has fail; those before the cut still read.
    std::filesystem::resize_file(file->path, 4 * kPage + 100);
    struct Case {
        std::uint64_t offset;
        std::size_t length;
        bool ok;
    };
    const Case cases[] = {
        {0, kPage, true},           {3 * kPage, kPage + 100, true},     {8 * kPage, 10, false},
        {16 * kPage - 1, 1, false}, {4 * kPage + 10, 2 * kPage, false}, // starts in the last page, reaches a lost one
        {kPage, 15 * kPage, false},
    };
    std::string current = bytes.substr(0, 4 * kPage + 100);
    current.replace(2 * kPage, 7, "CHANGED");
    // Many threads at once, each failing and reading in turn.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                for (const Case &c : cases) {
                    std::string got(c.length, '\0');
                    const bool read = mapped->copy(c.offset, c.length, got.data());
                    if (read != c.ok || (read && got != current.substr(c.offset, c.length)))
                        ++wrong;
                }
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // The whole remaining file still reads, with the bytes written in place.
    EXPECT_EQ(copied(*mapped, 0, current.size(), ok), current);
    EXPECT_TRUE(ok);
}

TEST(MappedFile, FaultsOutsideACopyReachTheHandlerBeforeOurs)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto file = openWith(patterned(8 * kPage));
    const std::filesystem::path path = file->path;
    const auto withAction = [&](void (*handler)(int), int flags) {
        noCoreFile();
        setAction(handler, flags);
        faultOutsideACopy(path);
    };

    // No handler before ours: the process ends by SIGBUS as it would have.
    EXPECT_EXIT(withAction(SIG_DFL, 0), testing::KilledBySignal(SIGBUS), "");
    // A handler that was in place is run, with or without its details.
    EXPECT_EXIT(withAction(exit42, 0), testing::ExitedWithCode(42), "");
    EXPECT_EXIT(
        {
            noCoreFile();
            struct sigaction action {};
            action.sa_sigaction = exit43WithInfo;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_SIGINFO;
            sigaction(SIGBUS, &action, nullptr);
            faultOutsideACopy(path);
        },
        testing::ExitedWithCode(43), "");
    // A handler that resets itself and raises again ends the process by the
    // signal after it has run.
    EXPECT_EXIT(withAction(markAndRaise, SA_RESETHAND), testing::KilledBySignal(SIGBUS), "crash record");
    // A handler put in after ours, which hands faults back to ours, does not
    // make the two call each other without end.
    EXPECT_EXIT(
        {
            noCoreFile();
            setAction(SIG_DFL, 0);
            const int fd = ::open(path.c_str(), O_RDONLY);
            const auto first = MappedFile::map(fd, kPage);
            struct sigaction action {};
            action.sa_sigaction = handBack;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_SIGINFO;
            sigaction(SIGBUS, &action, &handedBack);
            // Mapping again puts ours first once more, handing on to handBack.
            faultOutsideACopy(path);
        },
        testing::KilledBySignal(SIGBUS), "");
    // A SIGBUS sent by a process rather than caused by a fault is handed on
    // the same way; an ignored one stays ignored.
    EXPECT_EXIT(
        {
            noCoreFile();
            setAction(SIG_DFL, 0);
            const int fd = ::open(path.c_str(), O_RDONLY);
            const auto mapped = MappedFile::map(fd, kPage);
            raise(SIGBUS);
            _exit(0);
        },
        testing::KilledBySignal(SIGBUS), "");
    for (const int flags : {0, SA_SIGINFO}) {
        EXPECT_EXIT(
            {
                setAction(SIG_IGN, flags);
                const int fd = ::open(path.c_str(), O_RDONLY);
                const auto mapped = MappedFile::map(fd, kPage);
                raise(SIGBUS);
                char byte = 0;
                _exit(mapped && mapped->copy(0, 1, &byte) ? 7 : 8);
            },
            testing::ExitedWithCode(7), "")
            << "flags " << flags;
    }
}
