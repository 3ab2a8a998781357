#include "app/shell/CrashHooks.h"

#include "SupervisorRun.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <csignal>

using namespace vesk::app::shell;
using namespace vesk::test;

namespace {

// before and after are clock readings around the run, so a correct crash time must lie between
// them.
struct CrashFile {
    ShellChildRun run;
    std::string text;
    std::vector<std::string> lines;
    long long before = 0;
    long long after = 0;
};

// Runs the stand-in unsupervised with one action and reads its crash file.
CrashFile crashWith(const std::string &action, std::map<std::string, std::string> env = {})
{
    // Set last, so it wins over the caller's map. Without a supervisor, the wait result is that of
    // the crashing process itself.
    env["VESK_NO_SUPERVISOR"] = "1";
    CrashFile crash;
    crash.before = QDateTime::currentMSecsSinceEpoch();
    crash.run = runShellChild({action}, {}, env);
    crash.after = QDateTime::currentMSecsSinceEpoch();
    crash.text = readFile(crash.run.appDataDir() / "last-crash.txt");
    crash.lines = linesOf(crash.text);
    return crash;
}

// "<ms>@<version> <header>" split into its parts.
struct Header {
    // timeMs stays at -1 when the part before the at sign is not all digits, which fails any
    // comparison with a real time.
    long long timeMs = -1;
    std::string version;
    bool hasAt = false;
    std::string text;
};

Header splitHeader(const std::string &line)
{
    Header h;
    const auto space = line.find(' ');
    std::string head = line.substr(0, space);
    const auto at = head.find('@');
    h.hasAt = at != std::string::npos;
    h.version = h.hasAt ? head.substr(at + 1) : "";
    const std::string number = head.substr(0, at);
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
        h.timeMs = std::stoll(number);
    h.text = space == std::string::npos ? "" : line.substr(space + 1);
    return h;
}

// Accepts "  at <module>+0x<hex>" with lower-case digits and no leading zeros, apart from a plain
// 0. The module name starts at index 5, so a plus sign found there means that the name is empty.
bool isFrameLine(const std::string &line)
{
    if (line.rfind("  at ", 0) != 0)
        return false;
    // Searching from the right lets the module name itself contain "+0x".
    const auto plus = line.rfind("+0x");
    if (plus == std::string::npos || plus <= 5 || plus + 3 >= line.size())
        return false;
    const std::string hex = line.substr(plus + 3);
    return hex.find_first_not_of("0123456789abcdef") == std::string::npos && (hex == "0" || hex[0] != '0');
}

// Frames name a module without its folder, so the path is cut to the file name.
std::string childName() { return std::filesystem::path(SHELL_CHILD_PATH).filename().string(); }

} // namespace

TEST(CrashHooksTest, ParsesCrashRecords)
{
    struct Case {
        QString text;
        bool parsed;
        qint64 firstSeen;
        QString version, summary, detail;
    };
    const std::vector<Case> cases{
        {"1700000000000@1.1.17 unhandled exception 0xC0000005\n  at Qt6Core.dll+0x1a2b\n", true, 1700000000000, "1.1.17",
         "unhandled exception 0xC0000005", "at Qt6Core.dll+0x1a2b"},
        {"1700000000000 std::terminate called", true, 1700000000000, "", "std::terminate called", ""},
        {"  \n1700000000001@ qFatal: a b c\n  at x+0x1\n  at y+0x2\n\n", true, 1700000000001, "", "qFatal: a b c",
         "at x+0x1\n  at y+0x2"},
        {"12@1.0@2 x", true, 12, "1.0@2", "x", ""},
        {"-5 odd", true, -5, "", "odd", ""},
        {"", false, 0, "", "", ""},
        {"1700000000000", false, 0, "", "", ""},
        {"crash 1700000000000 boom", false, 0, "", "", ""},
        {"@1.1.17 unhandled exception", false, 0, "", "", ""},
        {"17000x@1.1.17 boom", false, 0, "", "", ""},
        {"99999999999999999999 too big", false, 0, "", "", ""},
        {"+12 plus sign", false, 0, "", "", ""},
    };
    for (const auto &c : cases) {
        const auto record = parseCrashRecord(c.text);
        ASSERT_EQ(record.has_value(), c.parsed) << qPrintable(c.text);
        // A refused text has no fields to compare.
        if (!record)
            continue;
        EXPECT_EQ(record->category, "fatal");
        EXPECT_EQ(record->firstSeenMs, c.firstSeen);
        EXPECT_EQ(record->count, 1);
        EXPECT_EQ(record->appVersion, c.version) << qPrintable(c.text);
        EXPECT_EQ(record->summary, c.summary) << qPrintable(c.text);
        EXPECT_EQ(record->detail, c.detail) << qPrintable(c.text);
    }
}

