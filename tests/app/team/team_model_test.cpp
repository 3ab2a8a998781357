// The team model's count of team contacts that report, kept as contacts
// come, change, go stale and go, against a count over every contact.
#include <gtest/gtest.h>

#include "app/team/TeamModel.h"

#include <string>
#include <vector>

using vesk::app::team::TakContact;
using vesk::app::team::TeamModel;

namespace {

// Runs scripted and generated changes against a TeamModel and compares its activeCount() after
// each change with a fresh walk over contacts(). A change is plain data, an Op with a uid, which
// apply() turns into a call on the model; contactOf() builds the contact for the three Put kinds.
// The first test gives each named sequence a model of its own, while the second drives one model
// through 40 rounds of 30 changes. In the first test staleCount() is compared too, but only right
// after takeChanges().
enum class Op {
    PutTeam,      // a "Team member" report
    PutDetection, // a detection: no endpoint, platform or team label
    PutDevice,    // a hostile report from a device with an endpoint
    MarkStale,    // the sweep marks it stale
    Relabel,      // a review changes its label to a detection's
    Take,         // the views take the changes
    Erase,        // a delete event
    EraseStale,   // "Clear contacts that stopped reporting"
    ForgetPath,   // a path off: endpoints and platforms cleared, none removed
    DropAll,      // every contact removed by a predicate
};

// The uid stays empty for steps that act on the whole model, so {Op::Take} alone is a complete
// step.
struct Step {
    Op op;
    const char *uid = "";
};

// Only PutTeam sets isTrack, which is what spares team members from the erase in the mixed crowd.
// A kind other than PutTeam and PutDevice falls through to the detection's label. isStale is left
// at its default, so a put also stands for a fresh report.
TakContact contactOf(const QString &uid, Op kind)
{
    TakContact c;
    c.uid = uid;
    c.name = uid;
    if (kind == Op::PutTeam) {
        c.label = QStringLiteral("Team member");
        c.isTrack = true;
    } else if (kind == Op::PutDevice) {
        c.label = QStringLiteral("hostile");
        c.endpoint = QStringLiteral("10.0.0.9:4242:tcp");
        c.platform = QStringLiteral("ATAK-CIV");
    } else {
        c.label = QStringLiteral("Detection · 90%");
    }
    return c;
}

// The reference for activeCount(): a contact counts when it is not stale and isTeamContact()
// accepts it. Both conditions are read from the contact as it stands now, so a change the model
// failed to follow shows as a difference.
std::size_t recount(const TeamModel &model)
{
    std::size_t count = 0;
    for (const auto &[uid, c] : model.contacts())
        count += !c.isStale && vesk::app::team::isTeamContact(c) ? 1 : 0;
    return count;
}

// Counts stale contacts whatever their label, so a stale detection counts here as well as a stale
// team member.
std::size_t staleRecount(const TeamModel &model)
{
    std::size_t count = 0;
    for (const auto &[uid, c] : model.contacts())
        count += c.isStale ? 1 : 0;
    return count;
}

void apply(TeamModel &model, const Step &step)
{
    const QString uid = QString::fromLatin1(step.uid);
    switch (step.op) {
    case Op::PutTeam:
    case Op::PutDetection:
    case Op::PutDevice: model.putContact(contactOf(uid, step.op)); break;
    case Op::MarkStale:
        // An unknown uid gives null and the step does nothing. For a known one the field changes
        // after editContact() has returned, so the model cannot count the new state inside that
        // call.
        if (TakContact *c = model.editContact(uid))
            c->isStale = true;
        break;
    case Op::Relabel:
        if (TakContact *c = model.editContact(uid))
            c->label = QStringLiteral("Detection · accepted by Lead");
        break;
    case Op::Take: model.takeChanges(); break;
    case Op::Erase: model.eraseContact(uid); break;
    case Op::EraseStale: model.eraseContactsIf([](const TakContact &c) { return c.isStale; }); break;
    case Op::ForgetPath:
        // The predicate takes the contact by non-const reference, edits it and returns false.
        // Nothing is erased, yet fields may change during the pass, and the count must follow
        // them.
        model.eraseContactsIf([](TakContact &c) {
            c.endpoint.clear();
            c.platform.clear();
            return false;
        });
        break;
    case Op::DropAll: model.eraseContactsIf([](const TakContact &) { return true; }); break;
    }
}

struct Sequence {
    const char *name;
    std::vector<Step> steps;
};

TEST(TeamModelCountTest, ActiveCountEqualsTheWholeRecountAfterEveryStep)
{
    // Each sequence puts a take at a different point among the changes. In "stale at a take,
    // cleared after" the stale recount is 1 at the first take; in "stale and cleared before the
    // views look" the marked contact is erased first, so it is 0.
    const std::vector<Sequence> sequences = {
        {"inserts before and after a take",
         {{Op::PutTeam, "a"}, {Op::PutDetection, "b"}, {Op::PutDevice, "c"}, {Op::Take}, {Op::PutTeam, "d"}, {Op::Take}}},
        {"an update turns a detection into a team member and back",
         {{Op::PutDetection, "a"}, {Op::Take}, {Op::PutTeam, "a"}, {Op::PutDetection, "a"}, {Op::Take}, {Op::PutTeam, "a"}}},
        {"a stale sweep, then a new report makes it fresh",
         {{Op::PutTeam, "a"}, {Op::PutTeam, "b"}, {Op::Take}, {Op::MarkStale, "a"}, {Op::Take}, {Op::PutTeam, "a"}, {Op::Take}}},
        {"stale and cleared before the views look",
         {{Op::PutTeam, "a"}, {Op::PutTeam, "b"}, {Op::MarkStale, "a"}, {Op::EraseStale}, {Op::Take}}},
        {"stale at a take, cleared after",
         {{Op::PutTeam, "a"}, {Op::MarkStale, "a"}, {Op::Take}, {Op::EraseStale}, {Op::PutTeam, "a"}, {Op::Take}}},
        {"removed while changed, heard again in the same slot",
         {{Op::PutTeam, "a"},
          {Op::Take},
          {Op::PutTeam, "a"},
          {Op::Erase, "a"},
          {Op::PutDevice, "b"},
          {Op::PutTeam, "a"},
          {Op::Take}}},
        {"removed and added many times between takes",
         {{Op::PutTeam, "a"}, {Op::Erase, "a"}, {Op::PutTeam, "a"}, {Op::Erase, "a"}, {Op::PutTeam, "a"}, {Op::Take}}},
        {"a review relabels a team-labelled report",
         {{Op::PutTeam, "a"}, {Op::Take}, {Op::Relabel, "a"}, {Op::Take}, {Op::PutTeam, "a"}}},
        {"a path switched off takes the endpoints without a mark",
         {{Op::PutDevice, "a"},
          {Op::PutTeam, "b"},
          {Op::Take},
          {Op::ForgetPath},
          {Op::Take},
          {Op::PutDevice, "a"},
          {Op::ForgetPath}}},
        {"everyone removed, then heard again",
         {{Op::PutTeam, "a"},
          {Op::PutDevice, "b"},
          {Op::MarkStale, "b"},
          {Op::Take},
          {Op::DropAll},
          {Op::PutTeam, "b"},
          {Op::Take}}},
        {"a delete of an unknown uid and a stale mark of one",
         {{Op::Erase, "x"}, {Op::MarkStale, "x"}, {Op::PutTeam, "a"}, {Op::Erase, "x"}, {Op::Take}}},
    };
    for (const Sequence &sequence : sequences) {
        TeamModel model;
        for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
            const Step &step = sequence.steps[i];
            apply(model, step);
            // Checked after each step, so the message names the first step where the count drifts;
            // a check at the end could miss two errors that cancel out.
            ASSERT_EQ(model.activeCount(), recount(model)) << sequence.name << ", step " << i;
            if (step.op == Op::Take)
                ASSERT_EQ(model.staleCount(), staleRecount(model)) << sequence.name << ", step " << i;
        }
    }
}

