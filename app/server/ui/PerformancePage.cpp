// The server's recent load as six small graphs, fetched every five seconds
// while the page is shown and never while it is hidden.
#include "app/server/ui/PerformancePage.h"

#include "app/server/ui/ServerPage.h"
#include "app/server/ui/ServerPageFactories.h"
#include "app/server/ui/Sparkline.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace vesk::app::server::ui {
namespace {

// Returns a reference to the one static value, so the setter below can assign through it and all
// pages share it.
int &refreshMs()
{
    static int ms = 5000;
    return ms;
}

// The key names a member of each sample in the server's history; unit and title go to the graph.
struct Metric {
    const char *key;
    const char *unit;
    const char *title;
};
// The graphs stand on the page in this order.
constexpr Metric kMetrics[] = {
    {"cpu", "%", "Server CPU"},   {"systemCpu", "%", "Computer CPU"}, {"memory", "bytes", "Server memory"},
    {"clients", "", "Connected"}, {"messages", "", "Messages"},       {"bytesOut", "bytes", "Sent"},
};

// One reply feeds all the graphs, and the timer repeats the request only between showEvent() and
// hideEvent().
class PerformancePage : public ServerPage {
public:
    PerformancePage(ServerSession *session, const ServerDialogs &dialogs)
        : ServerPage(session, dialogs, QStringLiteral("The server's load over the last few minutes, sampled every two seconds."))
    {
        addRefreshButton();
        for (const Metric &m : kMetrics) {
            auto *graph = new Sparkline(QString::fromLatin1(m.title), QString::fromLatin1(m.unit));
            content->addWidget(graph);
            // The layout's parent widget owns the graph; this pointer only pairs it with its key.
            metrics.emplace_back(QString::fromLatin1(m.key), graph);
        }
        content->addStretch(1);
        // Read once, so a later change of the interval reaches only pages built after it.
        timer.setInterval(refreshMs());
        QObject::connect(&timer, &QTimer::timeout, this, [this] { refresh(); });
    }

    void refresh() override
    {
        call(QStringLiteral("GET"), QStringLiteral("/api/performance"), QJsonValue(QJsonValue::Null),
             [this](const ServerReply &reply) {
                 // A failed request leaves the previous curves in place.
                 if (!reply.ok())
                     return;
                 const QJsonArray history = reply.json.object().value(QLatin1String("history")).toArray();
                 for (const auto &[key, graph] : metrics) {
                     std::vector<double> series;
                     series.reserve(size_t(history.size()));
                     // A missing value becomes 0 instead of being skipped, so the series keep
                     // equal length and position 3 means the same sample in every graph.
                     for (const QJsonValue &sample : history)
                         series.push_back(sample.toObject().value(key).toDouble(0.0));
                     graph->setValues(std::move(series));
                 }
             });
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        ServerPage::showEvent(event);
        // The first tick comes one full interval after showing.
        timer.start();
    }
    void hideEvent(QHideEvent *event) override
    {
        ServerPage::hideEvent(event);
        timer.stop();
    }

private:
    std::vector<std::pair<QString, Sparkline *>> metrics;
    QTimer timer;
};

} // namespace

// Has to be called before the page is made to have an effect on it.
void setPerformanceRefreshMs(int ms) { refreshMs() = ms; }

ServerPage *makePerformancePage(ServerSession *session, const ServerHooks &hooks)
{
    return new PerformancePage(session, hooks.dialogs);
}

} // namespace vesk::app::server::ui
