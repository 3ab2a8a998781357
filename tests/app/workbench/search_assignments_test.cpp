// The search assignment vocabulary: who the assignee is, the next step the
// assigned team can take, and the one-line status text.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include "gis/document/SearchAssignments.h"

using namespace vesk::gis::document;

// The tables run plain functions that get all they need as arguments: the assignee, the status and
// who "me" is by callsign and team. Names are matched loosely, trimmed and without regard to case,
// while status words must match exactly. A step is offered to the assignee alone and leads to the
// status that offers the following step, until Completed ends the chain. The status line is built
// from the same words plus the name and time of the acknowledgement.
TEST(SearchAssignments, TheAssigneeIsMyCallsignOrMyTeamIgnoringCase)
{
    struct Case {
        const char *assignee, *callsign, *team;
        bool mine;
    };
    // A blank assignee belongs to nobody, even if callsign and team are blank too. A callsign of
    // "Unknown" does not stop a match by team.
    const Case cases[] = {
        {" team 3 ", "Alpha", "Team 3", true}, {"ALPHA", " Alpha ", "", true},
        {"", "Alpha", "Team 3", false},        {"   ", "", "", false},
        {"Unknown", "Unknown", "", false}, // "Unknown" is no callsign
        {"Team 3", "Unknown", "Team 3", true}, {"Team 4", "Alpha", "Team 3", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.assignee);
        EXPECT_EQ(isAssignedToMe(QString::fromUtf8(c.assignee), {QString::fromUtf8(c.callsign), QString::fromUtf8(c.team)}),
                  c.mine);
    }
    // The name is trimmed, and the callsign wins over the team unless it is "Unknown".
    EXPECT_EQ(acknowledgerName({QStringLiteral(" Unknown "), QStringLiteral(" Team 3 ")}), QStringLiteral("Team 3"));
    EXPECT_EQ(acknowledgerName({QStringLiteral(" Alpha "), QStringLiteral("Team 3")}), QStringLiteral("Alpha"));
}

TEST(SearchAssignments, OnlyTheAssigneeGetsTheNextStep)
{
    const vesk::gis::document::assignment::Me me{QStringLiteral("Alpha"), QString()};
    struct Case {
        const char *status;
        const char *next;
        const char *button;
    };
    // The first three rows form the chain, each next status being the status of the following row.
    // The rows with nullptr expect no action; lower-case "assigned" is among them because it is
    // not a known status.
    const Case cases[] = {{"Assigned", "Acknowledged", "Acknowledge"},
                          {"Acknowledged", "In Progress", "Start"},
                          {"In Progress", "Completed", "Mark complete"},
                          {"Draft", nullptr, nullptr},
                          {"Prepared", nullptr, nullptr},
                          {"Completed", nullptr, nullptr},
                          {"assigned", nullptr, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        const auto action = nextAssignmentAction(QString::fromUtf8(c.status), QStringLiteral("alpha"), me);
        ASSERT_EQ(action.has_value(), c.next != nullptr);
        if (action) {
            EXPECT_EQ(action->nextStatus, QString::fromUtf8(c.next));
            EXPECT_EQ(action->buttonText, QString::fromUtf8(c.button));
        }
        // Another assignee gets no step in any status, including those that offer one to me.
        EXPECT_FALSE(nextAssignmentAction(QString::fromUtf8(c.status), QStringLiteral("Bravo"), me));
    }
    EXPECT_TRUE(isAcknowledgedOrLater(QStringLiteral("In Progress")));
    EXPECT_FALSE(isAcknowledgedOrLater(QStringLiteral("in progress")));
    EXPECT_FALSE(isAcknowledgedOrLater(QString()));
}

TEST(SearchAssignments, StatusLines)
{
    const QString at = QStringLiteral("2026-03-01T14:05:00.000Z");
    // The expected time is converted in the zone of the machine running the test, so the check
    // holds anywhere: 14:05 UTC reads 15:05 at UTC+1.
    const QString local = QDateTime::fromString(at, Qt::ISODateWithMs).toLocalTime().toString(QStringLiteral("HH:mm"));
    struct Case {
        const char *status, *assignee, *by, *at;
        QString expected;
    };
    // A time that cannot be parsed drops only the "at" part. Without an acknowledger the line
    // falls back to status and assignee, as it does for In Progress even when one is given.
    const Case cases[] = {
        {"", "Team 3", "", "", QString()},
        {"Draft", "Team 3", "", "", QString()},
        {"Assigned", "", "", "", QStringLiteral("Assigned")},
        {"Assigned", "Team 3", "", "", QStringLiteral("Assigned to Team 3, not acknowledged yet")},
        {"Acknowledged", "Team 3", "Alpha", "2026-03-01T14:05:00.000Z", QStringLiteral("Acknowledged by Alpha at ") + local},
        {"Acknowledged", "Team 3", "Alpha", "yesterday", QStringLiteral("Acknowledged by Alpha")},
        {"Acknowledged", "Team 3", "", "", QStringLiteral("Acknowledged · Team 3")},
        {"In Progress", "Team 3", "Alpha", "", QStringLiteral("In Progress · Team 3")},
        {"Completed", "", "", "", QStringLiteral("Completed")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.status) + "/" + c.assignee);
        EXPECT_EQ(assignmentStatusText(QString::fromUtf8(c.status), QString::fromUtf8(c.assignee), QString::fromUtf8(c.by),
                                       QString::fromUtf8(c.at)),
                  c.expected);
    }
    const QString now = assignmentTimestampNow();
    EXPECT_TRUE(now.endsWith(QLatin1Char('Z')));
    // Ten characters of date, the T, twelve of time with milliseconds and the Z make 24.
    EXPECT_EQ(now.size(), 24); // 2026-03-01T14:05:00.000Z
}
