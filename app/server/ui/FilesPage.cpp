// The files page: the files and data packages the server stores for Data
// Sync, with upload, download, sending to connected devices, editing and
// deleting. Transfers stream through the session; no file is held whole.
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

// Builds the files page from one list description and supplies the two row actions that need a
// dialog, editing and sending. Both dialog functions receive the row for its texts and the row's
// "uid" as a path segment for the request. Each follows the same course: gather input, check that
// the page still exists, then call the server. Changes to the stored files reload the list on
// success, while sending to devices only reports in the status line. Page pointers are held
// weakly, because dialogs and replies can finish after the page is gone.
QString nameOf(const QJsonObject &row) { return row.value(QLatin1String("name")).toString(); }

// Shows the row's present values in a form and PUTs all three fields back, changed or not. The two
// lists are edited as comma separated text: they are joined for the form and split into arrays
// again for the request.
void editFile(ServerPage &page, const QJsonObject &row, const QString &segment)
{
    // The page can be destroyed while the form waits for the user, so the reference may be used
    // after the form only once this pointer has been tested.
    QPointer<ServerPage> self(&page);
    const auto values =
        askForm(page.dialogs(), &page, QStringLiteral("Edit file"),
                {{QStringLiteral("name"), QStringLiteral("Name"), ServerField::Text, QJsonValue(nameOf(row)), {}, {}},
                 {QStringLiteral("keywords"),
                  QStringLiteral("Keywords"),
                  ServerField::Text,
                  QJsonValue(joinedTexts(row.value(QLatin1String("keywords")))),
                  {},
                  QStringLiteral("Comma separated.")},
                 {QStringLiteral("groups"),
                  QStringLiteral("Groups"),
                  ServerField::Text,
                  QJsonValue(joinedTexts(row.value(QLatin1String("groups")))),
                  {},
                  QStringLiteral("Who can see it, comma separated.")}},
                QStringLiteral("Save"));
    // A form that yields no values, as when it is cancelled, sends nothing.
    if (!self || !values)
        return;
    const QJsonObject body{{QStringLiteral("name"), values->value(QLatin1String("name"))},
                           {QStringLiteral("keywords"), splitCommaList(values->value(QLatin1String("keywords")).toString())},
                           {QStringLiteral("groups"), splitCommaList(values->value(QLatin1String("groups")).toString())}};
    // The segment goes into the path as it is, so it must arrive already encoded.
    page.call(QStringLiteral("PUT"), QStringLiteral("/api/files/") + segment, body, refreshOnSuccess(page));
}

} // namespace

// Works in two requests with a dialog between them: the client list is fetched first, the dialog
// is built inside its reply handler, and the ticked uids are then posted. The function returns
// before the dialog appears.
void shareFile(ServerPage &page, const QJsonObject &row, const QString &segment)
{
    QPointer<ServerPage> self(&page);
    // Worked out now because the row is only a reference and is not carried into the reply
    // handler.
    const QString title = QStringLiteral("Send %1").arg(nameOf(row));
    page.call(
        QStringLiteral("GET"), QStringLiteral("/api/clients"), QJsonValue(QJsonValue::Null),
        [self, segment, title](const ServerReply &reply) {
            // The reply may come after the page has closed, and the dialog below needs the page as
            // its parent.
            if (!self || !reply.ok())
                return;
            // As a child of the page the dialog is deleted along with it, and the weak pointer
            // then turns null instead of dangling.
            QPointer<QDialog> dialog(new QDialog(self));
            dialog->setWindowTitle(title);
            auto *layout = new QVBoxLayout(dialog);
            layout->addWidget(vesk::ui::kit::makeHintLabel(QStringLiteral("Pick the connected devices that get the file.")));
            auto *list = new QListWidget;
            list->setObjectName(QStringLiteral("ShareDevices"));
            layout->addWidget(list);
            auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
            buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Send"));
            QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
            QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
            layout->addWidget(buttons);

            // A reply that is no array gives no rounds here. For example, a client with uid "A1",
            // callsign "Fox" and user "ann" is listed as "Fox · ann", while a client without a uid
            // is passed over because the request could not name it.
            for (const QJsonValue &v : reply.json.array()) {
                const QJsonObject client = v.toObject();
                const QString uid = client.value(QLatin1String("uid")).toString();
                if (uid.isEmpty())
                    continue;
                const QJsonValue callsign = client.value(QLatin1String("callsign"));
                // Passing the list as parent both adds the item and gives the list ownership of
                // it. Both texts go to a single arg() call, so a callsign that contains "%2" is
                // not taken for a placeholder.
                auto *item = new QListWidgetItem(
                    QStringLiteral("%1  \u00b7  %2")
                        .arg(callsign.isString() ? callsign.toString() : uid, client.value(QLatin1String("user")).toString()),
                    list);
                // The uid travels with the item, since the visible text need not be unique and may
                // not contain it.
                item->setData(Qt::UserRole, uid);
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                // Without an explicit check state Qt draws no check box, even with the checkable
                // flag set.
                item->setCheckState(Qt::Unchecked);
            }
            // Counts the items rather than the reply's entries, so clients that all lack a uid
            // also end here. The dialog has not been shown yet and is deleted at once, as its
            // parent would otherwise keep it until the page closes.
            if (list->count() == 0) {
                delete dialog.data();
                self->setStatus(QStringLiteral("No device is connected to send the file to."), true);
                return;
            }
            const int result = runServerDialog(self->dialogs(), dialog);
            // Either may have gone while the dialog was open. The list lives inside the dialog, so
            // it must not be read before this test.
            if (!dialog || !self)
                return;
            // The ticks have to be collected before the dialog is deleted, because that deletes
            // the list and its items too.
            QJsonArray to;
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->checkState() == Qt::Checked)
                    to.append(list->item(i)->data(Qt::UserRole).toString());
            delete dialog.data();
            // Tested before the empty selection, so that cancelling with nothing ticked leaves the
            // status line alone.
            if (result != QDialog::Accepted)
                return;
            // The dialog is already gone at this point, so the user starts the action again to
            // pick devices.
            if (to.isEmpty()) {
                self->setStatus(QStringLiteral("Pick at least one device."), true);
                return;
            }
            // Kept for the message, which gives the number of devices named in the request; the
            // reply's body is not read.
            const qsizetype count = to.size();
            QPointer<ServerPage> again(self);
            self->call(QStringLiteral("POST"), QStringLiteral("/api/files/") + segment + QStringLiteral("/share"),
                       QJsonObject{{QStringLiteral("to"), to}}, [again, count](const ServerReply &sent) {
                           if (again && sent.ok())
                               again->setStatus(QStringLiteral("Sent to %1 devices.").arg(count), false);
                       });
        });
}

