// The server table's hot paths: setRows of 10,000 rows (cells through
// col(), so times and numbers are formatted), one filter keystroke over
// them, and flattenJson of an object from a 1 MiB reply. Peers: a bare
// QTreeWidget filled with ready texts, and parsing the reply.
#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerTable.h"
#include "bench/WidgetBenchMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTreeWidget>

using namespace vesk::app::server;
using namespace vesk::app::server::ui;

namespace {

// The rows depend on the index alone, so each run measures the same data. Row 100, for example,
// gets callsign "Team 3" (100 % 97), hour 04 (100 % 24) and battery 0.
QJsonArray deviceRows(int n)
{
    QJsonArray rows;
    for (int i = 0; i < n; ++i)
        rows.append(QJsonObject{{"uid", QStringLiteral("ANDROID-%1").arg(i)},
                                {"callsign", QStringLiteral("Team %1").arg(i % 97)},
                                {"lastSeen", QStringLiteral("2024-03-01T%1:30:00.123456Z").arg(i % 24, 2, 10, QLatin1Char('0'))},
                                {"battery", i % 100},
                                {"groups", QJsonArray{"ops", "sar"}}});
    return rows;
}

// The keys must match those written by deviceRows(). BM_BareTreeFill fills the same five columns
// in the same order.
std::vector<ServerColumn> deviceColumns()
{
    return {col("Device", "uid"), col("Callsign", "callsign"), col("Last seen", "lastSeen"), col("Battery", "battery"),
            col("Groups", "groups")};
}

// Rows and table are built once, outside the timing. From the second pass on, setRows works on a
// table that has already been given rows, as the bare tree's clear() does.
void BM_SetRows(benchmark::State &state)
{
    const QJsonArray rows = deviceRows(10000);
    ServerTable table(deviceColumns());
    for (auto _ : state)
        table.setRows(rows);
    state.SetItemsProcessed(state.iterations() * rows.size());
}
BENCHMARK(BM_SetRows)->Unit(benchmark::kMillisecond);

// The floor for BM_SetRows: the time goes in as the raw text of the reply and the groups as a
// fixed string, so only the battery number is formatted here.
void BM_BareTreeFill(benchmark::State &state)
{
    const QJsonArray rows = deviceRows(10000);
    QTreeWidget tree;
    tree.setColumnCount(5);
    for (auto _ : state) {
        // The tree owns its items, so this deletes the 10,000 of the previous pass, inside the
        // timing.
        tree.clear();
        QList<QTreeWidgetItem *> items;
        for (const QJsonValue &v : rows) {
            const QJsonObject o = v.toObject();
            auto *item = new QTreeWidgetItem;
            item->setText(0, o.value("uid").toString());
            item->setText(1, o.value("callsign").toString());
            item->setText(2, o.value("lastSeen").toString());
            item->setText(3, QString::number(o.value("battery").toInt()));
            item->setText(4, QStringLiteral("ops, sar"));
            items.append(item);
        }
        // Handing all items over in one call spares the tree a separate insertion for each row.
        // The tree takes ownership of them.
        tree.addTopLevelItems(items);
    }
    state.SetItemsProcessed(state.iterations() * rows.size());
}
BENCHMARK(BM_BareTreeFill)->Unit(benchmark::kMillisecond);

void BM_FilterKeystroke(benchmark::State &state)
{
    ServerTable table(deviceColumns());
    table.setRows(deviceRows(10000));
    // Starts with "team 42" and then alternates, so the text differs on every pass; a line edit
    // given the text it already holds reports no change. Of the 10,000 rows, 103 have the callsign
    // "Team 42" and 1,134 have one starting with "Team 4".
    bool flip = false;
    for (auto _ : state) {
        // One more letter typed, then taken back: each is one keystroke.
        table.filter->setText(flip ? QStringLiteral("team 4") : QStringLiteral("team 42"));
        flip = !flip;
    }
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond);

// Grows the object until its compact text reaches 1 MiB. Each size check writes out the whole
// object, hence the batches of 500. A member takes about 109 bytes, so 9,500 fall just short and
// the loop ends at 10,000, near 1.09 million bytes.
QByteArray megabyteReply()
{
    QJsonObject object;
    int i = 0;
    while (QJsonDocument(object).toJson(QJsonDocument::Compact).size() < (1 << 20)) {
        // The index runs on across batches. Starting again from 0 would replace existing members,
        // and the object would stop growing.
        for (int k = 0; k < 500; ++k, ++i)
            object.insert(QStringLiteral("member%1").arg(i),
                          QJsonObject{{"lastSeen", "2024-03-01T10:30:00Z"},
                                      {"network", QJsonObject{{"tlsPort", 8089}, {"ip", "10.0.0.1"}}},
                                      {"tags", QJsonArray{"a", "b"}}});
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void BM_FlattenMegabyte(benchmark::State &state)
{
    const QByteArray reply = megabyteReply();
    // Parsed ahead of the loop, so only the flattening is timed. The byte rate still counts the
    // reply's text, which lets it be compared directly with BM_ParseMegabyte.
    const QJsonObject object = QJsonDocument::fromJson(reply).object();
    for (auto _ : state) {
        FieldTexts out;
        flattenJson(QString(), object, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * reply.size());
}
BENCHMARK(BM_FlattenMegabyte)->Unit(benchmark::kMillisecond);

void BM_ParseMegabyte(benchmark::State &state)
{
    const QByteArray reply = megabyteReply();
    for (auto _ : state) {
        QJsonDocument doc = QJsonDocument::fromJson(reply);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * reply.size());
}
BENCHMARK(BM_ParseMegabyte)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) { return vesk::bench::runWithWidgetApplication(argc, argv); }
