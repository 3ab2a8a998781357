// The overview page: the signed-in server's health in six sections and
// the emergency alerts in progress; double-clicking an alert with a
// position moves the map view there.
#include "app/server/ui/ServerPageFactories.h"

#include "ui/kit/Kit.h"
#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerPage.h"
#include "app/server/ui/ServerTable.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk::app::server::ui {
namespace {

using StatusRows = std::vector<std::pair<QString, QString>>;

// One expanded top-level section: the title in bold, one child per row
// with the value also as its tooltip.
void addStatusSection(QTreeWidget *tree, const QString &title, const StatusRows &rows)
{
    // With the tree as parent, the section is appended at the end, so sections appear in the order
    // of the calls.
    auto *section = new QTreeWidgetItem(tree, QStringList{title});
    // font() returns a copy, so the changed font has to be set back on the item.
    QFont bold = section->font(0);
    bold.setWeight(QFont::Bold);
    section->setFont(0, bold);
    for (const auto &[label, value] : rows) {
        auto *item = new QTreeWidgetItem(section, QStringList{label, value});
        // The tooltip keeps a long value, such as a fingerprint, readable when the column is too
        // narrow for it.
        item->setToolTip(1, value);
    }
    // Expanding takes effect only on an item that is already in a tree. As the sections are
    // rebuilt with each new status, one the user had collapsed opens again.
    section->setExpanded(true);
}

// A member read as a number; 0 for anything that is no finite number.
double numberOf(const QJsonObject &o, const QString &key)
{
    // Text is not converted: "12" gives 0, just like a missing member.
    const QJsonValue v = o.value(key);
    return v.isDouble() && std::isfinite(v.toDouble()) ? v.toDouble() : 0.0;
}

// Whole seconds of a duration member, bounded so the conversion is defined.
qint64 secondsOf(const QJsonObject &o, const QString &key)
{
    const double s = numberOf(o, key);
    // The fraction is cut off and negatives become 0: 90.7 gives 90 and -5 gives 0. The upper
    // bound lies well inside the range of qint64.
    return qint64(std::clamp(s, 0.0, 1e15));
}

// Two requests feed the page, one for the status tree and one for the table of alerts, and they
// share no data. The tree is rebuilt from each status reply, while the table passes an activated
// row to goToAlert(), which moves the map through a hook.
class OverviewPage : public ServerPage {
public:
    OverviewPage(ServerSession *session, const ServerHooks &m_hooks)
        : ServerPage(session, m_hooks.dialogs,
                     QStringLiteral("The server's health, its traffic and its certificates, and any "
                                    "emergency alert in progress.")),
          hooks(m_hooks)
    {
        setObjectName(QStringLiteral("OverviewPage"));
        addRefreshButton();
        tree = new QTreeWidget;
        tree->setObjectName(QStringLiteral("OverviewStatus"));
        tree->setColumnCount(2);
        tree->setHeaderLabels({QStringLiteral("Field"), QStringLiteral("Value")});
        tree->setColumnWidth(0, 175);
        tree->setRootIsDecorated(true);
        tree->setWordWrap(true);
        // Stretch 3 here against 0 for the heading below gives spare height to the tree, not to
        // the heading.
        content->addWidget(tree, 3);
        content->addWidget(vesk::ui::kit::makeSectionRow(QStringLiteral("Emergencies")), 0);
        // The name column reads "callsign" directly and stays blank when that is not text; the
        // other two columns go through col().
        emergencies =
            addTable(QStringLiteral("OverviewEmergencies"),
                     {ServerColumn{QStringLiteral("Who"),
                                   [](const QJsonObject &row) { return row.value(QLatin1String("callsign")).toString(); }},
                      col(QStringLiteral("Type"), QStringLiteral("type")), col(QStringLiteral("When"), QStringLiteral("time"))},
                     QStringLiteral("No emergency alert is active."), 2);
        // The row passed along is the alert's JSON object, so its position is at hand although no
        // column shows it.
        connect(emergencies, &ServerTable::activated, this, [this](const QJsonObject &row) { goToAlert(row); });
    }

    // The replies may arrive in either order, as each fills its own widget.
    void refresh() override
    {
        fetch(QStringLiteral("/api/status"), [this](const QJsonDocument &json) { fillStatus(json.object()); });
        fetch(QStringLiteral("/api/emergencies"), [this](const QJsonDocument &json) { emergencies->setRows(json.array()); });
    }

