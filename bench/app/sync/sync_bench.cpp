// handleMessage of "pos" texts from 200 members, and refreshMembers of a
// pane in a session of 200 members. Settings live in a private folder the
// benchmark removes at its end.
#include "bench/WidgetBenchMain.h"

#include "app/sync/SyncSession.h"
#include "app/sync/ui/TeamSyncPane.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTemporaryDir>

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
        JSON body{{"lat", 46 + i * 0.001}, {"lng", 7 + i * 0.001}, {"heading", 90.5}, {"ts", 1'700'000'000'000LL},
                  {"name", "Unit " + std::to_string(i)}, {"role", "Member"}, {"color", "#22c55e"}};
        texts.push_back(SyncSession::encodeEnvelope(SyncMessage{"pos", body, "d" + std::to_string(10000000 + i), "ABCD"}));
    }
    return texts;
}

SyncSession session()
{
    return std::get<SyncSession>(SyncSession::start("dself0001", "Bench", "", "", "ABCD", "", 0,
                                                    [] { return 1'700'000'001'000LL; }));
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

void BM_RefreshMembers200(benchmark::State &state)
{
    TeamSyncHooks hooks;
    std::size_t shown = 0;
    hooks.showTeam = [&shown](const std::vector<vesk::gis::document::LivePoint> &points) { shown = points.size(); };
    TeamSyncServices services;
    services.clock = [] { return 1'700'000'001'000LL; };
    services.peerId = QStringLiteral("dself0001");
    TeamSyncPane pane(hooks, nullptr, services);
    pane.nameEdit()->setText(QStringLiteral("Bench"));
    pane.transportBox()->setCurrentIndex(1);
    pane.addressEdit()->setText(QStringLiteral("127.0.0.1:9")); // refused at once; the session is kept below
    pane.codeEdit()->setText(QStringLiteral("ABCD"));
    pane.joinSession();
    for (const std::string &text : positions(200))
        pane.handleText(QString::fromStdString(text));
    for (auto _ : state)
        pane.refreshMembers();
    if (shown != 200)
        state.SkipWithError("the members were not all shown");
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_RefreshMembers200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
    QCoreApplication::setApplicationName(QStringLiteral("VESKGIS-bench"));
    return vesk::bench::runWithWidgetApplication(argc, argv);
}
