// The team at incident scale: the model's bounded tables and the changes
// it records, the views that follow a crowd a few times a second instead of
// per event, the limits on notices and verdicts a peer can cause, hostile
// events, and the command line's own server chosen as the custom entry.
#include "tests/app/team/TeamPaneFixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTreeView>

#include "app/team/TeamModel.h"
#include "links/cot/CotEvent.h"
#include "links/cot/CotWriter.h"
#include "tests/support/EventLoopWait.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

using namespace vesk::app::test;
using vesk::app::team::TakContact;
using vesk::app::team::TeamModel;

namespace {

TakContact contactOf(const QString &uid)
{
    TakContact c;
    c.uid = uid;
    c.name = uid;
    return c;
}

class TeamScaleTest : public TeamPaneFixture {
protected:
    // A device's report as ATAK writes it, over the server or a local path.
    void hear(const std::string &uid, bool local = false, double lat = 1, double lon = 2, const std::string &callsign = {},
              qint64 staleMs = 60000)
    {
        pane->handleCot(*event(uid, lat, lon, callsign, staleMs), local);
    }
    std::optional<vesk::links::cot::Event> event(const std::string &uid, double lat, double lon, const std::string &callsign = {},
                                                 qint64 staleMs = 60000)
    {
        vesk::links::cot::SelfReport report;
        report.uid = uid;
        report.callsign = callsign.empty() ? uid : callsign;
        report.lat = lat;
        report.lon = lon;
        report.staleSeconds = int(staleMs / 1000);
        report.endpoint = "10.0.0.9:4242:tcp";
        return vesk::links::cot::parse(vesk::links::cot::writeSelf(report, nowMs), nowMs);
    }
    QTreeView *tree() const { return pane->contactTree(); }
    int rows() const { return tree()->model()->rowCount(); }
    QString text(int row, int column = 0) const { return tree()->model()->index(row, column).data().toString(); }
};

} // namespace

TEST(TeamModelTest, TablesAreBoundedAndRecordWhatChanged)
{
    TeamModel model;
    for (std::size_t i = 0; i < TeamModel::kMaxContacts; ++i)
        ASSERT_TRUE(model.putContact(contactOf(QStringLiteral("u%1").arg(i))));
    (void)model.takeChanges();
    // Full: a new uid is dropped and counted, a known one still updates.
    EXPECT_FALSE(model.putContact(contactOf(QStringLiteral("new"))));
    TakContact known = contactOf(QStringLiteral("u7"));
    known.latitude = 5;
    EXPECT_TRUE(model.putContact(known));
    EXPECT_EQ(model.contacts().size(), TeamModel::kMaxContacts);
    EXPECT_EQ(model.contact(QStringLiteral("u7"))->latitude, 5);
    EXPECT_EQ(model.takeDroppedContacts(), 1u);
    EXPECT_EQ(model.takeDroppedContacts(), 0u);
    TeamModel::Changes changes = model.takeChanges();
    EXPECT_EQ(changes.contacts, std::vector<QString>{QStringLiteral("u7")});
    EXPECT_FALSE(changes.rowsRemoved);
    EXPECT_FALSE(model.changed());

    // A removal makes room and is recorded as such.
    EXPECT_TRUE(model.eraseContact(QStringLiteral("u7")));
    EXPECT_FALSE(model.eraseContact(QStringLiteral("u7")));
    EXPECT_TRUE(model.putContact(contactOf(QStringLiteral("new"))));
    changes = model.takeChanges();
    EXPECT_TRUE(changes.rowsRemoved);
    EXPECT_EQ(changes.contacts, std::vector<QString>{QStringLiteral("new")});

    // A uid no TAK device uses is never stored.
    TeamModel small;
    EXPECT_FALSE(small.putContact(contactOf(QString(int(TeamModel::kMaxUidBytes) + 1, QLatin1Char('x')))));
    EXPECT_TRUE(small.contacts().empty());
    EXPECT_FALSE(small.putObject(std::string(TeamModel::kMaxUidBytes + 1, 'x'), {}));

    for (std::size_t i = 0; i < TeamModel::kMaxObjects; ++i)
        ASSERT_TRUE(small.putObject("o" + std::to_string(i), {}));
    EXPECT_FALSE(small.putObject("one more", {}));
    EXPECT_TRUE(small.putObject("o1", {}));
    EXPECT_EQ(small.objects().size(), TeamModel::kMaxObjects);
    // The drop of a full table and that of a uid too long are counted
    // apart: the log's "table full" line counts only the former.
    EXPECT_EQ(small.takeDroppedObjects(), 1u);
    EXPECT_EQ(small.takeDroppedContacts(), 0u);
    EXPECT_EQ(small.takeLongUids(), 2u);
}

