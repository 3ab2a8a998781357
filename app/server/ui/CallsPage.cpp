// The calls page: whether the server offers dashboard calls and relays
// them, and the dashboard's call view opened in the browser.
#include "app/server/ui/ServerPageFactories.h"

#include "app/server/ui/ServerPage.h"
#include "ui/kit/ExternalLinks.h"

#include <QJsonObject>
#include <QLabel>
#include <QVBoxLayout>

namespace vesk::app::server::ui {
namespace {

// Asks the server for its call settings and turns the JSON reply into one sentence in a value
// line. The page holds no call data besides that sentence, which showCallState rewrites from the
// reply refresh gets. Opening the calls needs no request: the session's address goes to the
// browser with a fragment added.
class CallsPage : public ServerPage {
public:
    CallsPage(ServerSession *session, const ServerDialogs &dialogs)
        : ServerPage(session, dialogs,
                     QStringLiteral("Voice and video calls between dashboard users run in the browser "
                                    "over WebRTC, so they open there."))
    {
        setObjectName(QStringLiteral("CallsPage"));
        addRefreshButton();
        addButton(QStringLiteral("Open calls in the browser"), QStringLiteral("open_in_new"), [this] { openInBrowser(); });
        state = addValueLine(QStringLiteral("CallsState"));
        content->addStretch(1);
    }

    void refresh() override
    {
        fetch(QStringLiteral("/api/calls"), [this](const QJsonDocument &json) { showCallState(json.object()); });
    }

private:
    void showCallState(const QJsonObject &reply)
    {
        // A missing or non-boolean "enabled" reads as false, so an empty object shows calls as
        // turned off. "relay" counts only when calls are on, and a missing one reads as "no".
        if (reply.value(QLatin1String("enabled")).toBool())
            state->setText(QStringLiteral("Calls are on. The server relays them through its own TURN service: %1.")
                               .arg(reply.value(QLatin1String("relay")).toBool() ? QStringLiteral("yes") : QStringLiteral("no")));
        else
            state->setText(QStringLiteral("Calls are turned off on this server."));
    }

    void openInBrowser()
    {
        QUrl url = session->address();
        // Replaces only the part after "#", so host, port and path stay those of the session. url
        // is a copy, which leaves the session's own address unchanged.
        url.setFragment(QStringLiteral("/calls"));
        vesk::ui::kit::openExternalUrl(url);
    }

    QLabel *state = nullptr;
};

} // namespace

ServerPage *makeCallsPage(ServerSession *session, const ServerHooks &hooks) { return new CallsPage(session, hooks.dialogs); }

} // namespace vesk::app::server::ui
