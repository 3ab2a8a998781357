// The settings writer's thread: the order in which values land, writes
// replaced while they wait, the waits for them, and the map-item ledger's
// background save beside its ordinary one.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QSettings>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "gis/document/MapItemLedger.h"
#include "gis/document/SettingsWriter.h"

using namespace vesk::gis::document;

namespace {

// Holds the writer's thread inside a write until opened.
class Gate {
public:
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void passThrough()
    {
        {
            std::lock_guard lock(m_mutex);
            m_waiting = true;
        }
        m_changed.notify_all();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_open; });
    }
    void awaitWaiting()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_waiting; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_waiting = false;
};

// A write of `key` that holds the writer until the gate opens.
void holdTheWriter(Gate &gate, const char *key)
{
    settingsWriter().write(QString::fromLatin1(key), [&gate] {
        gate.passThrough();
        return QByteArray("held");
    });
    gate.awaitWaiting();
}

} // namespace

TEST(SettingsWriter, ReplacesWaitingWritesAndAnswersOnceWritten)
{
    Gate gate;
    holdTheWriter(gate, "test/first");

    // Three writes of one key while the writer is busy: only the newest
    // copy is encoded and stored; the other key keeps its own.
    std::atomic<int> made[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        settingsWriter().write(QStringLiteral("test/value"), [&made, i] {
            ++made[i];
            return QByteArray::number(i);
        });
    settingsWriter().write(QStringLiteral("test/other"), [] { return QByteArray("other"); });
    EXPECT_FALSE(settingsWriter().idle());

    QObject context;
    bool answered = false;
    QByteArray seen;
    settingsWriter().whenWritten(&context, [&] {
        answered = true;
        seen = QSettings().value("test/value").toByteArray();
    });
    auto gone = std::make_unique<QObject>();
    bool answeredGone = false;
    settingsWriter().whenWritten(gone.get(), [&] { answeredGone = true; });
    gone.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered) << "nothing is written while the writer is held";

    gate.open();
    settingsWriter().flush();
    EXPECT_TRUE(settingsWriter().idle());
    EXPECT_EQ(QSettings().value("test/first").toByteArray(), "held");
    EXPECT_EQ(QSettings().value("test/value").toByteArray(), "2");
    EXPECT_EQ(QSettings().value("test/other").toByteArray(), "other");
    EXPECT_EQ(made[0] + made[1], 0);
    EXPECT_EQ(made[2], 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));
    EXPECT_EQ(seen, "2") << "answered once the value is in the settings";
    QCoreApplication::processEvents();
    EXPECT_FALSE(answeredGone) << "not for a context that went first";
}

TEST(SettingsWriter, TheLedgersBackgroundSaveStoresWhatItsSaveStoresAndNeverLandsLate)
{
    const vesk::base::ManualClock clock(1'700'000'000'000);
    MapItemLedger &ledger = mapItemLedger(clock);
    ledger.clear();
    ledger.setEntry("a", {"1:1", 100});
    ledger.setEntry("b", {"2:2", 200});
    ledger.addTombstone("gone", 300);
    ledger.setExtrasText("a", R"({"type":"circle"})");
    const char *keys[] = {"items/ledger", "items/tombstones", "items/extras"};

    // The same ledger stored both ways gives the same bytes.
    ledger.saveInBackground();
    EXPECT_FALSE(ledger.changed());
    settingsWriter().flush();
    QByteArray background[3];
    for (int i = 0; i < 3; ++i)
        background[i] = QSettings().value(keys[i]).toByteArray();
    ledger.clear();
    ledger.setEntry("a", {"1:1", 100});
    ledger.setEntry("b", {"2:2", 200});
    ledger.addTombstone("gone", 300);
    ledger.setExtrasText("a", R"({"type":"circle"})");
    ledger.save();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(QSettings().value(keys[i]).toByteArray(), background[i]) << keys[i];

    // A background save still waiting when the ledger is saved the
    // ordinary way lands first: the newer entry stays.
    Gate gate;
    holdTheWriter(gate, "test/first");
    ledger.setEntry("a", {"old:1", 400});
    ledger.saveInBackground();
    ledger.setEntry("a", {"new:1", 500});
    std::atomic<bool> saved = false;
    std::thread saving([&] {
        // The writer is held: open it from here once save waits for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(saved);
        gate.open();
    });
    ledger.save();
    saved = true;
    saving.join();
    settingsWriter().flush();
    MapItemLedger stored;
    stored.load(clock.wallMs());
    ASSERT_NE(stored.entry("a"), nullptr);
    EXPECT_EQ(stored.entry("a")->hash, "new:1");
    EXPECT_EQ(stored.entry("a")->time, 500);
}
