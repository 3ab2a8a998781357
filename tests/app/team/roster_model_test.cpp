// The roster as an item model over the team model: its rows in uid order
// with their texts, colours and tool tips, only the changed contacts
// reported as changed, the order and a selection kept while contacts come,
// go and change, and the markers that follow the same changes.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QColor>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

#include <set>
#include <utility>
#include <vector>

#include "app/team/RosterMarkers.h"
#include "app/team/TeamModel.h"
#include "app/team/ui/RosterModel.h"

using vesk::app::team::RosterMarkers;
using vesk::app::team::RosterModel;
using vesk::app::team::TakContact;
using vesk::app::team::TeamModel;

namespace {

constexpr qint64 kNow = 1'700'000'000'000;

TakContact contactOf(const QString &uid, qint64 lastSeenMs = kNow)
{
    TakContact c;
    c.uid = uid;
    c.name = QStringLiteral("Name of ") + uid;
    c.label = QStringLiteral("Team member");
    c.colour = QStringLiteral("#00ffff");
    c.latitude = 47.5;
    c.longitude = 8.25;
    c.lastSeenMs = lastSeenMs;
    c.isTrack = true;
    return c;
}

// A team model and the roster over it, checked by Qt's model tester.
struct Roster {
    Roster()
        : rows(model, [](const TakContact &c) { return c.label + QStringLiteral(" · via"); }),
          tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal)
    {}
    void put(const QString &uid, qint64 lastSeenMs = kNow) { ASSERT_TRUE(model.putContact(contactOf(uid, lastSeenMs))); }
    // One refresh: the changes taken and followed.
    void refresh(qint64 nowMs = kNow) { rows.follow(model.takeChanges(), nowMs); }
    QStringList uids() const
    {
        QStringList out;
        for (int row = 0; row < rows.rowCount(); ++row)
            out << rows.index(row, 0).data(Qt::UserRole).toString();
        return out;
    }
    QStringList modelOrder() const
    {
        QStringList out;
        for (const auto &entry : model.contacts())
            out << entry.first;
        return out;
    }
    QString text(int row, int column) const { return rows.index(row, column).data().toString(); }

    TeamModel model;
    RosterModel rows;
    QAbstractItemModelTester tester;
};

// The rows each dataChanged signal in `spy` named, in the order sent.
std::vector<std::pair<int, int>> reportedRuns(const QSignalSpy &spy)
{
    std::vector<std::pair<int, int>> runs;
    for (const QList<QVariant> &signal : spy) {
        const auto from = signal.at(0).value<QModelIndex>();
        const auto to = signal.at(1).value<QModelIndex>();
        EXPECT_EQ(from.column(), 0);
        EXPECT_EQ(to.column(), 2);
        runs.emplace_back(from.row(), to.row());
    }
    return runs;
}

} // namespace

