// The settings writer's thread: the order in which values land, writes
// replaced while they wait, the waits for them, and the map-item ledger's
// background save beside its ordinary one, and what those saves store.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QSettings>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// A save hands the writer only the changes since the one before; the
// writer's own copy of the parts must stay what the ledger holds through
// loads, clears, erasures of absent ids, runs longer than a part (handed
// over whole), saves of both kinds and saves that wait behind a held
// writer. After each step the stored parts are compared with the ledger's
// tables written out here.
TEST(SettingsWriter, TheLedgersSavesStoreExactlyItsTablesAfterEachRunOfChanges)
{
    const int64_t now = 1'700'000'000'000;
    MapItemLedger ledger;
    ledger.clear();
    const auto expected = [&ledger] {
        nlohmann::json entries = nlohmann::json::object();
        for (const auto &[id, entry] : ledger.entries())
            entries[id] = {{"h", entry.hash}, {"t", entry.time}};
        const nlohmann::json tombstones(ledger.tombstones());
        const nlohmann::json extras(ledger.extras());
        return std::vector<std::string>{entries.dump(), tombstones.dump(), extras.dump()};
    };
    const auto stored = [] {
        std::vector<std::string> out;
        for (const char *key : {"items/ledger", "items/tombstones", "items/extras"})
            out.push_back(QSettings().value(key).toByteArray().toStdString());
        return out;
    };
    struct Step {
        const char *what;
        std::function<void()> change;
        bool background;
        bool heldWriter;
    };
    const std::vector<Step> steps = {
        {"a few rows of each part",
         [&] {
             ledger.setEntry("a", {"1:1", 100});
             ledger.setEntry("b", {"2:2", 200});
             ledger.addTombstone("t", 300);
             ledger.setExtrasText("a", R"({"type":"circle"})");
         },
         false, false},
        {"replaced, erased and absent rows",
         [&] {
             ledger.setEntry("a", {"1:2", 150});
             ledger.eraseEntry("b");
             ledger.eraseEntry("never");
             ledger.addTombstone("t", 250); // the later one stays
             ledger.eraseExtras("never");
             ledger.eraseTombstone("never");
         },
         true, false},
        {"a run far longer than the parts",
         [&] {
             for (int round = 0; round < 3; ++round)
                 for (int i = 0; i < 300; ++i) {
                     const std::string id = "r" + std::to_string(i);
                     ledger.setEntry(id, {std::to_string(round) + ":" + id, round * 1000 + i});
                     if (i % 3 == 0)
                         ledger.eraseEntry(id);
                     ledger.addTombstone(id, now - i);
                     if (i % 5 == 0)
                         ledger.eraseTombstone(id);
                     ledger.setExtrasText(id, "{\"n\":" + std::to_string(round) + "}");
                 }
         },
         true, false},
        {"saved while an earlier save waits behind a held writer",
         [&] {
             ledger.setEntry("r1", {"held:1", 1});
             ledger.saveInBackground();
             ledger.eraseExtras("r1");
             ledger.setEntry("r2", {"held:2", 2});
         },
         true, true},
        {"loaded back from what was stored, then changed",
         [&] {
             ledger.load(now);
             ledger.setEntry("after-load", {"3:3", 3});
             ledger.eraseTombstone("r2");
         },
         false, false},
        {"cleared and refilled",
         [&] {
             ledger.clear();
             ledger.setExtrasText("z", "{}");
         },
         true, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        Gate gate;
        if (step.heldWriter)
            holdTheWriter(gate, "test/held");
        step.change();
        if (step.heldWriter) {
            std::thread opening([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                gate.open();
            });
            ledger.save();
            opening.join();
        } else if (step.background) {
            ledger.saveInBackground();
            settingsWriter().flush();
        } else {
            ledger.save();
        }
        EXPECT_FALSE(ledger.changed());
        EXPECT_EQ(stored(), expected());
    }
}
