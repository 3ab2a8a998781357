// The server's release and update state, checking and installing updates,
// the automatic-install switch, and backup downloads.
#include "app/server/ui/ServerPageFactories.h"

#include "ui/kit/Icons.h"
#include "ui/kit/Kit.h"
#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerPage.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk::app::server::ui {
namespace {

// showStatus is the one place that turns the server's update state into text and button states. It
// is fed by refresh() and by the reply to a check; the other actions only send a request or start
// a download.
class UpdatesPage : public ServerPage {
public:
    UpdatesPage(ServerSession *session, const ServerDialogs &dialogs)
        : ServerPage(session, dialogs,
                     QStringLiteral("Keep the server current and keep a copy of its settings, users, "
                                    "certificates and missions."))
    {
        addRefreshButton();
        statusText = addValueLine();

        auto *check = new QPushButton(vesk::ui::kit::themedIcon(QStringLiteral("refresh")), QStringLiteral("Check now"));
        // This button and the check box are members because showStatus sets their state later; the
        // other buttons never change and stay local.
        install = new QPushButton(vesk::ui::kit::themedIcon(QStringLiteral("update")), QStringLiteral("Install the update"));
        install->setProperty("role", QStringLiteral("primary"));
        automatic = new QCheckBox(QStringLiteral("Install updates automatically"));
        addRow({check, install, automatic});

        content->addWidget(vesk::ui::kit::makeSectionRow(QStringLiteral("Backup")));
        content->addWidget(
            vesk::ui::kit::makeHintLabel(QStringLiteral("Settings, users, certificates and missions in one zip. Add "
                                                        "the files to include everything shared on the server.")));
        auto *backup = new QPushButton(vesk::ui::kit::themedIcon(QStringLiteral("backup")), QStringLiteral("Download backup"));
        auto *withFiles = new QPushButton(vesk::ui::kit::themedIcon(QStringLiteral("backup")), QStringLiteral("With files"));
        addRow({backup, withFiles});
        content->addStretch(1);

        connect(check, &QPushButton::clicked, this, [this] {
            // The reply is read as the same status object that refresh() fetches, so no second
            // request is needed. When the check fails, the text on show stays.
            call(QStringLiteral("POST"), QStringLiteral("/api/update/check"), QJsonObject(), [this](const ServerReply &reply) {
                if (reply.ok())
                    showStatus(reply.json.object());
            });
        });
        connect(install, &QPushButton::clicked, this, [this] {
            confirmThenCall(QStringLiteral("Install the update now? The server restarts, and devices reconnect by "
                                           "themselves."),
                            QStringLiteral("POST"), QStringLiteral("/api/update/install"), [this](const ServerReply &reply) {
                                if (reply.ok())
                                    setStatus(QStringLiteral("Installing. The server restarts in a moment."), false);
                            });
        });
        // Listens to clicked, not toggled: showStatus calls setChecked, which emits toggled when
        // the state changes, and that would send the server's own value back to it as a new
        // setting. clicked comes only from the user.
        connect(automatic, &QCheckBox::clicked, this, [this](bool on) {
            // Names just updates.auto. The box has already flipped when this runs, so a refused
            // change has to be undone on screen.
            call(QStringLiteral("PUT"), QStringLiteral("/api/settings"), QJsonObject{{"updates", QJsonObject{{"auto", on}}}},
                 // Back to the server's value whatever the answer.
                 [this](const ServerReply &) { refresh(); });
        });
        connect(backup, &QPushButton::clicked, this,
                [this] { saveDownload(QStringLiteral("/api/backup"), QStringLiteral("vesk-tak-backup.zip")); });
        connect(withFiles, &QPushButton::clicked, this, [this] {
            saveDownload(QStringLiteral("/api/backup?files=1"), QStringLiteral("vesk-tak-backup-with-files.zip"));
        });
    }

    void refresh() override
    {
        fetch(QStringLiteral("/api/update"), [this](const QJsonDocument &json) { showStatus(json.object()); });
    }

private:
    void showStatus(const QJsonObject &s)
    {
        // A missing key, or one that is not a string, gives an empty text, and the lines below use
        // that to leave their sentence out.
        const auto text = [&](const char *key) { return s.value(QLatin1String(key)).toString(); };
        const bool available = s.value(QLatin1String("available")).toBool();
        QString shown = QStringLiteral("Running %1.").arg(text("current"));
        // With current "1.4" and latest "1.5" on offer this reads "Running 1.4. 1.5 is available."
        // Without an offer, a known latest release means the server runs the newest one; an empty
        // latest says nothing either way, so nothing is added.
        if (available)
            shown += QStringLiteral(" %1 is available.").arg(text("latest"));
        else if (!text("latest").isEmpty())
            shown += QStringLiteral(" That is the newest release.");
        // The reason comes as a bare phrase and is made a sentence: "no disk space" becomes "No
        // disk space." It also switches off the install button below, even when a release is
        // available.
        const QString blocked = text("blocked");
        if (!blocked.isEmpty())
            shown += QLatin1Char('\n') + blocked.left(1).toUpper() + blocked.mid(1) + QLatin1Char('.');
        if (!text("error").isEmpty())
            shown += QStringLiteral("\nThe last check failed: ") + text("error");
        shown += QStringLiteral("\nLast checked: ") + jsonTimeText(s.value(QLatin1String("checked")));
        statusText->setText(shown);
        install->setEnabled(available && blocked.isEmpty());
        // A missing setting shows as off. This sets the box without a clicked signal, so no
        // request follows from it.
        automatic->setChecked(s.value(QLatin1String("settings")).toObject().value(QLatin1String("auto")).toBool());
    }

    QLabel *statusText = nullptr;
    QPushButton *install = nullptr;
    QCheckBox *automatic = nullptr;
};

} // namespace

ServerPage *makeUpdatesPage(ServerSession *session, const ServerHooks &hooks) { return new UpdatesPage(session, hooks.dialogs); }

} // namespace vesk::app::server::ui