TEST(TeamModelTest, KeepsUidOrderAndListsEachChangeOnceThroughRemovalsAndFloods)
{
    TeamModel model;
    // Stored in any order, listed in the order of their uids (the roster's).
    for (const char *uid : {"delta", "alpha", "charlie", "bravo"})
        ASSERT_TRUE(model.putContact(contactOf(QString::fromLatin1(uid))));
    QStringList order;
    for (const auto &[uid, c] : model.contacts())
        order << uid;
    EXPECT_EQ(order, QStringList({"alpha", "bravo", "charlie", "delta"}));
    TeamModel::Changes changes = model.takeChanges();
    EXPECT_EQ(changes.contacts.size(), 4u);

    // Changed twice, removed and heard again, or removed for good: each
    // uid that is there is listed once, the removed one not at all.
    model.editContact(QStringLiteral("bravo"))->latitude = 1;
    model.editContact(QStringLiteral("bravo"))->latitude = 2;
    model.editContact(QStringLiteral("alpha"));
    EXPECT_TRUE(model.eraseContact(QStringLiteral("alpha")));
    ASSERT_TRUE(model.putContact(contactOf(QStringLiteral("alpha"))));
    model.editContact(QStringLiteral("delta"));
    EXPECT_TRUE(model.eraseContact(QStringLiteral("delta")));
    EXPECT_EQ(model.editContact(QStringLiteral("delta")), nullptr);
    changes = model.takeChanges();
    std::sort(changes.contacts.begin(), changes.contacts.end());
    EXPECT_EQ(changes.contacts, (std::vector<QString>{QStringLiteral("alpha"), QStringLiteral("bravo")}));
    EXPECT_TRUE(changes.rowsRemoved);
    EXPECT_EQ(model.contact(QStringLiteral("bravo"))->latitude, 2);
    EXPECT_EQ(model.contact(QStringLiteral("delta")), nullptr);

    // A peer deleting and sending the same few uids over and over between
    // two refreshes: the record of what changed stays near the table's size.
    for (int round = 0; round < 20000; ++round) {
        const QString uid = QStringLiteral("flood-%1").arg(round % 3);
        model.eraseContact(uid);
        ASSERT_TRUE(model.putContact(contactOf(uid)));
    }
    EXPECT_LE(model.changeRecordSize(), 2 * model.contacts().size() + 1024);
    const int erased = model.eraseContactsIf([](const TakContact &c) { return c.uid == QLatin1String("flood-1"); });
    EXPECT_EQ(erased, 1);
    changes = model.takeChanges();
    std::sort(changes.contacts.begin(), changes.contacts.end());
    EXPECT_EQ(changes.contacts, (std::vector<QString>{QStringLiteral("flood-0"), QStringLiteral("flood-2")}));
    EXPECT_EQ(model.contacts().size(), 5u);
    EXPECT_FALSE(model.changed());
}

