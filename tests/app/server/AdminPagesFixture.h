#pragma once

// The widget tests of the administration pages: an administrator signed in
// to the stand-in, the page under test shown as the pane shows it, the
// requests it sent since a mark, and dialogs answered by the test.

#include "tests/app/server/ServerPageParts.h"
#include "app/server/ui/ServerPage.h"
#include "tests/app/server/ServerKitFixture.h"

#include <QAbstractButton>
#include <QDialog>
#include <QJsonDocument>
#include <QLabel>

#include <memory>
#include <ostream>
#include <vector>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace vesk::test {

struct AdminRequest {
    QByteArray method;
    QByteArray rawPath;
    QByteArray body;
    bool operator==(const AdminRequest &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const AdminRequest &r)
{
    return out << r.method.toStdString() << ' ' << r.rawPath.toStdString() << ' ' << r.body.toStdString();
}

// A JSON text as the session sends it: compact, keys sorted.
inline QByteArray compact(const char *json)
{
    const QJsonDocument d = QJsonDocument::fromJson(json);
    EXPECT_FALSE(d.isNull()) << json;
    return d.toJson(QJsonDocument::Compact);
}

class AdminPageTest : public ServerKitTest {
protected:
    void TearDown() override
    {
        page.reset();
        ServerKitTest::TearDown();
    }

    // Signs in as an administrator and shows the page the factory makes.
    void open(vesk::app::server::ui::ServerPage *(*make)(vesk::app::server::ServerSession *,
                                                         const vesk::app::server::ui::ServerHooks &),
              bool refresh = true)
    {
        signIn(true);
        mark();
        vesk::app::server::ui::ServerHooks hooks;
        hooks.dialogs = dialogs();
        page.reset(make(&session, hooks));
        page->resize(900, 700);
        page->show();
        if (refresh)
            page->refresh();
    }

    void mark() { marked = server.requests().size(); }

    // The requests since the mark, the session's own identity and live link
    // checks left out.
    std::vector<AdminRequest> sentSince() const
    {
        std::vector<AdminRequest> out;
        const auto all = server.requests();
        for (qsizetype i = marked; i < all.size(); ++i)
            if (all[i].rawPath != "/api/me" && all[i].rawPath != "/api/connect")
                out.push_back({all[i].method, all[i].rawPath, all[i].body});
        return out;
    }

    bool waitForSent(size_t n)
    {
        return waitUntil([&] { return sentSince().size() >= n; });
    }

    // Lets replies still on their way arrive, then gives what was sent.
    std::vector<AdminRequest> settled(int ms = 150)
    {
        QTest::qWait(ms);
        return sentSince();
    }

    void answer(const QString &path, const QByteArray &json, int status = 200, int delayMs = 0)
    {
        Answer a{status, json};
        a.delayMs = delayMs;
        server.script(path, a);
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

    QString status() const
    {
        return vesk::test::pageStatus(*page)->isVisible() ? vesk::test::pageStatus(*page)->text() : QString();
    }
    bool statusIsError() const { return !vesk::test::pageStatus(*page)->styleSheet().isEmpty(); }

    std::unique_ptr<vesk::app::server::ui::ServerPage> page;
    qsizetype marked = 0;
};

} // namespace vesk::test
