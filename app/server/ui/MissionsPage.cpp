// The missions page: the server's missions, a new one, what one holds (with
// its files to save), its map items as KML, and deleting one.
#include "app/server/ui/DataPages.h"

#include "ui/kit/Kit.h"
#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerDialogs.h"
#include "app/server/ui/ServerForm.h"
#include "app/server/ui/ServerListPage.h"
#include "app/server/ui/ServerPageFactories.h"
#include "app/server/ui/ServerRowKeys.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk::app::server::ui {
namespace {

// Each file's hash and plain name are stored on its list item under these roles, so Download need
// not take them back out of the visible "name · size" text. Qt leaves the roles from UserRole
// upwards to the application.
constexpr int kHashRole = Qt::UserRole;
constexpr int kNameRole = Qt::UserRole + 1;

QString nameOf(const QJsonObject &row) { return row.value(QLatin1String("name")).toString(); }

// Asks for the new mission's values, reshapes two of them for the server and posts the result. A
// cancelled form sends nothing.
void newMission(ServerPage &page)
{
    // The page can be destroyed while the form is open, and a plain reference would not show it.
    QPointer<ServerPage> self(&page);
    // The first string of each field is its key in the returned object, which is sent as the
    // request body. Renaming a key here therefore changes what the server receives.
    const auto values = askForm(
        page.dialogs(), &page, QStringLiteral("New mission"),
        {{QStringLiteral("name"), QStringLiteral("Name"), ServerField::Text, QJsonValue(), {}, {}},
         {QStringLiteral("description"), QStringLiteral("Description"), ServerField::Text, QJsonValue(), {}, {}},
         {QStringLiteral("groups"),
          QStringLiteral("Groups"),
          ServerField::Text,
          QJsonValue(),
          {},
          QStringLiteral("Comma separated; empty uses yours.")},
         {QStringLiteral("password"),
          QStringLiteral("Password"),
          ServerField::Password,
          QJsonValue(),
          {},
          QStringLiteral("Optional. Subscribers then need it.")},
         {QStringLiteral("defaultRole"),
          QStringLiteral("New subscribers"),
          ServerField::Choice,
          QJsonValue(QStringLiteral("MISSION_SUBSCRIBER")),
          {QStringLiteral("MISSION_SUBSCRIBER"), QStringLiteral("MISSION_READONLY_SUBSCRIBER"), QStringLiteral("MISSION_OWNER")},
          {}},
         {QStringLiteral("inviteOnly"), QStringLiteral("Invite only"), ServerField::Check, QJsonValue(false), {}, {}}},
        QStringLiteral("Create"));
    // Has to come before any further use of page, because the reference dangles once self is null.
    if (!self || !values)
        return;
    QJsonObject body = *values;
    // The form gives the groups as one line of text; the split list replaces it under the same
    // key. Typing "Red,Blue" thus sends two groups.
    body.insert(QStringLiteral("groups"), splitCommaList(body.value(QLatin1String("groups")).toString()));
    // Left blank, the member is taken out rather than sent as an empty password. The trimming
    // serves this test only: "   " is dropped, while a password with outer spaces is sent exactly
    // as typed.
    if (body.value(QLatin1String("password")).toString().trimmed().isEmpty())
        body.remove(QStringLiteral("password"));
    page.call(QStringLiteral("POST"), QStringLiteral("/api/missions"), body, refreshOnSuccess(page));
}

// Builds the dialog from a reply already fetched and runs it; only Download goes back to the
// server, through the page.
void showContents(ServerPage *page, const QString &name, const QJsonObject &detail)
{
    // The dialog is a child of the page, so it dies with the page if that goes while the dialog is
    // open. The guarded pointer is then null, and the delete at the end does nothing instead of
    // deleting twice.
    QPointer<QDialog> dialog(new QDialog(page));
    dialog->setWindowTitle(name);
    dialog->resize(520, 460);
    auto *layout = new QVBoxLayout(dialog);
    // A creator that is null or missing shows as a dash.
    const QJsonValue creator = detail.value(QLatin1String("creatorUid"));
    // Subscribers are shown as the server gives them, while map items are counted from the "uids"
    // array; a missing array counts as 0.
    auto *summary = vesk::ui::kit::makeHintLabel(QStringLiteral("%1\nCreated by %2, %3 subscribers, %4 map items.")
                                                     .arg(detail.value(QLatin1String("description")).toString(),
                                                          creator.isString() ? creator.toString() : QStringLiteral("\u2014"),
                                                          jsonText(detail.value(QLatin1String("subscribers"))))
                                                     .arg(detail.value(QLatin1String("uids")).toArray().size()));
    summary->setObjectName(QStringLiteral("MissionSummary"));
    layout->addWidget(summary);
    layout->addWidget(vesk::ui::kit::makeSectionRow(QStringLiteral("Files")));
    auto *list = new QListWidget;
    list->setObjectName(QStringLiteral("MissionFiles"));
    // The file's details sit one level down, in "data". An entry without it still gets a row, with
    // no name, size 0 and an empty hash.
    for (const QJsonValue &v : detail.value(QLatin1String("contents")).toArray()) {
        const QJsonObject data = v.toObject().value(QLatin1String("data")).toObject();
        const QString fileName = data.value(QLatin1String("name")).toString();
        // Giving the list as parent appends the item and hands over its ownership. Both texts go
        // into one arg() call, so a "%2" within a file name is left as it is.
        auto *item = new QListWidgetItem(
            QStringLiteral("%1  \u00b7  %2").arg(fileName, formatBytes(data.value(QLatin1String("size")).toDouble(0))), list);
        item->setData(kHashRole, data.value(QLatin1String("hash")).toString());
        item->setData(kNameRole, fileName);
    }
    layout->addWidget(list, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // A button in the action role does not close the dialog, so several files can be saved one
    // after another.
    QPushButton *download = buttons->addButton(QStringLiteral("Download"), QDialogButtonBox::ActionRole);
    download->setEnabled(false);
    // The row is -1 when no item is current, which disables the button again.
    QObject::connect(list, &QListWidget::currentRowChanged, download, [download](int row) { download->setEnabled(row >= 0); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QPointer<ServerPage> self(page);
    // The list can be captured as a plain pointer: the dialog owns it through the layout, and the
    // connection ends with the dialog. The page is not owned by the dialog, so it is captured
    // guarded.
    QObject::connect(download, &QPushButton::clicked, dialog, [self, list] {
        QListWidgetItem *item = list->currentItem();
        if (!self || !item)
            return;
        const QString hash = item->data(kHashRole).toString();
        // Without a hash there is nothing to ask the server for, as with an entry that had no
        // "data".
        if (hash.isEmpty())
            return;
        // The hash goes as one query value; the name is only a suggestion
        // inside the chosen folder.
        self->saveDownload(QStringLiteral("/Marti/sync/content?hash=") + encodePathPart(hash),
                           safeDownloadName(item->data(kNameRole).toString(), QStringLiteral("download")));
    });
    layout->addWidget(buttons);
    // The dialog is deleted on the next line, so this call must not return before the dialog is
    // finished.
    runServerDialog(page->dialogs(), dialog);
    delete dialog.data();
}

} // namespace

// The handler of the Contents action. The segment is put into the path as it stands, so it must
// arrive ready for use there; the row only supplies the window title.
void missionContents(ServerPage &page, const QJsonObject &row, const QString &segment)
{
    // The reply comes later, when the page may be gone and the row reference no longer valid. So
    // the lambda holds a guarded pointer and its own copy of the name.
    QPointer<ServerPage> self(&page);
    const QString name = nameOf(row);
    page.call(QStringLiteral("GET"), QStringLiteral("/api/missions/") + segment, QJsonValue(QJsonValue::Null),
              [self, name](const ServerReply &reply) {
                  if (self && reply.ok())
                      showContents(self, name, reply.json.object());
              });
}

ServerPage *makeMissionsPage(ServerSession *session, const ServerHooks &hooks)
{
    // Contents, the KML export and Delete all pick their mission by the row's "name" member, so a
    // row needs it for them to work. New mission ignores the row it is given.
    ServerListSpec spec{.path = QStringLiteral("/api/missions"),
                        .columns = memberColumns({{"Name", "name"},
                                                  {"Description", "description"},
                                                  {"Items", "items"},
                                                  {"Files", "files"},
                                                  {"Subscribers", "subscribers"}}),
                        .actions =
                            {
                                {QStringLiteral("New mission"), QStringLiteral("add"), false, false,
                                 [](ServerPage &page, const QJsonObject &) { newMission(page); }},
                                keyedRowAction(QStringLiteral("Contents"), QStringLiteral("folder_open"), false,
                                               QStringLiteral("name"), missionContents),
                                rowDownloadAction(QStringLiteral("Map items as KML"), false, QStringLiteral("name"),
                                                  QStringLiteral("/Marti/ExportMissionKML?missionName="), QString(),
                                                  QStringLiteral(".kml"), QStringLiteral("mission.kml")),
                                {QStringLiteral("Delete"), QStringLiteral("delete"), true, false,
                                 [](ServerPage &page, const QJsonObject &row) {
                                     // The path is the one Contents reads from, with the mission's
                                     // key appended; only the method differs.
                                     confirmRowCall(page, row, QStringLiteral("name"),
                                                    QStringLiteral("Delete the mission %1 and everything in it?"),
                                                    QStringLiteral("DELETE"), QStringLiteral("/api/missions/"));
                                 }},
                            },
                        .emptyText = QStringLiteral("No missions yet.")};
    return makeNamedListPage(
        QStringLiteral("MissionsPage"), session, hooks.dialogs,
        QStringLiteral("Missions group map items, files and logs that subscribers keep in sync, as in TAK's Data Sync."), {spec});
}

} // namespace vesk::app::server::ui