TEST(CrashHooksTest, FatalSignalLeavesARecordWithAModuleAndOffsetTrace)
{
    const CrashFile crash = crashWith("segv");
    ASSERT_TRUE(crash.run.result.finished);
    EXPECT_EQ(crash.run.result.signal, SIGSEGV); // the process still dies as it would without the hooks
    ASSERT_GE(crash.lines.size(), 3u) << crash.text;

    const Header h = splitHeader(crash.lines[0]);
    EXPECT_GE(h.timeMs, crash.before);
    EXPECT_LE(h.timeMs, crash.after);
    EXPECT_EQ(h.version, "1.1.17");
    // The code is the signal number in eight hex digits: SIGSEGV is 11, or 0x0000000B.
    EXPECT_EQ(h.text, "unhandled exception 0x0000000B");
    // One header, one faulting frame and 32 stack frames make at most 34 lines.
    EXPECT_LE(crash.lines.size(), 1u + 1u + 32u); // the faulting frame and up to 32 stack frames
    // Frames in system libraries are allowed too, but at least one has to lie in the program
    // itself.
    bool namesTheProgram = false;
    for (std::size_t i = 1; i < crash.lines.size(); ++i) {
        EXPECT_TRUE(isFrameLine(crash.lines[i])) << crash.lines[i];
        namesTheProgram |= crash.lines[i].rfind("  at " + childName() + "+0x", 0) == 0;
    }
    EXPECT_TRUE(namesTheProgram) << crash.text;

    const auto record = parseCrashRecord(QString::fromStdString(crash.text));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->summary, "unhandled exception 0x0000000B");
    EXPECT_EQ(record->appVersion, "1.1.17");
    EXPECT_EQ(record->firstSeenMs, h.timeMs);
    // The detail has lost the two leading blanks of its first line. "at " and "+0" are five
    // characters, which with the name's length gives the part compared.
    EXPECT_EQ(record->detail.left(5 + static_cast<int>(childName().size())), QString::fromStdString("at " + childName() + "+0"));

    // The first frame is the faulting instruction: its offset leads back to the crashing function.
    VESK_REQUIRE_PROGRAM("addr2line", "binutils");
    const std::string first = crash.lines[1];
    ASSERT_EQ(first.rfind("  at " + childName() + "+0x", 0), 0u) << first;
    // Skips the plus sign but keeps "0x", the form in which addr2line is given the offset.
    const std::string offset = first.substr(first.rfind("+0x") + 1);
    std::string out;
    ASSERT_EQ(runCommand("addr2line -f -C -e '" + std::string(SHELL_CHILD_PATH) + "' " + offset, &out), 0);
    EXPECT_NE(out.find("crashHere"), std::string::npos) << out;
}

// All three ways end in abort(), so the header is what tells them apart. A thrown int carries no
// message, hence the "unknown type" text.
TEST(CrashHooksTest, TerminateLeavesItsHeaderAndAborts)
{
    struct Case {
        const char *action;
        const char *header;
    };
    const std::vector<Case> cases{
        {"throw-runtime", "uncaught exception: boom"},
        {"throw-int", "uncaught exception of unknown type"},
        {"terminate", "std::terminate called"},
    };
    for (const auto &c : cases) {
        const CrashFile crash = crashWith(c.action);
        EXPECT_EQ(crash.run.result.signal, SIGABRT) << c.action;
        ASSERT_GE(crash.lines.size(), 2u) << c.action;
        EXPECT_EQ(splitHeader(crash.lines[0]).text, c.header);
        for (std::size_t i = 1; i < crash.lines.size(); ++i)
            EXPECT_TRUE(isFrameLine(crash.lines[i])) << crash.lines[i];
    }
}

TEST(CrashHooksTest, FatalMessageIsCutAndTheAbortAfterItWritesNothingMore)
{
    const CrashFile crash = crashWith("fatal 2000");
    EXPECT_EQ(crash.run.result.signal, SIGABRT);
    ASSERT_GE(crash.lines.size(), 2u) << crash.text;
    const Header h = splitHeader(crash.lines[0]);
    EXPECT_EQ(h.version, "1.1.17");
    // "qFatal: " is 8 characters and 892 of the 2,000 x are kept, so the header text is 900
    // characters long.
    EXPECT_EQ(h.text, "qFatal: " + std::string(892, 'x'));
    // the SIGABRT that ends the process began no second record
    EXPECT_EQ(crash.text.find("unhandled exception"), std::string::npos);
    for (std::size_t i = 1; i < crash.lines.size(); ++i)
        EXPECT_TRUE(isFrameLine(crash.lines[i])) << crash.lines[i];
}