    // Turns one status reply into the whole tree. Members that are absent still get their row, so
    // the layout stays the same from server to server, apart from the ports.
    void fillStatus(const QJsonObject &s)
    {
        // Both helpers hold s by reference and are used only during this call. T takes a member of
        // whatever type as text, while bytes reads a number and formats it as a size, with 0 for a
        // missing one.
        const auto T = [&s](const char *key) { return jsonText(s.value(QLatin1String(key))); };
        const auto bytes = [&s](const char *key) { return formatBytes(numberOf(s, QLatin1String(key))); };
        // Without this, each refresh would append another six sections below the old ones.
        tree->clear();

        // The Computer row joins three members: host "alpha", system "linux" and architecture
        // "arm64" read "alpha · linux/arm64".
        addStatusSection(
            tree, QStringLiteral("Server"),
            {{QStringLiteral("Name"), T("name")},
             {QStringLiteral("Version"), T("version")},
             {QStringLiteral("Address"), T("address")},
             {QStringLiteral("Computer"), T("hostname") + QStringLiteral(" \u00b7 ") + T("os") + QLatin1Char('/') + T("arch")},
             {QStringLiteral("Running for"), formatDuration(secondsOf(s, QStringLiteral("uptimeSeconds")))},
             {QStringLiteral("FIPS mode"), T("fips")}});

        QString connected = T("clients");
        const QJsonObject kinds = s.value(QLatin1String("clientsByKind")).toObject();
        // Adds the breakdown by kind after the total: 5 clients with {"phone": 3, "web": 2} become
        // "5 (3 phone, 2 web)". Without kinds the total stands alone, with no empty brackets.
        if (!kinds.isEmpty()) {
            QStringList parts;
            for (auto it = kinds.constBegin(); it != kinds.constEnd(); ++it) // keys in ascending order
                parts << QStringLiteral("%1 %2").arg(jsonText(it.value()), it.key());
            connected += QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
        }
        // Counts are shown as received and sizes go through bytes; the Files row combines one of
        // each.
        addStatusSection(tree, QStringLiteral("Traffic"),
                         {{QStringLiteral("Connected"), connected},
                          {QStringLiteral("Users"), T("users")},
                          {QStringLiteral("Devices seen"), T("devices")},
                          {QStringLiteral("Missions"), T("missions")},
                          {QStringLiteral("Files"), T("files") + QStringLiteral(" \u00b7 ") + bytes("filesBytes")},
                          {QStringLiteral("Video feeds"), T("videos")},
                          {QStringLiteral("Messages in"), T("events")},
                          {QStringLiteral("Messages delivered"), T("delivered")},
                          {QStringLiteral("Sent"), bytes("bytesOut")},
                          {QStringLiteral("Dropped by rate limits"), T("rateDropped")},
                          {QStringLiteral("Active emergencies"), T("emergencies")},
                          {QStringLiteral("Chats waiting for delivery"), T("pendingChats")}});

        addStatusSection(tree, QStringLiteral("Storage"),
                         {{QStringLiteral("History"),
                           bytes("historyBytes") + QStringLiteral(" over ") + T("historyDays") + QStringLiteral(" days")},
                          {QStringLiteral("Memory"), bytes("memoryBytes")},
                          {QStringLiteral("Data folder"), T("dataDir")}});

        // The two expiry members go through the time formatter and the names through the list
        // formatter, as plain text conversion is meant for single values.
        addStatusSection(
            tree, QStringLiteral("Certificates"),
            {{QStringLiteral("Authority"), T("caSubject")},
             {QStringLiteral("Fingerprint"), T("caFingerprint")},
             {QStringLiteral("Authority expires"), jsonTimeText(s.value(QLatin1String("caExpires")))},
             {QStringLiteral("Server certificate expires"), jsonTimeText(s.value(QLatin1String("serverCertExpires")))},
             {QStringLiteral("Names"), jsonListText(s.value(QLatin1String("serverNames")))}});

        StatusRows ports;
        const QJsonObject portObject = s.value(QLatin1String("ports")).toObject();
        // Ports are listed from whatever keys the server sends, so a new one needs no change here.
        // A value of 0 or one that is no integer is left out: {"a": 7000, "b": 0} gives one row.
        for (auto it = portObject.constBegin(); it != portObject.constEnd(); ++it)
            if (it.value().toInteger(0) > 0)
                ports.emplace_back(humanizeKey(it.key()), jsonText(it.value()));
        // Added even when no port qualified, which leaves the heading without children.
        addStatusSection(tree, QStringLiteral("Ports"), ports);

        addStatusSection(tree, QStringLiteral("Access"),
                         {{QStringLiteral("Anonymous TAK connections"), T("allowAnonymous")},
                          {QStringLiteral("TAK protocol version 1"), T("protobuf")}});
    }

private:
    // An alert without a position in numbers stays where it is on the map
    // rather than sending the view to 0°, 0°.
    void goToAlert(const QJsonObject &row)
    {
        const QJsonValue lat = row.value(QLatin1String("lat"));
        const QJsonValue lon = row.value(QLatin1String("lon"));
        // Only the type is tested, so null or text is refused, while a genuine 0 is accepted as a
        // coordinate.
        if (!hooks.goTo || !lat.isDouble() || !lon.isDouble())
            return;
        hooks.goTo(lat.toDouble(), lon.toDouble());
    }

    // Kept as a copy, because goToAlert() runs long after construction.
    ServerHooks hooks;
    QTreeWidget *tree = nullptr;
    ServerTable *emergencies = nullptr;
};

} // namespace

ServerPage *makeOverviewPage(ServerSession *session, const ServerHooks &hooks) { return new OverviewPage(session, hooks); }

} // namespace vesk::app::server::ui
