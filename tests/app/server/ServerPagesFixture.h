#pragma once

// The widget tests of the server pages: a session signed in to the
// stand-in, the requests a page sent since a mark (method, raw path and
// query, body), the window's hooks recorded, and ways to reach a page's
// widgets by their text.

#include "tests/app/server/ServerPageParts.h"
#include "app/server/ui/ServerHooks.h"
#include "app/server/ui/ServerPage.h"
#include "app/server/ui/ServerTable.h"
#include "tests/app/server/ServerKitFixture.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QLabel>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <tuple>
#include <ostream>
#include <utility>
#include <vector>

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace vesk::test {

// One request as the stand-in logged it.
struct SentRequest {
    QByteArray method;
    QByteArray rawPath;
    QByteArray body; // compact JSON as sent; empty for none
    bool operator==(const SentRequest &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const SentRequest &r)
{
    return out << r.method.toStdString() << ' ' << r.rawPath.toStdString() << ' ' << r.body.toStdString();
}

// A JSON text as the session sends it (compact, keys sorted).
inline QByteArray compactJson(const char *json)
{
    const QJsonDocument d = QJsonDocument::fromJson(json);
    EXPECT_FALSE(d.isNull()) << json;
    return d.toJson(QJsonDocument::Compact);
}

// What the window's hooks were asked to do.
struct HookLog {
    std::vector<std::pair<double, double>> goTo;
    struct Layer {
        QString name;
        QString url;
        int maxZoom = 0;
    };
    std::vector<Layer> layers;
    std::vector<std::vector<vesk::gis::document::LiveLine>> tracks;
    bool liveConnected = false;
    int joins = 0;
    QStringList statuses;
};

class ServerPagesTest : public ServerKitTest {
protected:
    void TearDown() override
    {
        page.reset();
        ServerKitTest::TearDown();
    }

    vesk::app::server::ui::ServerHooks hooks()
    {
        vesk::app::server::ui::ServerHooks h;
        h.goTo = [this](double lat, double lon) { log.goTo.emplace_back(lat, lon); };
        h.addTileLayer = [this](const QString &n, const QString &u, int z) { log.layers.push_back({n, u, z}); };
        h.showTracks = [this](const std::vector<vesk::gis::document::LiveLine> &lines) { log.tracks.push_back(lines); };
        h.liveLinkConnected = [this] { return log.liveConnected; };
        h.joinLiveLink = [this] { ++log.joins; };
        h.setStatus = [this](const QString &t) { log.statuses << t; };
        h.dialogs = dialogs();
        return h;
    }

    // Signs in and waits for the session's own live link question, so that
    // what follows is the page's alone.
    void signInQuietly(bool admin = false)
    {
        const qsizetype asked = server.requests("GET", "/api/connect").size();
        signIn(admin);
        ASSERT_TRUE(waitUntil([&] { return server.requests("GET", "/api/connect").size() > asked; }));
        mark();
    }

    // Forget the requests so far.
    void mark() { marked = server.requests().size(); }

    // The requests since the mark, the session's own "/api/me" left out.
    std::vector<SentRequest> sentSince() const
    {
        std::vector<SentRequest> out;
        const auto all = server.requests();
        for (qsizetype i = marked; i < all.size(); ++i) {
            const auto &r = all[i];
            if (r.rawPath == "/api/me")
                continue;
            out.push_back({r.method, r.rawPath, r.body});
        }
        return out;
    }

    // Requests sent without waiting for one another reach the stand-in in
    // any order: compared sorted.
    static std::vector<SentRequest> sorted(std::vector<SentRequest> v)
    {
        std::sort(v.begin(), v.end(), [](const SentRequest &a, const SentRequest &b) {
            return std::tie(a.method, a.rawPath, a.body) < std::tie(b.method, b.rawPath, b.body);
        });
        return v;
    }

    bool waitForSent(size_t n)
    {
        return waitUntil([&] { return sentSince().size() >= n; });
    }

    void answer(const QString &path, const char *json, int status = 200)
    {
        server.script(path, Answer{status, QByteArray(json)});
    }

    template <class W = QAbstractButton>
    W *button(const QString &text) const
    {
        for (W *b : page->findChildren<W *>())
            if (b->text() == text)
                return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }

    QLabel *labelWithRole(const QString &role) const
    {
        for (QLabel *l : page->findChildren<QLabel *>())
            if (l->property("role") == role && l != vesk::test::pageStatus(*page))
                return l;
        return nullptr;
    }

    QString status() const
    {
        return vesk::test::pageStatus(*page)->isHidden() ? QString() : vesk::test::pageStatus(*page)->text();
    }
    bool statusIsError() const { return !vesk::test::pageStatus(*page)->styleSheet().isEmpty(); }

    // Shows the page as the pane does: visible, then refreshed.
    void showPage()
    {
        page->resize(900, 700);
        page->show();
        page->refresh();
    }

    static void selectRow(vesk::app::server::ui::ServerTable *t, int index)
    {
        ASSERT_LT(index, t->table->topLevelItemCount());
        t->table->setCurrentItem(t->table->topLevelItem(index));
    }

    std::unique_ptr<vesk::app::server::ui::ServerPage> page;
    HookLog log;
    qsizetype marked = 0;
};

} // namespace vesk::test