// A crowd that changes in many ways between takes: the kept count and a
// count over every contact agree at every step.
TEST(TeamModelCountTest, ActiveCountFollowsAMixedCrowd)
{
    TeamModel model;
    const Op kinds[] = {Op::PutTeam, Op::PutDetection, Op::PutDevice};
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 30; ++i) {
            // 7 and 50 share no factor, so the 30 changes of one round hit 30 different uids out
            // of 50. The shift by 3 per round makes later rounds meet contacts that earlier ones
            // left behind.
            const QString uid = QStringLiteral("u%1").arg((i * 7 + round * 3) % 50);
            const int pick = (i + round) % 9;
            // Five of nine picks are puts. As 9 is a multiple of 3, the kind follows from the
            // pick: 0 and 3 put a team member, 1 and 4 a detection, 2 a device.
            if (pick < 5)
                model.putContact(contactOf(uid, kinds[(i + round) % 3]));
            else if (pick == 5)
                model.eraseContact(uid);
            else if (pick == 6) {
                if (TakContact *c = model.editContact(uid))
                    c->isStale = true;
            } else if (pick == 7) {
                if (TakContact *c = model.editContact(uid))
                    c->label = QStringLiteral("Marker");
            } else {
                // Stale team members have isTrack set and survive this, so stale contacts stay in
                // the crowd across rounds.
                model.eraseContactsIf([](const TakContact &c) { return c.isStale && !c.isTrack; });
            }
            ASSERT_EQ(model.activeCount(), recount(model)) << "round " << round << ", change " << i;
        }
        // Every third round ends without a take, so the changes of two rounds, 60 in all, pile up
        // before the next one.
        if (round % 3 != 2)
            model.takeChanges();
        ASSERT_EQ(model.activeCount(), recount(model)) << "round " << round << " after the take";
    }
}

} // namespace