ServerPage *makeFilesPage(ServerSession *session, const ServerHooks &hooks)
{
    // The keyed actions share the member "uid", from which shareFile and editFile get their
    // segment. A row whose "size" is missing or not a number is formatted as 0 bytes.
    ServerListSpec spec{
        .path = QStringLiteral("/api/files"),
        .columns = {col(QStringLiteral("Name"), QStringLiteral("name")),
                    {QStringLiteral("Size"),
                     [](const QJsonObject &row) { return formatBytes(row.value(QLatin1String("size")).toDouble(0)); }},
                    col(QStringLiteral("From"), QStringLiteral("submitter")),
                    col(QStringLiteral("Added"), QStringLiteral("submitted")),
                    {QStringLiteral("Groups"),
                     [](const QJsonObject &row) { return joinedTexts(row.value(QLatin1String("groups"))); }}},
        .actions =
            {
                {QStringLiteral("Upload"), QStringLiteral("upload"), false, false,
                 [](ServerPage &page, const QJsonObject &) {
                     // Upload needs no row. The list reloads after success so that the new file
                     // shows up.
                     page.uploadFile(QStringLiteral("/api/files"), QStringLiteral("Upload to the server"),
                                     refreshOnSuccess(page));
                 }},
                rowDownloadAction(QStringLiteral("Download"), false, QStringLiteral("uid"), QStringLiteral("/api/files/"),
                                  QStringLiteral("/download"), QString(), QStringLiteral("download")),
                keyedRowAction(QStringLiteral("Send to devices"), QStringLiteral("send"), false, QStringLiteral("uid"),
                               shareFile),
                keyedRowAction(QStringLiteral("Edit"), QStringLiteral("edit"), false, QStringLiteral("uid"), editFile),
                {QStringLiteral("Delete"), QStringLiteral("delete"), true, false,
                 [](ServerPage &page, const QJsonObject &row) {
                     // The confirmation comes before the DELETE request, which is addressed by the
                     // row's uid and not by its name, so files with equal names stay distinct.
                     confirmRowCall(page, row, QStringLiteral("uid"), QStringLiteral("Delete %1 from the server?"),
                                    QStringLiteral("DELETE"), QStringLiteral("/api/files/"));
                 }},
            },
        .emptyText = QStringLiteral("No files yet. Files and data packages shared from devices appear here.")};
    return makeNamedListPage(QStringLiteral("FilesPage"), session, hooks.dialogs,
                             QStringLiteral("Files and data packages on the server, as TAK clients see them in Data Sync."),
                             {spec});
}

} // namespace vesk::app::server::ui
