// handleMessage of "pos" texts from 200 members; refreshMembers of a pane
// in a session of 200 and of 4,096 members (the member bound); and a
// position report taken by a pane already holding 100, 1,000 or 4,000
// members, with the redraws it causes, so that the cost per message shows
// whether it grows with the session. Settings live in a private folder the
// benchmark removes at its end.
#include "bench/WidgetBenchMain.h"

#include "app/sync/SyncSession.h"
#include "app/sync/ui/TeamSyncPane.h"
#include "tests/support/SilentPort.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

using vesk::app::sync::ui::TeamSyncHooks;
using vesk::app::sync::ui::TeamSyncPane;
using vesk::app::sync::ui::TeamSyncServices;

namespace {

using vesk::app::sync::JSON;
using vesk::app::sync::SyncMessage;
using vesk::app::sync::SyncSession;

std::vector<std::string> positions(int members)
{
    std::vector<std::string> texts;
    for (int i = 0; i < members; ++i) {
        JSON body{{"lat", 46 + i * 0.001},
                  {"lng", 7 + i * 0.001},
                  {"heading", 90.5},
                  {"ts", 1'700'000'000'000LL},
                  {"name", "Unit " + std::to_string(i)},
                  {"role", "Member"},
                  {"color", "#22c55e"}};
        texts.push_back(SyncSession::encodeEnvelope(SyncMessage{"pos", body, "d" + std::to_string(10000000 + i), "ABCD"}));
    }
    return texts;
}

SyncSession session()
{
    return std::get<SyncSession>(
        SyncSession::start("dself0001", "Bench", "", "", "ABCD", "", 0, [] { return 1'700'000'001'000LL; }));
}

void BM_HandleMessagePosition(benchmark::State &state)
{
    SyncSession s = session();
    const auto texts = positions(200);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.handleMessage(texts[i]));
        i = (i + 1) % texts.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleMessagePosition)->Unit(benchmark::kMicrosecond);

// A pane in a session of `members` members, every one placed on the map.
struct SessionPane {
    explicit SessionPane(int members)
    {
        hooks.showTeam = [this](const std::vector<vesk::gis::document::LivePoint> &points) {
            shown = points.size();
            ++redraws;
        };
        TeamSyncServices services;
        services.clock = [] { return 1'700'000'001'000LL; };
        services.peerId = QStringLiteral("dself0001");
        services.link.attemptMs = 3'600'000;
        pane = std::make_unique<TeamSyncPane>(hooks, nullptr, services);
        pane->nameEdit()->setText(QStringLiteral("Bench"));
        pane->transportBox()->setCurrentIndex(1);
        // A relay that takes the connection and never answers: the session
        // stays while the event loop runs.
        pane->addressEdit()->setText(QStringLiteral("127.0.0.1:%1").arg(silent.port()));
        pane->codeEdit()->setText(QStringLiteral("ABCD"));
        pane->joinSession();
        texts = positions(members);
        for (const std::string &text : texts)
            pane->handleText(QString::fromStdString(text));
        pane->refreshMembers();
    }
    vesk::test::SilentPort silent;
    TeamSyncHooks hooks;
    std::unique_ptr<TeamSyncPane> pane;
    std::vector<std::string> texts;
    std::size_t shown = 0;
    std::size_t redraws = 0;
};

void BM_RefreshMembers(benchmark::State &state)
{
    SessionPane s(int(state.range(0)));
    for (auto _ : state)
        s.pane->refreshMembers();
    if (s.shown != std::size_t(state.range(0)))
        state.SkipWithError("the members were not all shown");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RefreshMembers)->Arg(200)->Arg(4096)->Unit(benchmark::kMillisecond);

// The first redraw of a pane that has just taken in `members` members: every
// row of the list is new.
void BM_FirstRefreshMembers(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto s = std::make_unique<SessionPane>(0);
        for (const std::string &text : positions(int(state.range(0))))
            s->pane->handleText(QString::fromStdString(text));
        state.ResumeTiming();
        s->pane->refreshMembers();
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstRefreshMembers)->Arg(4096)->Unit(benchmark::kMillisecond);

// One position report of a listed member as the link hands it in, with
// the event loop run after every 100 so that due redraws happen.
void BM_PaneTakesPosition(benchmark::State &state)
{
    SessionPane s(int(state.range(0)));
    const std::size_t before = s.redraws;
    std::size_t i = 0;
    std::vector<QString> texts;
    for (const std::string &text : s.texts)
        texts.push_back(QString::fromStdString(text));
    if (!s.pane->inSession())
        state.SkipWithError("the session ended");
    for (auto _ : state) {
        s.pane->handleText(texts[i]);
        i = (i + 1) % texts.size();
        if (i % 100 == 0)
            QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["redraws"] = double(s.redraws - before);
    if (!s.pane->inSession())
        state.SkipWithError("the session ended");
}
BENCHMARK(BM_PaneTakesPosition)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
    QCoreApplication::setApplicationName(QStringLiteral("VESKGIS-bench"));
    return vesk::bench::runWithWidgetApplication(argc, argv);
}
