// The log file: line format, which messages are written, repeat folding and
// the size rule at start.
#include "app/shell/LogFile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <mutex>

#include <thread>
#include <vector>

using vesk::app::shell::logging::resetRepeatState;

namespace {

using namespace vesk::app::shell;

// Monotonic 1,000,000 ms is 2025-03-04T05:06:40Z on the wall.
vesk::base::ManualClock g_clock(1'741'064'800'000, 1'000'000);
// Moves the clock by the difference to its present reading. The step can be negative: after a test
// that ended at 1,024,000 ms, setNow(1'000'000) advances by -24,000 ms, and the wall time goes
// back with it.
void setNow(qint64 steadyMs) { g_clock.advanceMs(steadyMs - g_clock.steadyMs()); }

QStringList g_previous;     // what reached the previous handler
std::mutex g_previousMutex; // the handler runs on every thread that logs
// The entry is built before the lock is taken, so the mutex covers just the append to the shared
// list.
void recordingHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    const QString entry = QString::fromLatin1(logTypeName(type)) + ":" + text;
    std::lock_guard lock(g_previousMutex);
    g_previous << entry;
}

// Gives each test no log file, the same start time, no remembered message and an empty g_previous,
// with the log handler installed on top of recordingHandler. All of this is state of the whole
// process, so one test's leftovers would otherwise change the next one's result.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QCoreApplication::setOrganizationName("QUORVALE-test");
        QCoreApplication::setApplicationName("VESKGIS-log-test");
        QFile::remove(logFilePath());
        setNow(1'000'000);
        g_previous.clear();
        resetRepeatState();
        qInstallMessageHandler(recordingHandler);
        installLogFile(g_clock); // remembers recordingHandler as the previous one
    }
    void TearDown() override
    {
        // Also runs after tests that have already restored the handler themselves, so a second
        // call in a row has to be harmless. The null handler after it brings back Qt's default
        // one.
        restoreMessageHandler();
        qInstallMessageHandler(nullptr);
    }
    // A missing file gives an empty list, the same as a file without lines. SkipEmptyParts drops
    // the empty piece after the last line break.
    static QStringList lines()
    {
        QFile file(logFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // Drops all up to the first space, which ends the stamp: "2025-03-04T05:06:40Z warning A"
    // becomes "warning A".
    static QStringList bodies() // the lines without their time stamp
    {
        QStringList out;
        for (const QString &line : lines())
            out << line.section(' ', 1);
        return out;
    }
};

TEST_F(LogFileTest, WarningEveryThreeSecondsIsFoldedPerTenSecondWindow)
{
    // The warning at 0 s is written and those at 3, 6 and 9 s are counted. The one at 12 s falls
    // outside the ten seconds, so the summary of 3 is written and then the warning itself, which
    // opens the next window. 15, 18 and 21 s are counted again, and 24 s closes that window the
    // same way.
    for (int s = 0; s <= 24; s += 3) {
        setNow(1'000'000 + s * 1000);
        qWarning("disk almost full");
    }
    // Restoring writes a pending summary, but none is due here: the warning at 24 s has just
    // opened a window without repeats, so the list ends with it.
    restoreMessageHandler();
    const QStringList expected = {"warning disk almost full", "warning (last message repeated 3 more times)",
                                  "warning disk almost full", "warning (last message repeated 3 more times)",
                                  "warning disk almost full"};
    EXPECT_EQ(bodies(), expected);
    // The summaries carry the time they are written, not the time of the repeats.
    EXPECT_TRUE(lines().at(1).startsWith("2025-03-04T05:06:52Z")) << lines().at(1).toStdString();
}

TEST_F(LogFileTest, SequencesOfTypesAndTexts)
{
    struct Step {
        QtMsgType type;
        const char *text;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        QStringList expected;
    };
    // A repeat needs both the same type and the same text. In the info case the "i" between the
    // two A's does not end the run, so the second A still counts as a repeat and its summary
    // appears when C arrives.
    const Case cases[] = {
        {"repeat_then_other",
         {{QtWarningMsg, "A"}, {QtWarningMsg, "A"}, {QtWarningMsg, "B"}},
         {"warning A", "warning (last message repeated 1 more times)", "warning B"}},
        {"type_differs", {{QtWarningMsg, "A"}, {QtCriticalMsg, "A"}}, {"warning A", "critical A"}},
        {"info_is_neither_written_nor_compared",
         {{QtWarningMsg, "A"}, {QtInfoMsg, "i"}, {QtWarningMsg, "A"}, {QtWarningMsg, "C"}},
         {"warning A", "warning (last message repeated 1 more times)", "warning C"}},
        {"debug_never_written", {{QtDebugMsg, "d"}}, {}},
        {"placeholders_kept", {{QtWarningMsg, "100%1 done %2"}}, {"warning 100%1 done %2"}},
        {"case_sensitive", {{QtWarningMsg, "a"}, {QtWarningMsg, "A"}}, {"warning a", "warning A"}},
    };
    for (const auto &c : cases) {
        QFile::remove(logFilePath());
        // Without this, the first step of a case could be compared with the last message of the
        // case before it.
        resetRepeatState();
        for (const auto &step : c.steps) {
            // All 13 steps of the table together take 1.3 s, well inside one ten-second window, so
            // no summary here is caused by time running out.
            g_clock.advanceMs(100);
            QMessageLogger().debug(); // no-op keeps the logger alive in all builds
            switch (step.type) {
            // The text goes in as an argument, not as the format, so the percent signs of "100%1
            // done %2" reach the handler unchanged.
            case QtWarningMsg: qWarning("%s", step.text); break;
            case QtCriticalMsg: qCritical("%s", step.text); break;
            case QtInfoMsg: qInfo("%s", step.text); break;
            default: qDebug("%s", step.text); break;
            }
        }
        {
            // flush the pending summary the way the end of the run does
            restoreMessageHandler();
            // The flush took the handler off. It is put back directly, without the size check that
            // installLogFile() does at start, so that the next case is logged too.
            qInstallMessageHandler(logMessageHandler);
        }
        EXPECT_EQ(bodies(), c.expected) << c.name;
    }
}

TEST_F(LogFileTest, RepeatsAreNotPassedOnButDebugAndInfoAre)
{
    qDebug("dbg");
    qInfo("inf");
    qWarning("same");
    qWarning("same");
    // The second "same" is held back from the previous handler as well as from the file, while
    // debug and info pass through although the file never gets them.
    EXPECT_EQ(g_previous, (QStringList{"debug:dbg", "info:inf", "warning:same"}));
}

TEST_F(LogFileTest, FatalIsPassedOnEvenWhenCountedAsARepeat)
{
    // Called directly: a real qFatal would end the test program after the handler.
    const QMessageLogContext context;
    logMessageHandler(QtFatalMsg, context, QStringLiteral("boom"));
    logMessageHandler(QtFatalMsg, context, QStringLiteral("boom"));
    logMessageHandler(QtCriticalMsg, context, QStringLiteral("bad"));
    logMessageHandler(QtCriticalMsg, context, QStringLiteral("bad"));
    // The second "boom" is passed on although the file folds it; the second "bad" is not. Four
    // calls therefore leave three entries.
    EXPECT_EQ(g_previous, (QStringList{"fatal:boom", "fatal:boom", "critical:bad"}));
    // No later message follows the second "bad", so its summary is written only by this restore.
    restoreMessageHandler();
    EXPECT_EQ(bodies(), (QStringList{"fatal boom", "fatal (last message repeated 1 more times)", "critical bad",
                                     "critical (last message repeated 1 more times)"}));
}

TEST_F(LogFileTest, ALineThatCannotBeWrittenStillStartsARepeatWindow)
{
    // The data folder is a file for a moment: the line is lost without a trace,
    // but the same warning right after counts as its repeat.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QString blocker = QString::fromUtf8(dataHome) + QStringLiteral("-blocker");
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The data folder is now a regular file, so no log file can be created below it. This takes
    // effect after installLogFile() has run because the path is worked out again when a message is
    // written.
    qputenv("XDG_DATA_HOME", blocker.toUtf8());
    g_clock.advanceMs(100);
    qWarning("lost");
    // Put back before lines() is called, which looks up the path through the same variable.
    qputenv("XDG_DATA_HOME", dataHome);
    QFile::remove(blocker);
    EXPECT_TRUE(lines().isEmpty());
    g_clock.advanceMs(100);
    qWarning("lost");
    g_clock.advanceMs(100);
    qWarning("next");
    // The summary stands without the line it refers to: the first "lost" never reached the file,
    // the second was counted as 1 repeat, and "next" brought the summary out.
    EXPECT_EQ(bodies(), (QStringList{"warning (last message repeated 1 more times)", "warning next"}));
}

TEST_F(LogFileTest, LinesOfManyThreadsStayWhole)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // Thread and line number make all 400 texts different, so nothing is folded, however
            // the threads interleave.
            for (int i = 0; i < 50; ++i)
                qWarning("thread %d line %d", t, i);
        });
    // All threads have ended before the handler is taken off, so no message can slip past the log
    // file.
    for (auto &thread : threads)
        thread.join();
    restoreMessageHandler();
    const QStringList all = bodies();
    ASSERT_EQ(all.size(), 400);
    for (const QString &body : all)
        EXPECT_TRUE(body.startsWith("warning thread ") && body.count(' ') == 4) << body.toStdString();
}