TEST(RosterModel, ShowsEachContactsTextsColoursAndUidInUidOrder)
{
    Roster roster;
    roster.put(QStringLiteral("charlie"), kNow - 75000);
    roster.put(QStringLiteral("alpha"), kNow - 5000);
    TakContact grey = contactOf(QStringLiteral("bravo"), kNow - 30000);
    grey.isStale = true;
    ASSERT_TRUE(roster.model.putContact(grey));
    roster.refresh();

    EXPECT_EQ(roster.rows.columnCount(), 3);
    EXPECT_EQ(roster.rows.headerData(0, Qt::Horizontal).toString(), "Callsign");
    EXPECT_EQ(roster.rows.headerData(1, Qt::Horizontal).toString(), "What");
    EXPECT_EQ(roster.rows.headerData(2, Qt::Horizontal).toString(), "Seen");
    ASSERT_EQ(roster.uids(), (QStringList{"alpha", "bravo", "charlie"}));
    EXPECT_EQ(roster.text(0, 0), "Name of alpha");
    EXPECT_EQ(roster.text(0, 1), "Team member · via");
    EXPECT_EQ(roster.text(0, 2), "5 s");
    EXPECT_EQ(roster.text(2, 2), "1 min");
    EXPECT_EQ(roster.text(1, 2), vesk::app::team::lastSeenText(kNow - 30000, kNow));
    EXPECT_TRUE(roster.rows.index(0, 1).data(Qt::UserRole).isNull()) << "the uid is column 0's";

    // A live contact: its colour and where it is; a stale one: grey, no tip.
    const QColor grey8a(QString::fromLatin1(RosterModel::kStaleColour));
    EXPECT_EQ(roster.rows.index(0, 0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor("#00ffff"));
    EXPECT_TRUE(roster.rows.index(0, 2).data(Qt::ForegroundRole).isNull());
    EXPECT_EQ(roster.rows.index(0, 0).data(Qt::ToolTipRole).toString(), "47.50000, 8.25000 — double-click to go there");
    EXPECT_EQ(roster.rows.index(1, 0).data(Qt::ForegroundRole).value<QBrush>().color(), grey8a);
    EXPECT_EQ(roster.rows.index(1, 2).data(Qt::ForegroundRole).value<QBrush>().color(), grey8a);
    EXPECT_TRUE(roster.rows.index(1, 0).data(Qt::ToolTipRole).toString().isEmpty());
    EXPECT_EQ(roster.model.staleCount(), 1u);

    // The ages move on only when asked, all at once.
    QSignalSpy changed(&roster.rows, &QAbstractItemModel::dataChanged);
    EXPECT_EQ(roster.text(0, 2), "5 s");
    roster.rows.showAges(kNow + 60000);
    EXPECT_EQ(roster.text(0, 2), "1 min");
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>(), roster.rows.index(0, 2));
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>(), roster.rows.index(2, 2));

    // A contact gone before the refresh shows nothing until it leaves.
    EXPECT_TRUE(roster.model.eraseContact(QStringLiteral("alpha")));
    EXPECT_TRUE(roster.rows.index(0, 0).data().isNull());
    roster.refresh();
    EXPECT_EQ(roster.uids(), (QStringList{"bravo", "charlie"}));
}

TEST(RosterModel, ReportsOnlyTheChangedContactsInRowOrder)
{
    Roster roster;
    for (int i = 0; i < 20; ++i)
        roster.put(QStringLiteral("u%1").arg(i, 2, 10, QLatin1Char('0')));
    roster.refresh();
    QSignalSpy inserted(&roster.rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&roster.rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&roster.rows, &QAbstractItemModel::modelReset);

    struct Case {
        const char *what;
        std::vector<int> changed; // in the order of the changes
        std::vector<std::pair<int, int>> runs;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"one", {7}, {{7, 7}}},
        {"scattered, out of order", {15, 3, 9}, {{3, 3}, {9, 9}, {15, 15}}},
        {"neighbours join into one run", {5, 4, 6, 12, 11}, {{4, 6}, {11, 12}}},
        {"the same twice", {2, 2, 3}, {{2, 3}}},
        {"the first and the last", {19, 0}, {{0, 0}, {19, 19}}},
    };
    for (const Case &c : cases) {
        for (const int row : c.changed)
            roster.model.editContact(QStringLiteral("u%1").arg(row, 2, 10, QLatin1Char('0')))->latitude += 1;
        QSignalSpy changed(&roster.rows, &QAbstractItemModel::dataChanged);
        roster.refresh();
        EXPECT_EQ(reportedRuns(changed), c.runs) << c.what;
    }
    EXPECT_EQ(inserted.size() + removed.size() + reset.size(), 0) << "no row came or went";

    // Every contact changed (a sweep, a link switched off): one signal.
    roster.model.touchAllContacts();
    QSignalSpy changed(&roster.rows, &QAbstractItemModel::dataChanged);
    roster.refresh();
    EXPECT_EQ(reportedRuns(changed), (std::vector<std::pair<int, int>>{{0, 19}}));
}