TEST_F(TeamScaleTest, ACrowdIsShownAFewTimesASecondNotPerEvent)
{
    watchHooks();
    viewRefreshMs = 200;
    makePane();
    server->setTo(vesk::links::TakLink::Connected);
    for (int i = 0; i < 500; ++i)
        hear("CROWD-" + std::to_string(1000 + i));
    EXPECT_EQ(pane->contacts().size(), 500u);
    EXPECT_EQ(contactShows, 0) << "nothing is drawn per event";
    EXPECT_EQ(rows(), 0);
    ASSERT_TRUE(pane->viewTimer().isActive());
    ASSERT_TRUE(vesk::test::waitUntil([this] { return contactShows > 0; }, 3000));
    EXPECT_EQ(contactShows, 1);
    // 32 new markers join the map at first, twice as many at each next
    // refresh while the map draws them quickly; the roster has all at once.
    EXPECT_EQ(contactMarks.size(), 32u);
    ASSERT_EQ(rows(), 500);
    ASSERT_TRUE(vesk::test::waitUntil([this] { return contactMarks.size() == 500u; }, 5000));
    EXPECT_EQ(contactShows, 5) << "32, 96, 224, 480, then all";
    const int filled = contactShows;
    EXPECT_EQ(text(0), "CROWD-1000");
    EXPECT_EQ(text(499), "CROWD-1499");
    EXPECT_TRUE(tray.contains("500 TAK contacts")) << tray.toStdString();

    // One second of the crowd again: one more refresh, rows kept, moved.
    const QPersistentModelIndex firstRow = tree()->model()->index(0, 0);
    nowMs += 1000;
    for (int i = 0; i < 500; ++i)
        hear("CROWD-" + std::to_string(1000 + i), false, 3, 4);
    ASSERT_TRUE(vesk::test::waitUntil([&] { return contactShows == filled + 1; }, 3000));
    EXPECT_TRUE(firstRow.isValid() && firstRow.row() == 0) << "a known contact's row is updated, not made again";
    EXPECT_EQ(contactMarks.front().lat, 3);

    // A new contact and a delete: the roster keeps uid order.
    hear("CROWD-1000a");
    pane->handleCot(vesk::links::cot::Delete{"CROWD-1499"}, false);
    pane->flushViews();
    ASSERT_EQ(rows(), 500);
    EXPECT_EQ(text(1), "CROWD-1000a");
    EXPECT_EQ(text(499), "CROWD-1498");
    EXPECT_EQ(contactMarks.size(), 500u);
}