TEST(CrashHooksTest, OverlongHeaderIsCutToOneWholeLine)
{
    // 2,000 two-byte characters after "uncaught exception: ": far over the line limit.
    const CrashFile crash = crashWith("throw-long 2000");
    EXPECT_EQ(crash.run.result.signal, SIGABRT);
    ASSERT_GE(crash.lines.size(), 2u) << crash.text.substr(0, 200);
    const std::string &header = crash.lines[0];
    // The two bounds leave a few bytes of play: the line with its line feed must fit into 1,023
    // bytes, yet be filled nearly to the end. Cutting before a two-byte character may leave a byte
    // unused.
    EXPECT_LE(header.size() + 1, 1023u); // with its line feed
    EXPECT_GE(header.size() + 1, 1020u);
    EXPECT_EQ(splitHeader(header).text.rfind("uncaught exception: \xC3\xA9", 0), 0u);
    // cut between two characters, never inside one
    const QByteArray bytes = QByteArray::fromStdString(header);
    // Decoding replaces a broken sequence with another character, so the bytes come back the same
    // just when no character was split.
    EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes);
    EXPECT_TRUE(bytes.endsWith("\xC3\xA9"));
    // the trace still starts on a line of its own
    for (std::size_t i = 1; i < crash.lines.size(); ++i)
        EXPECT_TRUE(isFrameLine(crash.lines[i])) << crash.lines[i];
}

TEST(CrashHooksTest, OnlyTheFirstEventOfAProcessWritesARecord)
{
    // A fatal message wrote its record; the terminate that follows adds nothing.
    const CrashFile crash = crashWith("fatal-then-terminate");
    EXPECT_EQ(crash.run.result.signal, SIGABRT);
    ASSERT_GE(crash.lines.size(), 2u) << crash.text;
    EXPECT_EQ(splitHeader(crash.lines[0]).text, "qFatal: first words");
    EXPECT_EQ(crash.text.find("std::terminate called"), std::string::npos) << crash.text;
    EXPECT_EQ(crash.text.find("unhandled exception"), std::string::npos) << crash.text;
    for (std::size_t i = 1; i < crash.lines.size(); ++i)
        EXPECT_TRUE(isFrameLine(crash.lines[i])) << crash.lines[i];
}

TEST(CrashHooksTest, AddressInNoModuleIsNamedQuestionMarkWithItsAbsoluteValue)
{
    const CrashFile crash = crashWith("frame-nowhere");
    ASSERT_TRUE(crash.run.result.exited);
    ASSERT_EQ(crash.lines.size(), 2u) << crash.text;
    EXPECT_EQ(splitHeader(crash.lines[0]).text, "probe");
    // With no module there is no base to subtract, so the address appears whole.
    EXPECT_EQ(crash.lines[1], "  at ?+0x1a2b0");
}

TEST(CrashHooksTest, EmptyVersionLeavesNoAtSign)
{
    const CrashFile crash = crashWith("segv", {{"SHELLCHILD_VERSION", "none"}});
    ASSERT_FALSE(crash.lines.empty());
    const Header h = splitHeader(crash.lines[0]);
    EXPECT_FALSE(h.hasAt) << crash.lines[0];
    EXPECT_GE(h.timeMs, crash.before);
    EXPECT_EQ(h.text, "unhandled exception 0x0000000B");
}

TEST(CrashHooksTest, NewerCrashReplacesAnUnsentRecord)
{
    const auto dataHome = makeTempDir("replace");
    const auto crashFile = dataHome / "QUORVALE" / "VESKGIS" / "last-crash.txt";
    writeFile(crashFile, "1600000000000@1.0 old crash\n  at old+0x1\n");
    // This XDG_DATA_HOME replaces the one runShellChild picks, so the folder in run is not the one
    // used and the file is read through crashFile.
    const ShellChildRun run =
        runShellChild({"terminate"}, {}, {{"VESK_NO_SUPERVISOR", "1"}, {"XDG_DATA_HOME", dataHome.string()}});
    const std::string text = readFile(crashFile);
    EXPECT_EQ(splitHeader(linesOf(text).at(0)).text, "std::terminate called");
    // "old" occurs in both the earlier header and its frame, so its absence shows that the file
    // was replaced and not appended to.
    EXPECT_EQ(text.find("old"), std::string::npos);
}

TEST(CrashHooksTest, UnwritableFolderLosesTheRecordButNotTheCrash)
{
    const auto dir = makeTempDir("blocked");
    writeFile(dir / "not-a-folder", "x"); // the data folder cannot be created below a file
    const ShellChildRun run =
        runShellChild({"segv"}, {}, {{"VESK_NO_SUPERVISOR", "1"}, {"XDG_DATA_HOME", (dir / "not-a-folder").string()}});
    ASSERT_TRUE(run.result.finished);
    // Failing to store the record must not change how the process dies, so the signal is still
    // that of the fault.
    EXPECT_EQ(run.result.signal, SIGSEGV);
}