TEST(RosterModel, KeepsUidOrderAndASelectionWhileContactsComeGoAndChange)
{
    Roster roster;
    for (const char *uid : {"delta", "bravo", "foxtrot", "hotel"})
        roster.put(QString::fromLatin1(uid));
    roster.refresh();
    QItemSelectionModel selection(&roster.rows);
    selection.select(roster.rows.index(roster.rows.rowOf("foxtrot"), 0),
                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const auto selectedUids = [&] {
        QStringList out;
        for (const QModelIndex &row : selection.selectedRows())
            out << roster.rows.uidAt(row.row());
        return out;
    };

    // Steps of arrivals, removals and changes together; after each the rows
    // are the model's order, and the selected contact is still selected.
    struct Step {
        const char *what;
        QStringList put;
        QStringList erase;
        QStringList edit;
    };
    const Step steps[] = {
        {"new ones before, between and after", {"alpha", "echo", "zulu"}, {}, {"foxtrot"}},
        {"others go", {}, {"bravo", "hotel"}, {"delta"}},
        {"one comes back as another goes", {"bravo"}, {"zulu"}, {}},
        {"a new one next to the selected", {"foxtrot2", "foxtro"}, {"echo"}, {"foxtrot", "alpha"}},
    };
    for (const Step &step : steps) {
        for (const QString &uid : step.put)
            roster.put(uid);
        for (const QString &uid : step.erase)
            EXPECT_TRUE(roster.model.eraseContact(uid)) << step.what;
        for (const QString &uid : step.edit)
            roster.model.editContact(uid)->latitude = 1;
        roster.refresh();
        EXPECT_EQ(roster.uids(), roster.modelOrder()) << step.what;
        EXPECT_EQ(selectedUids(), QStringList{"foxtrot"}) << step.what;
    }

    // More runs than signals are worth: the rows are made again at once.
    const auto numbered = [](int i) { return QStringLiteral("india%1").arg(i, 3, 10, QLatin1Char('0')); };
    for (int i = 0; i <= RosterModel::kMaxRuns; ++i)
        roster.put(numbered(2 * i));
    roster.refresh();
    QSignalSpy reset(&roster.rows, &QAbstractItemModel::modelReset);
    for (int i = 0; i <= RosterModel::kMaxRuns; ++i)
        roster.put(numbered(2 * i + 1));
    roster.refresh();
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(roster.uids(), roster.modelOrder());
    EXPECT_EQ(roster.rows.rowOf("nobody"), -1);
    EXPECT_EQ(roster.rows.uidAt(roster.rows.rowCount()), QString());
}

TEST(RosterMarkers, FollowTheChangedContactsAndJoinTheMapAtThePacersPace)
{
    TeamModel model;
    RosterMarkers markers;
    const QString grey = QString::fromLatin1(RosterModel::kStaleColour);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(model.putContact(contactOf(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')))));
    markers.follow(model, model.takeChanges(), grey);
    // The first refresh takes the pacer's first allowance, in uid order.
    const auto &first = markers.admit();
    ASSERT_EQ(first.size(), std::size_t(vesk::app::team::MarkerPacer::kMinNew));
    EXPECT_EQ(first.front().label, "Name of m000");
    EXPECT_TRUE(markers.waiting());
    markers.took(0);
    while (markers.waiting())
        markers.admit();
    ASSERT_EQ(markers.admit().size(), 100u);

    // A change remakes that contact's marker only; a stale one turns grey.
    model.editContact(QStringLiteral("m042"))->latitude = 12;
    TakContact *gone = model.editContact(QStringLiteral("m007"));
    gone->isStale = true;
    TakContact *moving = model.editContact(QStringLiteral("m050"));
    moving->course = 90;
    moving->isStale = false;
    markers.follow(model, model.takeChanges(), grey);
    const auto &shown = markers.admit();
    ASSERT_EQ(shown.size(), 100u);
    EXPECT_EQ(shown[42].lat, 12);
    EXPECT_EQ(shown[7].symbol, QStringLiteral("tak-ball:") + grey);
    EXPECT_EQ(shown[7].colour, grey);
    EXPECT_EQ(shown[50].symbol, "tak-ball-bar:#00ffff");
    EXPECT_EQ(shown[50].heading, std::optional<double>(90));
    EXPECT_EQ(shown[51].symbol, "tak-ball:#00ffff");

    // A new contact joins; those on the map stay on it.
    ASSERT_TRUE(model.putContact(contactOf(QStringLiteral("m0005"))));
    EXPECT_TRUE(model.eraseContact(QStringLiteral("m099")));
    markers.follow(model, model.takeChanges(), grey);
    const auto &after = markers.admit();
    ASSERT_EQ(after.size(), 100u);
    EXPECT_EQ(after[1].label, "Name of m0005");
    EXPECT_FALSE(markers.waiting());
}