TEST_F(LogFileTest, LineFormatIsUtcStampTypeText)
{
    qCritical("Grüße aus dem Feld");
    const QStringList all = lines();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0], "2025-03-04T05:06:40Z critical Grüße aus dem Feld");
    EXPECT_STREQ(logTypeName(QtFatalMsg), "fatal");
    // The function takes plain numbers: 4 is the value of QtInfoMsg, and 42, which is no Qt
    // message type, gets the general word.
    EXPECT_STREQ(logTypeName(4), "info");
    EXPECT_STREQ(logTypeName(42), "message");
}

TEST_F(LogFileTest, OversizedFileIsDeletedAtStartButTheLimitItselfSurvives)
{
    restoreMessageHandler();
    // 2097152 is 2 * 1024 * 1024 bytes. A file of exactly that size is kept, and one byte more
    // gets it deleted.
    for (qint64 size : {qint64(2097152), qint64(2097153)}) {
        {
            QFile file(logFilePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(size, 'x'));
        }
        installLogFile(g_clock);
        restoreMessageHandler();
        // QFile::size() is 0 for a file that does not exist, so a deleted file counts as not
        // survived. Nothing is logged between install and restore, which would change the size.
        const bool survived = QFile(logFilePath()).size() == size;
        EXPECT_EQ(survived, size == 2097152) << size;
    }
    installLogFile(g_clock);
}

} // namespace
