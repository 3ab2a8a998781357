// The voice page: whether the server's push-to-talk voice service is on and
// where, who is talking now, joining it with the desktop's Mumble client,
// and (for administrators) removing a talker.
#include "app/server/ui/ServerPageFactories.h"

#include "ui/kit/Icons.h"
#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerPage.h"
#include "app/server/ui/ServerTable.h"
#include "ui/kit/ExternalLinks.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace vesk::app::server::ui {
namespace {

// A refresh drives the whole page: the reply goes to showVoice(), which stores the address and
// fills the table, and the two buttons then act on that stored address and the selected row.
class VoicePage : public ServerPage {
public:
    VoicePage(ServerSession *session, const ServerDialogs &dialogs)
        : ServerPage(session, dialogs,
                     QStringLiteral("Push-to-talk voice rooms. Join with any Mumble app, the same one "
                                    "ATAK's voice plugin talks to."))
    {
        setObjectName(QStringLiteral("VoicePage"));
        addRefreshButton();
        joinButton = addButton(QStringLiteral("Join with Mumble"), QStringLiteral("open_in_new"), [this] { joinWithMumble(); });
        state = addValueLine(QStringLiteral("VoiceState"));
        QPushButton *remove = makePageButton(QStringLiteral("Remove from voice"), QStringLiteral("person_remove"));
        // Read once, while the page is built; nothing in this class changes the visibility later.
        remove->setVisible(session->isAdmin());
        content->addWidget(remove, 0);
        talkers = addTable(QStringLiteral("VoiceTalkers"),
                           memberColumns({{"Name", "name"}, {"Channel", "channel"}, {"Session", "session"}}),
                           QStringLiteral("Nobody is talking right now."), 1);
        connect(remove, &QPushButton::clicked, this, [this] { removeSelected(); });
    }

    void refresh() override
    {
        fetch(QStringLiteral("/api/voice"), [this](const QJsonDocument &json) { showVoice(json.object()); });
    }

private:
    // Missing members have a plain meaning: no "enabled" counts as off, and no "users" gives an
    // empty array, which clears the talkers of the last reply.
    void showVoice(const QJsonObject &reply)
    {
        address = reply.value(QLatin1String("url")).toString();
        if (reply.value(QLatin1String("enabled")).toBool(false)) {
            // Voice can be on without an address; there is then nothing to join.
            joinButton->setEnabled(!address.isEmpty());
            state->setText(QStringLiteral("Voice is on at %1").arg(address));
        } else {
            joinButton->setEnabled(false);
            state->setText(QStringLiteral("Voice is turned off on this server."));
        }
        talkers->setRows(reply.value(QLatin1String("users")).toArray());
    }

    // Only a mumble: address goes to the desktop: the server's text must
    // not open a web page, a file or another program's handler.
    void joinWithMumble()
    {
        QUrl url(address, QUrl::TolerantMode);
        if (!url.isValid() || url.scheme().compare(QLatin1String("mumble"), Qt::CaseInsensitive) != 0) {
            // An empty address also fails the test above, but gets no message because the server
            // named nothing to open.
            if (!address.isEmpty())
                setStatus(QStringLiteral("The server's voice address is no mumble: address, so it is not opened."), true);
            return;
        }
        // Puts the session's user in place of a user name in the server's address. DecodedMode
        // takes the name literally, so an "@" or "%" in it is encoded and can't upset the address.
        url.setUserName(session->user(), QUrl::DecodedMode);
        vesk::ui::kit::openExternalUrl(url);
    }

    void removeSelected()
    {
        const auto row = talkers->currentRow();
        if (!row)
            return;
        const QJsonValue id = row->value(QLatin1String("session"));
        // The session id may come as text or as a number. Empty text, a null, a missing member or
        // another type is refused, since the request path would then name no talker.
        const bool usable = id.isString() ? !id.toString().isEmpty() : id.isDouble() && std::isfinite(id.toDouble());
        if (!usable)
            return;
        confirmThenCall(QStringLiteral("Remove %1 from voice?").arg(row->value(QLatin1String("name")).toString()),
                        QStringLiteral("DELETE"), QStringLiteral("/api/voice/users/") + encodePathPart(jsonText(id)),
                        refreshOnSuccess(*this));
    }

    // Set by showVoice() and read by joinWithMumble(); empty until the first reply.
    QString address;
    QPushButton *joinButton = nullptr;
    QLabel *state = nullptr;
    ServerTable *talkers = nullptr;
};

} // namespace

ServerPage *makeVoicePage(ServerSession *session, const ServerHooks &hooks) { return new VoicePage(session, hooks.dialogs); }

} // namespace vesk::app::server::ui
