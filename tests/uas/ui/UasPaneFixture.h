/*
 * Lets a test drive the pane and read back what it asked of its host. The pane's hooks and the
 * test share one record: finished calls are stored there for checking, and callbacks for picks,
 * drawings and heights wait there until the test runs them. A test calls makePane first, because
 * connecting the vehicle and looking up widgets both go through the pane it builds. What the pane
 * shows is read from its child widgets by object name.
 */
#pragma once

// A UAS pane on fake hooks that record every call, its settings emptied,
// its questions answered by the test, and the scripted vehicle beside it on
// UDP loopback with the link's periods shortened.

#include "tests/support/TestEnvironment.h"
#include "tests/uas/UasTestSupport.h"
#include "uas/ui/UasPane.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <ostream>

// Failures show texts as text.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace vesk::uas::test {

// The maps hold what each layer was last given, while the vectors grow with each recorded call.
// Tests that care about one step compare sizes before and after it.
struct HookRecord {
    std::map<QString, std::vector<vesk::gis::document::LivePoint>> points;
    std::map<QString, std::vector<vesk::gis::document::LiveLine>> lines;
    std::vector<QString> removed;
    std::vector<QString> logs;
    std::vector<QString> statuses;
    std::vector<std::pair<QString, QString>> notes;
    std::vector<std::string> shared;
    std::vector<QString> videos;
    std::vector<std::pair<QString, std::vector<std::pair<double, double>>>> paths;
    std::vector<std::tuple<double, double, QString>> pointItems;
    // This and `takAnswers` are read at the moment of the call, so a test can change them while
    // the pane lives.
    bool metric = true;
    bool takAnswers = true;
    // What the next pick and drawing hand back; pending callbacks stay here.
    std::function<void(double, double)> pendingPick;
    QString pickHint;
    std::function<void(std::vector<std::pair<double, double>>)> pendingDraw;
    bool drawArea = false;
    // Elevation requests; answered by `terrain` at once when set, else kept.
    std::function<std::vector<double>(const std::vector<std::pair<double, double>> &)> terrain;
    std::vector<std::vector<std::pair<double, double>>> heightQueries;
    // Same order as `heightQueries`: entry n is the resolution asked for with query n.
    std::vector<double> heightResolutions;
    // Filled only while `terrain` is unset, so the positions match those in `heightQueries` only
    // if it was never set.
    std::vector<std::function<void(std::vector<double>)>> pendingHeights;
};

// Each recording hook holds its own share of the record, which therefore lives as long as any hook
// does, even if the test lets go of it.
inline vesk::uas::ui::UasHooks recordingHooks(const std::shared_ptr<HookRecord> &r)
{
    vesk::uas::ui::UasHooks h;
    h.pickPoint = [r](const QString &hint, std::function<void(double, double)> done) {
        r->pickHint = hint;
        // One slot only: a second pick replaces the first callback, which can then no longer be
        // answered. Drawings work the same way.
        r->pendingPick = std::move(done);
    };
    h.drawPath = [r](bool area, std::function<void(std::vector<std::pair<double, double>>)> done) {
        r->drawArea = area;
        r->pendingDraw = std::move(done);
    };
    // Does nothing and leaves no trace, so a test cannot see these calls in the record.
    h.goTo = [](double, double) {};
    h.setLivePoints = [r](const QString &layer, const std::vector<vesk::gis::document::LivePoint> &p) { r->points[layer] = p; };
    h.setLiveLines = [r](const QString &layer, const std::vector<vesk::gis::document::LiveLine> &l, const QColor &, double) {
        r->lines[layer] = l;
    };
    // Notes the name only; the layer's last points and lines stay in the maps.
    h.removeLiveLayer = [r](const QString &layer) { r->removed.push_back(layer); };
    h.elevationAlong = [r](std::vector<std::pair<double, double>> points, double resolution,
                           std::function<void(std::vector<double>)> done) {
        // Recorded before the answer, because with `terrain` set `done` runs inside the pane's own
        // call and may lead to further queries.
        r->heightQueries.push_back(points);
        r->heightResolutions.push_back(resolution);
        if (r->terrain)
            done(r->terrain(points));
        else
            r->pendingHeights.push_back(std::move(done));
    };
    h.shareCot = [r](const std::string &xml) {
        // Empty text is refused too, so `shared` holds only events that were taken.
        if (!r->takAnswers || xml.empty())
            return false;
        r->shared.push_back(xml);
        return true;
    };
    h.metricUnits = [r] { return r->metric; };
    h.showPath = [r](const QString &name, const std::vector<std::pair<double, double>> &p) { r->paths.emplace_back(name, p); };
    h.addPointItem = [r](double lat, double lon, const QString &name) { r->pointItems.emplace_back(lat, lon, name); };
    h.log = [r](const QString &line) { r->logs.push_back(line); };
    h.setStatus = [r](const QString &text) { r->statuses.push_back(text); };
    h.notify = [r](const QString &title, const QString &text) { r->notes.emplace_back(title, text); };
    h.playVideo = [r](const QString &url) { r->videos.push_back(url); };
    return h;
}

class UasPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared before any pane is built, so none starts from an earlier test's settings.
        QSettings().clear();
        record = std::make_shared<HookRecord>();
    }

    // A new pane on the recording hooks and `clock` (the machine's when
    // none); questions go to `answer`.
    vesk::uas::ui::UasPane &makePane(const vesk::base::Clock *clock = nullptr)
    {
        // A clock passed in is kept as a pointer and must outlive the pane. Calling again replaces
        // the pane, which leaves earlier references to it dangling, while the record goes on with
        // its old entries.
        vesk::uas::ui::UasHooks hooks = recordingHooks(record);
        if (clock)
            hooks.clock = clock;
        pane = std::make_unique<vesk::uas::ui::UasPane>(std::move(hooks));
        pane->link()->setTimings(vesk::uas::MavLinkTimings{}.scaled(0.1));
        // `answer` is read when the question comes, so a test can change it between two questions.
        pane->setQuestion([this](QWidget *, const QString &title, const QString &text) {
            questions.emplace_back(title, text);
            return answer;
        });
        return *pane;
    }

    // Starts the scripted vehicle sending to the pane, which listens for it,
    // and waits until the read-out shows it.
    bool connectVehicle(QStringList arguments = {})
    {
        if (!haveReferencePackages())
            return false;
        const quint16 port = freeUdpPort();
        // The pane listens before the vehicle starts, so its first datagrams have somewhere to go.
        if (!pane->connectLink(QStringLiteral("udp:%1").arg(port)))
            return false;
        if (vehicle.start(QStringList{QStringLiteral("--udp-send"), QString::number(port), QStringLiteral("--interval"),
                                      QStringLiteral("100")} +
                          arguments) == 0)
            return false;
        // Connected alone is not enough: the position read-out gets its line break only once it
        // shows a position. Each wait has its own limit of ten seconds.
        return waitUntil([&] { return pane->link()->state() == vesk::uas::MavLink::Connected; }, 10000) &&
               waitUntil([&] { return text("readout.Position").contains(QLatin1Char('\n')); }, 10000);
    }

    // Gives null when no child has both this object name and this type.
    template <typename T>
    T *child(const char *name) const
    {
        return pane->findChild<T *>(QString::fromLatin1(name));
    }
    QString text(const char *labelName) const
    {
        auto *label = child<QLabel>(labelName);
        // A missing label gives a text naming it, so a comparison fails with a readable message
        // instead of following a null pointer.
        return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(labelName));
    }

    std::shared_ptr<HookRecord> record;
    std::unique_ptr<vesk::uas::ui::UasPane> pane;
    ScriptedVehicle vehicle;
    std::vector<std::pair<QString, QString>> questions;
    bool answer = true;
};

// Names the function in full, because the macro expands in test files with namespaces of their
// own.
#define VESK_REQUIRE_UAS_REFERENCE()                                                                                             \
    VESK_REQUIRE_TOOL(::vesk::uas::test::haveReferencePackages(), "node and node-mavlink (tests/reference/uas)")

} // namespace vesk::uas::test