TEST_F(TeamScaleTest, TheSelectedContactStaysSelectedWhileTheCrowdChanges)
{
    watchHooks();
    viewRefreshMs = 200;
    makePane();
    for (int i = 0; i < 300; i += 2)
        hear("CROWD-" + std::to_string(1000 + i));
    pane->flushViews();
    QItemSelectionModel *selection = tree()->selectionModel();
    const auto selectedUid = [&] {
        const QModelIndexList rowsSelected = selection->selectedRows();
        return rowsSelected.size() == 1 ? pane->roster().uidAt(rowsSelected.front().row()) : QString();
    };
    const int chosen = pane->roster().rowOf("CROWD-1100");
    ASSERT_GE(chosen, 0);
    selection->setCurrentIndex(tree()->model()->index(chosen, 0),
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    // Reports of the others, a few new ones and a delete (rows inserted and
    // removed in runs), then new ones between every pair (the roster made
    // again at once): the same contact stays selected and current.
    struct Step {
        const char *what;
        int from, to, step;
        bool remove;
    };
    for (const Step &s : {Step{"reports of the others", 1000, 1300, 2, false}, Step{"a few new ones", 1001, 1011, 2, false},
                          Step{"a delete", 1098, 1099, 1, true}, Step{"new ones everywhere", 1013, 1300, 2, false}}) {
        for (int i = s.from; i < s.to; i += s.step) {
            if (s.remove)
                pane->handleCot(vesk::links::cot::Delete{"CROWD-" + std::to_string(i)}, false);
            else
                hear("CROWD-" + std::to_string(i), false, 5, 6);
        }
        QSignalSpy reset(tree()->model(), &QAbstractItemModel::modelReset);
        pane->flushViews();
        EXPECT_EQ(reset.size(), s.from == 1013 ? 1 : 0) << s.what;
        EXPECT_EQ(rows(), int(pane->contacts().size())) << s.what;
        EXPECT_EQ(selectedUid(), "CROWD-1100") << s.what;
        EXPECT_EQ(pane->roster().uidAt(tree()->currentIndex().row()), "CROWD-1100") << s.what;
    }
}

TEST_F(TeamScaleTest, ANewUidFloodIsBoundedAndItsNoticesLimited)
{
    watchHooks();
    viewRefreshMs = 250;
    makePane();
    // New local devices: only the first ten get a notice within 10 s.
    for (int i = 0; i < 50; ++i)
        hear("NEAR-" + std::to_string(i), true);
    int connected = 0;
    for (const QString &n : notices)
        connected += n.contains(" connected | ") ? 1 : 0;
    EXPECT_EQ(connected, 10);
    pane->flushViews();
    EXPECT_TRUE(logLines.contains("Team: notifications limited to 10 per 10 s: 40 dropped")) << logLines.join('\n').toStdString();
    nowMs += 10000;
    hear("NEAR-late", true);
    EXPECT_TRUE(notices.last().startsWith("NEAR-late connected")) << "a new window of notices";

    // Past the contact table's bound, new uids are dropped and logged.
    for (std::size_t i = pane->contacts().size(); i < TeamModel::kMaxContacts + 3; ++i)
        hear("FLOOD-" + std::to_string(i));
    EXPECT_EQ(pane->contacts().size(), TeamModel::kMaxContacts);
    nowMs += 20000;
    pane->flushViews();
    EXPECT_TRUE(logLines.contains("Team: contact table full (20000): 3 new contacts dropped")) << logLines.last().toStdString();
    EXPECT_EQ(rows(), int(TeamModel::kMaxContacts));
    hear("NEAR-3", true, 7, 8);
    pane->flushViews();
    EXPECT_EQ(pane->contacts().at("NEAR-3").latitude, 7) << "known devices keep reporting";
}

TEST_F(TeamScaleTest, HostileEventsAreFoldedInOrDroppedWithoutHarm)
{
    watchHooks();
    makePane();
    // An event as a peer may write it: any uid, point, callsign and times.
    const auto hostile = [this](const std::string &uid, const std::string &lat, const std::string &lon,
                                const std::string &callsign, const std::string &stale) {
        const std::string xml = "<event version=\"2.0\" uid=\"" + uid +
                                "\" type=\"a-f-G-U-C\" how=\"m-g\" time=\"2023-11-14T22:13:20Z\" "
                                "start=\"2023-11-14T22:13:20Z\" stale=\"" +
                                stale + "\"><point lat=\"" + lat + "\" lon=\"" + lon +
                                "\" hae=\"0\" ce=\"9\" le=\"9\"/><detail><contact callsign=\"" + callsign +
                                "\"/></detail></event>";
        if (const auto event = vesk::links::cot::parse(xml, nowMs))
            pane->handleCot(*event, false);
    };
    const std::string soon = "2023-11-14T22:14:20Z";
    hostile("FAR", "95", "200", "f", soon);
    hostile("NEAR-POLE", "-90.5", "2", "p", soon);
    EXPECT_TRUE(pane->contacts().empty()) << "positions off the earth are dropped";
    // A coordinate that is no number reads as 0 (the codec's rule): never
    // a marker at NaN.
    hostile("NAN", "nan", "2", "n", soon);
    for (const auto &[uid, c] : pane->contacts())
        EXPECT_TRUE(std::isfinite(c.latitude) && std::isfinite(c.longitude)) << uid.toStdString();
    pane->handleCot(vesk::links::cot::Delete{"NAN"}, false);
    hostile(std::string(10240, 'u'), "1", "2", "long", soon);
    EXPECT_TRUE(pane->contacts().empty()) << "a 10 kB uid is dropped";
    hostile("BAD-UTF8", "1", "2", "bad \xff\xfe name", soon);
    EXPECT_EQ(pane->contacts().count("BAD-UTF8"), 0u) << "a callsign that is no UTF-8 drops its event";
    // Duplicates fold into one contact; a stale time in the past takes it
    // at the next sweep, one far in the future keeps it live.
    hostile("DUP", "1", "2", "d", soon);
    hostile("DUP", "3", "4", "d", soon);
    EXPECT_EQ(pane->contacts().count("DUP"), 1u);
    EXPECT_EQ(pane->contacts().at("DUP").latitude, 3);
    hostile("PAST", "1", "2", "p", "2001-01-01T00:00:00Z");
    hostile("FUTURE", "1", "2", "f", "2999-01-01T00:00:00Z");
    nowMs += 1000;
    pane->sweepContacts();
    EXPECT_EQ(pane->contacts().count("PAST"), 1u);
    EXPECT_TRUE(pane->contacts().at("PAST").isStale) << "a team member that stopped reporting turns grey";
    ASSERT_EQ(pane->contacts().count("FUTURE"), 1u);
    EXPECT_FALSE(pane->contacts().at("FUTURE").isStale);
    EXPECT_EQ(rows(), int(pane->contacts().size()));
}

TEST_F(TeamScaleTest, PeerVerdictsAreBoundedAndStoredWithinASecond)
{
    watchHooks();
    makePane();
    for (std::size_t i = 0; i < vesk::app::team::TeamPane::kMaxReviews + 5; ++i) {
        nowMs += 1;
        pane->recordVerdict(QStringLiteral("DET-%1").arg(i), QStringLiteral("dismissed"), QStringLiteral("ana"), false);
    }
    EXPECT_EQ(pane->reviews().size(), vesk::app::team::TeamPane::kMaxReviews);
    EXPECT_EQ(pane->reviews().count(QStringLiteral("DET-0")), 0u) << "the oldest verdict made room";
    EXPECT_EQ(pane->reviews().count(QStringLiteral("DET-5004")), 1u);
    EXPECT_TRUE(logLines.contains("Team: review table full (5000): the oldest verdicts make room"));
    EXPECT_FALSE(QSettings().contains("detections/reviews")) << "not written per verdict";
    ASSERT_TRUE(vesk::test::waitUntil([] { return QSettings().contains("detections/reviews"); }, 3000));
    pane->recordVerdict(QStringLiteral("DET-last"), QStringLiteral("accepted"), QStringLiteral("ana"), false);
    pane.reset();
    makePane();
    EXPECT_EQ(pane->reviews().count(QStringLiteral("DET-last")), 1u) << "stored when the pane goes";
}

TEST_F(TeamScaleTest, AnOwnAddressFromTheCommandLineIsTheCustomServer)
{
    watchHooks();
    makePane();
    pane->connectOwnServer(QStringLiteral("ws://127.0.0.1:18090"));
    auto *combo = pane->findChild<QComboBox *>(QStringLiteral("serverCombo"));
    EXPECT_EQ(combo->currentData().toString(), "own");
    EXPECT_EQ(pane->findChild<QLineEdit *>(QStringLiteral("serverAddressEdit"))->text(), "ws://127.0.0.1:18090");
    ASSERT_EQ(server->started, QStringList{"ws://127.0.0.1:18090"});
    server->setTo(vesk::links::TakLink::Connected);
    EXPECT_EQ(pane->findChild<QLabel *>(QStringLiteral("serverStatusLabel"))->text(),
              "Connected to your TAK server at ws://127.0.0.1:18090 — sharing position and chat.");
    EXPECT_TRUE(logLines.contains("TAK: Connected to your TAK server at ws://127.0.0.1:18090"));
}

TEST_F(TeamScaleTest, StoppingTheLinksStopsEveryTimerAndLink)
{
    QSettings().setValue("team/localMesh", true);
    watchHooks();
    makePane();
    ASSERT_TRUE(vesk::test::waitUntil([this] { return nearby->isOn(); }, 2000));
    pane->connectOwnServer(QStringLiteral("ws://127.0.0.1:18090"));
    server->setTo(vesk::links::TakLink::Connected);
    ASSERT_TRUE(pane->selfTimerActive());
    pane->stopLinks();
    EXPECT_EQ(server->status(), vesk::links::TakLink::Off);
    EXPECT_FALSE(nearby->isOn());
    EXPECT_FALSE(pane->selfTimerActive());
    EXPECT_FALSE(pane->rosterTimerActive());
    // What a link still delivers afterwards reaches nothing.
    const std::size_t before = pane->contacts().size();
    emit server->received(*event("LATE", 1, 2));
    EXPECT_EQ(pane->contacts().size(), before);
}

TEST_F(TeamScaleTest, ASlowMapTakesNewMarkersInSmallerSteps)
{
    watchHooks();
    std::vector<std::size_t> sizes;
    hooks.showContacts = [&sizes](const std::vector<vesk::gis::document::LivePoint> &points) {
        sizes.push_back(points.size());
        // A map that draws every new label takes its time.
        QThread::msleep(70);
    };
    viewRefreshMs = 20;
    makePane();
    for (int i = 0; i < 900; ++i)
        hear("SLOW-" + std::to_string(1000 + i));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return !sizes.empty() && sizes.back() == 900u; }, 20000));
    ASSERT_GE(sizes.size(), 4u);
    EXPECT_EQ(sizes[0], 32u);
    // A map that stays slow keeps taking the smallest step, 32 at a time.
    for (std::size_t i = 1; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], sizes[i - 1] + 32u) << i;
    EXPECT_EQ(rows(), 900) << "the roster shows every contact at once";
}
