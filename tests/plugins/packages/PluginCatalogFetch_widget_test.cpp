// The Plugins pane against a catalogue, packages and an account service on
// 127.0.0.1: the fallback, digests, take-downs and their lifting, updates in
// the background, the abuse report, and what a hostile or silent server
// sends. The plugins run in a fake runtime.

#include "plugins/catalog/PluginCatalog.h"
#include "plugins/manager/PluginManager.h"
#include "plugins/manager/ui/PluginsPane.h"
#include "tests/plugins/packages/PluginFixtures.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/SilentPort.h"
#include "tests/support/FloodChild.h"
#include "tests/support/TlsFixtures.h"
#include "base/FetchCaps.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <map>
#include <mutex>

using namespace vesk::plugins;
using namespace vesk::plugins::manager::ui;
using namespace vesk::test;
using Server = vesk::test::LoopbackHttpServer;

namespace {

// Builds the zip in a temporary folder and hands back its bytes, because the folder is deleted
// when the function returns. The version is set by replacing the quoted text "1.0.0" in the
// manifest, so with 1.1.0 the field reads "1.1.0". If the archive cannot be opened, the result is
// an empty array.
QByteArray packageOf(const QString &id, const QString &version)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.veskplugin");
    writeZip(path, {{"plugin.json", manifestJson(id).replace("\"1.0.0\"", ("\"" + version + "\"").toUtf8())},
                    {"main.js", "export function activate() {}\n"}});
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Nothing is checked or normalised here: the digest and the file address go into the entry as
// given, so a test can publish a malformed digest, a relative path or a foreign scheme.
QJsonObject entryJson(const QString &id, const QString &file, const QString &sha, bool community = false,
                      const QString &version = "1.0.0")
{
    return QJsonObject{{"id", id},           {"name", "Plugin " + id}, {"file", file},
                       {"version", version}, {"sha256", sha},          {"community", community}};
}

// A missing revoked list and an empty one are different documents. With nullopt neither
// "community" nor "revoked" is written; with an empty array both are, which is how a test says
// that the community list has no take-downs left.
std::string catalogueText(const QJsonArray &plugins, std::optional<QJsonArray> revoked = std::nullopt)
{
    QJsonObject doc{{"plugins", plugins}};
    if (revoked) {
        doc.insert("community", true);
        doc.insert("revoked", *revoked);
    }
    return QJsonDocument(doc).toJson().toStdString();
}

// A catalogue server whose answers the test sets by path.
struct Site {
    Site()
        : server([this](const Server::Request &r) {
              // The lock is held while the answer is looked up and copied out, so set() can
              // replace an answer between two requests without a reader seeing half of it.
              std::lock_guard<std::mutex> lock(mutex);
              const auto it = answers.find(r.path);
              if (it != answers.end())
                  return it->second;
              // A path without an answer is a 404. Tests rely on this to make a source fail, or
              // the report service refuse, without setting anything up.
              Server::Response missing;
              missing.status = 404;
              return missing;
          })
    {}
    void set(const std::string &path, Server::Response response)
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers[path] = std::move(response);
    }
    // Wraps the text in a response that is otherwise left at its defaults. It takes no lock
    // itself, since the overload it calls locks the same mutex, and std::mutex cannot be locked
    // twice by one thread.
    void set(const std::string &path, const std::string &body)
    {
        Server::Response r;
        r.body = body;
        set(path, r);
    }
    QUrl url(const std::string &path) const { return QUrl(QString::fromStdString(server.url(path))); }
    // Compares with the path as the server recorded it, so percent-escapes must be written out by
    // the caller, as the report test does with %20 and %2F.
    std::vector<Server::Request> requestsFor(const std::string &path) const
    {
        std::vector<Server::Request> out;
        for (const auto &r : server.requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }
    // The mutex and the answers are declared before the server, whose handler uses both. They are
    // therefore constructed before it and destroyed after it.
    std::mutex mutex;
    std::map<std::string, Server::Response> answers;
    Server server;
};

// Each test gets a fresh manager over an empty plugins folder, with its own catalogue server. A
// test sets the answers on the site, then calls makePane(), then drives the pane; openDialog()
// needs a pane. Whatever the pane or the manager would show to the user ends up in the string
// lists below.
class CatalogFetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared before the manager is built, and again once it is gone, so settings left by one
        // test do not steer another.
        clearSettings();
        // Shortens the fetch deadline to 1.5 seconds, so a server that never answers costs a test
        // seconds at most. It must be set before a fetch starts, and TearDown() unsets it because
        // the environment belongs to the whole process.
        qputenv("VESK_FETCH_DEADLINE_MS", "1500");
        plugins = root.filePath("plugins");
        PluginHostHooks hooks;
        hooks.notify = [this](const QString &title, const QString &text) { notices << title + ": " + text; };
        hooks.log = [this](const QString &line) { logLines << line; };
        rig = std::make_unique<ManagerRig>(plugins, hooks);
        rig->manager->loadAll();
    }
    void TearDown() override
    {
        // The order matters: the pane was given a plain pointer to the manager inside the rig, so
        // the pane goes first. Both go here rather than in the fixture's destructor, because the
        // string lists their callbacks append to are declared after them and would be destroyed
        // earlier.
        pane.reset();
        rig.reset();
        qunsetenv("VESK_FETCH_DEADLINE_MS");
        clearSettings();
    }
    // Builds a pane whose dialogs, browser calls and addresses are all replaced by the test's own.
    // Calling it again replaces the earlier pane, and references or dialogs taken from that one
    // are then dangling.
    vesk::plugins::manager::ui::PluginsPane &makePane(QUrl catalogue, QUrl fallback)
    {
        vesk::plugins::manager::ui::PluginsPaneServices services;
        services.catalogAddress = [catalogue] { return catalogue; };
        services.fallbackAddress = fallback;
        // Reports go below /api on the same site, so the address they reach is /api followed by
        // /v1/plugins and the rest. chopped(0) removes nothing.
        services.apiBase = [this] { return QString::fromStdString(site.server.url("/api")).chopped(0); };
        // The test server speaks plain http on the loopback address, which pluginAddressRefusal()
        // turns down without this permission.
        services.allowLoopbackHttp = true;
        // Tests count the requests for the catalogue exactly, so checks should start only where a
        // test calls syncCatalog().
        services.backgroundChecks = false;
        services.openUrl = [this](const QUrl &url) {
            opened << url.toString();
            return true;
        };
        // The dialog functions record their text and return at once. A real modal box would wait
        // for a click that never comes.
        services.dialogs.warning = [this](QWidget *, const QString &title, const QString &text) {
            warnings << title + ": " + text;
        };
        services.dialogs.information = [this](QWidget *, const QString &title, const QString &text) {
            informations << title + ": " + text;
        };
        services.dialogs.chooseItem = [this](QWidget *, const QString &title, const QString &label,
                                             const QStringList &items) -> std::optional<QString> {
            asked << title + " | " + label + " | " + items.join(";");
            // An empty reason plays the user cancelling the question. Otherwise the reason is
            // returned as the picked label, so a test must set it to one of the offered labels
            // word for word.
            if (reason.isEmpty())
                return std::nullopt;
            return reason;
        };
        pane = std::make_unique<vesk::plugins::manager::ui::PluginsPane>(rig->manager.get(), services);
        return *pane;
    }
    vesk::plugins::manager::ui::PluginsPane &makePane() { return makePane(site.url("/catalog.json"), site.url("/index.json")); }

    // Opens the Get plugins dialog and waits for its list.
    QDialog *openDialog()
    {
        pane->getPlugins();
        QDialog *dialog = nullptr;
        // An earlier dialog may still be a child of the pane, as when the fallback test opens a
        // second one without closing the first. The loop keeps the last match, which is the one
        // added latest.
        for (QDialog *d : pane->findChildren<QDialog *>("GetPlugins"))
            dialog = d;
        if (!dialog)
            return nullptr;
        auto *status = dialog->findChild<QLabel *>("GetPluginsStatus");
        // The text must match the pane's loading message exactly, or the wait ends at once. Its
        // result is not used: after ten seconds the dialog is returned still loading, and the
        // caller's own check of the status has to notice.
        waitUntil([&] { return status->text() != QStringLiteral("Loading the plugin list…"); }, 10000);
        return dialog;
    }
    static QString statusOf(QDialog *dialog) { return dialog->findChild<QLabel *>("GetPluginsStatus")->text(); }
    // isVisibleTo() asks whether the button would show if the dialog did, so this also works for a
    // dialog that was never shown. Buttons of hidden cards are passed over, and null means no such
    // button is on offer.
    static QPushButton *button(QDialog *dialog, const QString &text)
    {
        for (QPushButton *b : dialog->findChildren<QPushButton *>())
            if (b->text() == text && b->isVisibleTo(dialog))
                return b;
        return nullptr;
    }
    static QStringList buttonTexts(QDialog *dialog)
    {
        QStringList texts;
        // Only buttons inside cards are collected, so the dialog's other buttons do not disturb
        // the comparisons with an exact list. An empty result means that no card is showing.
        for (QFrame *card : dialog->findChildren<QFrame *>("pluginCard"))
            if (card->isVisibleTo(dialog)) // new cards show on the next turn of the event loop
                for (QPushButton *b : card->findChildren<QPushButton *>())
                    texts << b->text();
        return texts;
    }

    // Declared first and so destroyed last: the pane's services hold the fixture's pointer and ask
    // this site for its address.
    Site site;
    QTemporaryDir root;
    QString plugins;
    std::unique_ptr<ManagerRig> rig;
    std::unique_ptr<vesk::plugins::manager::ui::PluginsPane> pane;
    QStringList notices, logLines, warnings, informations, asked, opened;
    // The label the fake question dialog picks; empty means cancelled.
    QString reason;
};

} // namespace

TEST_F(CatalogFetchTest, TheFallbackServesWhenTheCatalogueFailsAndRelativePackagesResolveAgainstIt)
{
    const QByteArray package = packageOf("com.example.relative", "1.0.0");
    // A server error, not a missing connection: the catalogue's host answers, and the fallback
    // must still be tried.
    site.set("/catalog.json", Server::Response{500});
    // The package path is relative. Resolved against the address of the list, it becomes
    // /pkgs/rel.veskplugin on the site, the path that is served below and later expected in the
    // stored origin.
    site.set("/index.json", catalogueText({entryJson("com.example.relative", "pkgs/rel.veskplugin",
                                                     vesk::plugins::catalog::sha256Hex(package))}));
    site.set("/pkgs/rel.veskplugin", package.toStdString());
    makePane();
    QDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->show();
    EXPECT_EQ(statusOf(dialog), "Official plugins and community plugins that passed an automatic check. Each one asks "
                                "before it uses anything beyond its own tools.");
    // The card shows on the next turn of the event loop, later under load.
    EXPECT_TRUE(waitUntil([&] { return buttonTexts(dialog) == QStringList{"Install"}; }, 5000))
        << buttonTexts(dialog).join(",").toStdString();
    ASSERT_NE(button(dialog, "Install"), nullptr);
    button(dialog, "Install")->click();
    // The click only starts the download, so the manager has to be polled until the plugin turns
    // up.
    ASSERT_TRUE(waitUntil([&] { return rig->manager->find("com.example.relative") != nullptr; }, 10000));
    EXPECT_EQ(site.requestsFor("/pkgs/rel.veskplugin").size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return buttonTexts(dialog) == QStringList{"Installed"}; }, 5000))
        << buttonTexts(dialog).join(",").toStdString();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    // The origin kept with the plugin must say that it came from a catalogue, since background
    // updates touch only such installs. The stored address is the absolute one, not the relative
    // text from the entry.
    const QJsonObject origin = rig->manager->storedOrigin("com.example.relative");
    EXPECT_TRUE(origin.value("catalog").toBool());
    EXPECT_EQ(origin.value("url").toString(), site.url("/pkgs/rel.veskplugin").toString());

    // Both addresses failing: the fallback's reason, no list.
    site.set("/index.json", Server::Response{503});
    // The catalogue still answers 500 from the start of the test, so with the fallback now at 503
    // no source is left.
    QDialog *second = openDialog();
    EXPECT_TRUE(statusOf(second).startsWith("The plugin list could not be loaded (")) << statusOf(second).toStdString();
    EXPECT_TRUE(statusOf(second).endsWith("). Check the connection and try again."));
    EXPECT_TRUE(second->findChildren<QFrame *>("pluginCard").isEmpty());
}

TEST_F(CatalogFetchTest, PackagesThatDoNotMatchTheirDigestAreNeverInstalled)
{
    const QByteArray package = packageOf("com.example.digest", "1.0.0");
    const QString right = vesk::plugins::catalog::sha256Hex(package);
    // The package served is the same in every case and only the digest in the entry changes. The
    // digest is compared as lower-case text, so even the right value in capitals is refused. The
    // installing case must stay last: once the plugin is installed, its card no longer offers
    // Install.
    const struct {
        const char *name;
        QString sha;
        bool installs;
    } cases[] = {
        {"another package's digest", vesk::plugins::catalog::sha256Hex("other"), false},
        {"upper-case digest", right.toUpper(), false},
        {"no digest", QString(), false},
        {"63 digits", right.left(63), false},
        {"the published digest", right, true},
    };
    site.set("/p.veskplugin", package.toStdString());
    makePane();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        site.set("/catalog.json", catalogueText({entryJson("com.example.digest", "p.veskplugin", c.sha)}));
        QDialog *dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        // Even an entry with a missing or short digest gets an Install button; the refusal comes
        // only after the click.
        ASSERT_NE(button(dialog, "Install"), nullptr) << statusOf(dialog).toStdString();
        button(dialog, "Install")->click();
        if (c.installs) {
            ASSERT_TRUE(waitUntil([&] { return rig->manager->find("com.example.digest") != nullptr; }, 10000));
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        } else {
            ASSERT_TRUE(waitUntil([&] { return !warnings.isEmpty(); }, 10000));
            EXPECT_EQ(warnings, QStringList{"Get plugins: The download does not match the published plugin. Try again later."});
            EXPECT_EQ(rig->manager->find("com.example.digest"), nullptr);
            // The manager not knowing the plugin is not enough, because a folder left on disk
            // would be picked up by the next loadAll().
            EXPECT_FALSE(QDir(QDir(plugins).filePath("com.example.digest")).exists());
            // The button comes back a little after the warning, so it is looked up again on each
            // poll. An old pointer could belong to a card that has been replaced.
            ASSERT_TRUE(waitUntil([&] { return button(dialog, "Install") && button(dialog, "Install")->isEnabled(); }, 5000))
                << "the card offers Install again";
        }
        dialog->close();
    }
}

TEST_F(CatalogFetchTest, TakeDownsGiveOneNoticeAndLiftingThemStartsThePluginAgain)
{
    // Two plugins installed from the catalogue, one copied in by hand.
    for (const char *id : {"com.example.foo", "com.example.bar"}) {
        // These two go through install() with a catalogue origin. The third is only written into
        // the plugins folder, so it has no such origin, and a take-down that names it must leave
        // it running.
        const QString folder = root.filePath(QString("src-") + id);
        writePluginFolder(folder, id);
        ASSERT_TRUE(rig->manager->install(folder, QJsonObject{{"catalog", true}, {"community", true}}).ok());
    }
    writePluginFolder(QDir(plugins).filePath("byhand"), "com.example.byhand");
    rig->manager->loadAll();
    vesk::plugins::manager::ui::PluginsPane &p = makePane();
    // Publishes a list, runs one check over it and waits for its end. An ASSERT in a lambda leaves
    // only the lambda, so after a timeout the test goes on to its next expectation.
    const auto check = [&](const std::string &body) {
        site.set("/catalog.json", body);
        p.syncCatalog();
        EXPECT_TRUE(p.syncing());
        p.syncCatalog(); // a second call while one runs starts nothing
        ASSERT_TRUE(waitUntil([&] { return !p.syncing(); }, 10000));
    };
    check(catalogueText({}, QJsonArray{"com.example.foo", "com.example.byhand"}));
    // Two calls to syncCatalog() but one request, which shows that the second call was dropped and
    // not queued.
    EXPECT_EQ(site.requestsFor("/catalog.json").size(), 1u);
    EXPECT_EQ(notices, QStringList{"Plugin turned off: Plugin com.example.foo was taken down from the community plugin "
                                   "list after reports or a failed safety check, so it has been turned off. You can "
                                   "remove it in Plugins."});
    EXPECT_EQ(rig->manager->state(*rig->manager->find("com.example.foo")), vesk::plugins::manager::PluginState::TakenDown);
    EXPECT_EQ(rig->manager->state(*rig->manager->find("com.example.byhand")), vesk::plugins::manager::PluginState::Running);
    // The same list again: no second notice.
    check(catalogueText({}, QJsonArray{"com.example.foo", "com.example.byhand"}));
    // The count stays at one because com.example.foo was already down when the list came in; a
    // notice is given only for a plugin newly taken down.
    EXPECT_EQ(notices.size(), 1);
    // A list that is not the community's takes nothing down and lifts nothing.
    check(catalogueText({}));
    // This list carries no "revoked" field at all, which must not be read as an empty one, or
    // com.example.foo would start again.
    EXPECT_EQ(rig->manager->state(*rig->manager->find("com.example.foo")), vesk::plugins::manager::PluginState::TakenDown);
    // Lifted: running again, and the other one taken down in its place.
    check(catalogueText({}, QJsonArray{"com.example.bar", "com.example.foo"}));
    // com.example.foo is still on this list, so only com.example.bar is new and the count goes
    // from one to two. Both are lifted by the next check, whose list is present but empty.
    EXPECT_EQ(notices.size(), 2);
    EXPECT_TRUE(notices.last().contains("Plugin com.example.bar was taken down")) << notices.last().toStdString();
    check(catalogueText({}, QJsonArray{}));
    EXPECT_EQ(rig->manager->state(*rig->manager->find("com.example.foo")), vesk::plugins::manager::PluginState::Running);
    EXPECT_EQ(rig->manager->state(*rig->manager->find("com.example.bar")), vesk::plugins::manager::PluginState::Running);
    // Lifting a take-down is silent: both plugins run again and the count has not moved.
    EXPECT_EQ(notices.size(), 2);
    // Picture mode checks nothing.
    p.shotMode = true;
    // The requests so far are counted first, so the check below does not depend on how many lists
    // were published above. This local name hides the fixture's list of questions.
    const std::size_t asked = site.requestsFor("/catalog.json").size();
    p.syncCatalog();
    EXPECT_FALSE(p.syncing());
    EXPECT_EQ(site.requestsFor("/catalog.json").size(), asked);
}

TEST(PluginTakeDownNotice, OneNameAndSeveral)
{
    EXPECT_EQ(vesk::plugins::manager::ui::catalog::takeDownNotice({"Foo"}),
              "Foo was taken down from the community plugin list after reports or a failed safety check, so it has "
              "been turned off. You can remove it in Plugins.");
    EXPECT_EQ(vesk::plugins::manager::ui::catalog::takeDownNotice({"Foo", "Bar"}),
              "Foo, Bar were taken down from the community plugin list after reports or a failed safety check, so they "
              "have been turned off. You can remove them in Plugins.");
    // A plugin's name comes from its author and may contain place markers. With chained
    // QString::arg() calls, a later argument would fill the %2 inside a name that an earlier one
    // had put in, so the name must come out as it went in.
    EXPECT_TRUE(vesk::plugins::manager::ui::catalog::takeDownNotice({"%2 %3"}).startsWith("%2 %3 was taken down"));
}

TEST_F(CatalogFetchTest, BackgroundUpdatesReplaceOnlyCatalogueInstallsAndKeepThemOff)
{
    // Version 1.0.0 of each, one from the catalogue (then turned off), one from a file.
    for (const auto &[id, origin] : {std::pair{"com.example.cat", true}, std::pair{"com.quorvale.fromfile", false}}) {
        const QString folder = root.filePath(QString("src-") + id);
        writePluginFolder(folder, id);
        ASSERT_TRUE(rig->manager->install(folder, QJsonObject{{"catalog", origin}}).ok());
    }
    // Turned off before the check, so the test can tell an update that keeps the user's choice
    // from one that starts the plugin again.
    rig->manager->setEnabled("com.example.cat", false);
    const QByteArray cat = packageOf("com.example.cat", "1.1.0");
    const QByteArray official = packageOf("com.quorvale.fromfile", "2.0.0");
    site.set("/cat.veskplugin", cat.toStdString());
    site.set("/official.veskplugin", official.toStdString());
    site.set("/catalog.json",
             catalogueText({entryJson("com.example.cat", "cat.veskplugin", vesk::plugins::catalog::sha256Hex(cat), true, "1.1.0"),
                            entryJson("com.quorvale.fromfile", "official.veskplugin", vesk::plugins::catalog::sha256Hex(official),
                                      false, "2.0.0")}));
    vesk::plugins::manager::ui::PluginsPane &p = makePane();
    p.syncCatalog();
    // The new version is read right after this wait, so syncing() has to stay true until the
    // update is downloaded and installed, not just until the list has arrived.
    ASSERT_TRUE(waitUntil([&] { return !p.syncing(); }, 10000));
    EXPECT_EQ(rig->manager->find("com.example.cat")->manifest->version, "1.1.0");
    EXPECT_EQ(rig->manager->state(*rig->manager->find("com.example.cat")), vesk::plugins::manager::PluginState::Off)
        << "kept off";
    EXPECT_EQ(rig->manager->find("com.quorvale.fromfile")->manifest->version, "1.0.0");
    // The plugin from a file is not only left at 1.0.0, its newer package is not even requested.
    EXPECT_TRUE(site.requestsFor("/official.veskplugin").empty());
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(CatalogFetchTest, ReportsGoToTheAccountServiceWithTheTokenOnlyWhenSignedIn)
{
    Server::Response accepted;
    accepted.status = 201;
    // The id "my plugin/x" has a space and a slash. The slash must travel as %2F, or the id would
    // split into two path segments and the report would miss this address.
    site.set("/api/v1/plugins/my%20plugin%2Fx/report", accepted);
    vesk::plugins::manager::ui::PluginsPane &p = makePane();
    const struct {
        const char *name;
        const char *reasonLabel;
        const char *token; // null: no token source
        const char *authorization;
    } cases[] = {
        {"signed out (no token source)", "It does not work", nullptr, nullptr},
        {"signed out (empty token)", "Something else", "", nullptr},
        {"signed in", "It pretends to be someone else", "tok-1", "Bearer tok-1"},
    };
    // The keys sent to the service, in the order of the cases above. The service gets "broken",
    // not the label "It does not work" that the user picked.
    const char *keys[] = {"broken", "other", "impersonation"};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reason = QString::fromUtf8(c.reasonLabel);
        // A null function and a function returning an empty string are two forms of being signed
        // out, and neither may lead to an Authorization header.
        p.accountToken = c.token ? std::function<QString()>([t = QString(c.token)] { return t; }) : nullptr;
        informations.clear();
        p.report("my plugin/x", "My Plugin");
        ASSERT_TRUE(waitUntil([&] { return !informations.isEmpty(); }, 10000)) << warnings.join('\n').toStdString();
        EXPECT_EQ(informations, QStringList{"Report: Thank you. The report was sent."});
        const auto requests = site.requestsFor("/api/v1/plugins/my%20plugin%2Fx/report");
        // n is raised inside the assertion, and the lines below count on it: in the first pass it
        // goes from 0 to 1, one request is expected, and keys[n - 1] is "broken".
        ASSERT_EQ(requests.size(), std::size_t(++n));
        const auto &r = requests.back();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.headers.at("content-type"), "application/json");
        // QJsonObject keeps its keys sorted, so "note" comes before "reason" and the body can be
        // compared as plain text.
        EXPECT_EQ(r.body, QString(R"({"note":"","reason":"%1"})").arg(keys[n - 1]).toStdString());
        if (c.authorization)
            EXPECT_EQ(r.headers.at("authorization"), c.authorization);
        else
            EXPECT_EQ(r.headers.count("authorization"), 0u);
    }
    EXPECT_EQ(asked.first(), "Report My Plugin | What is wrong? | It is unsafe or takes data it should not;It pretends "
                             "to be someone else;It is offensive or inappropriate;It does not work;Something else");
    // Cancelled: nothing is sent. Refused by the service: the warning.
    reason.clear();
    p.report("my plugin/x", "My Plugin");
    // A condition that never holds keeps the event loop turning for 100 ms, so a request sent by
    // mistake has time to arrive before the count is compared.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(site.requestsFor("/api/v1/plugins/my%20plugin%2Fx/report").size(), 3u);
    reason = "It does not work";
    // No answer is set for this id, so the site replies 404 and the pane has to warn instead of
    // giving thanks.
    p.report("unknown", "Unknown");
    ASSERT_TRUE(waitUntil([&] { return !warnings.isEmpty(); }, 10000));
    EXPECT_EQ(warnings, QStringList{"Report: The report could not be sent. Try again later."});
    EXPECT_EQ(vesk::plugins::manager::ui::catalog::reportUrl("https://api.example", "my plugin/x").toString(QUrl::FullyEncoded),
              "https://api.example/v1/plugins/my%20plugin%2Fx/report");
    EXPECT_EQ(vesk::plugins::manager::ui::catalog::reportBody("broken", ""), R"({"note":"","reason":"broken"})");
}

TEST_F(CatalogFetchTest, ACatalogueThatNeverAnswersEndsTheCheckSoTheNextOneRuns)
{
    // The port stands for a server that never answers. It serves as both catalogue and fallback,
    // so a check has to run into two deadlines, about three seconds together, well inside the 15
    // seconds allowed.
    SilentPort silent;
    const QUrl address(QStringLiteral("http://127.0.0.1:%1/catalog.json").arg(silent.port()));
    vesk::plugins::manager::ui::PluginsPane &p = makePane(address, address);
    p.syncCatalog();
    EXPECT_TRUE(p.syncing());
    // Both fetches end at their deadline (scaled here to 1.5 s each).
    ASSERT_TRUE(waitUntil([&] { return !p.syncing(); }, 15000));
    QDialog *dialog = openDialog();
    ASSERT_TRUE(waitUntil([&] { return statusOf(dialog).startsWith("The plugin list could not be loaded ("); }, 15000))
        << statusOf(dialog).toStdString();
    // A check that failed must clear the busy state, since syncCatalog() does nothing while one is
    // running. The test ends with this check under way, so the pane is also torn down in the
    // middle of a fetch.
    p.syncCatalog();
    EXPECT_TRUE(p.syncing()) << "a new check starts";
}

TEST_F(CatalogFetchTest, HostileCataloguesAndPackagesAreRefusedAndNothingIsInstalled)
{
    const QByteArray package = packageOf("com.example.hostile", "1.0.0");
    const QString sha = vesk::plugins::catalog::sha256Hex(package);
    Server::Response huge;
    // 50 times 2^20, or 52,428,800 bytes, generated by the server and not held as a string in the
    // test.
    huge.generatedBytes = 50ull << 20;
    Server::Response endless;
    endless.endlessChunks = true;
    Server::Response oversized;
    oversized.generatedBytes = 80ull << 20;
    // Without a Content-Length the size is not known in advance, so the download has to count what
    // arrives and stop at its limit.
    oversized.omitContentLength = true;
    site.set("/huge.json", huge);
    site.set("/endless.veskplugin", endless);
    site.set("/oversized.veskplugin", oversized);
    site.set("/notjson.json", "<html>not a catalogue</html>");
    // Valid JSON in which each field has the wrong type. It has to read as a list without plugins,
    // not as a failed load, and so does the next document, where the faults are in the single
    // elements.
    site.set("/types.json", R"({"plugins": {"id": "x"}, "community": "yes", "revoked": "com.example.hostile"})");
    site.set("/elements.json",
             R"({"plugins": [5, "x", {"id": 7, "name": "N", "file": "f"}, {"id": "a", "name": ["n"], "file": "f"}]})");
    // The warnings are compared as prefixes. For the endless package the prefix stops before the
    // reason, so the test does not fix whether the size limit or the deadline ends it.
    const struct {
        const char *name;
        std::string catalogue; // a path on the site, or the document
        const char *status;    // what the dialog says (a prefix)
        const char *warning;   // after Install (a prefix); null: no card
    } cases[] = {
        {"not JSON", "/notjson.json", "No plugins are published yet.", nullptr},
        {"50 MiB", "/huge.json", "The plugin list could not be loaded (", nullptr},
        {"wrong types", "/types.json", "No plugins are published yet.", nullptr},
        {"wrong element types", "/elements.json", "No plugins are published yet.", nullptr},
        {"file: package", catalogueText({entryJson("com.example.hostile", "file:///etc/passwd", sha)}), "Official",
         "Get plugins: The download failed: only https addresses are accepted"},
        {"ftp: package", catalogueText({entryJson("com.example.hostile", "ftp://127.0.0.1/p.veskplugin", sha)}), "Official",
         "Get plugins: The download failed: only https addresses are accepted"},
        {"plain http elsewhere", catalogueText({entryJson("com.example.hostile", "http://192.0.2.1/p.veskplugin", sha)}),
         "Official", "Get plugins: The download failed: only https addresses are accepted"},
        {"endless package", catalogueText({entryJson("com.example.hostile", "endless.veskplugin", sha)}), "Official",
         "Get plugins: The download failed: "},
        {"oversized package", catalogueText({entryJson("com.example.hostile", "oversized.veskplugin", sha)}), "Official",
         "Get plugins: The download failed: the answer is larger than"},
    };
    makePane();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        // A leading slash marks a path whose prepared answer is republished as the catalogue.
        // Anything else is the document itself, and JSON text starts with a brace, so the two
        // cannot be confused.
        if (c.catalogue.rfind("/", 0) == 0)
            site.set("/catalog.json", site.answers.count(c.catalogue) ? site.answers[c.catalogue] : Server::Response{404});
        else
            site.set("/catalog.json", c.catalogue);
        // The fallback must fail too, or its list could hide what the catalogue under test leads
        // to.
        site.set("/index.json", Server::Response{404});
        QDialog *dialog = openDialog();
        EXPECT_TRUE(statusOf(dialog).startsWith(QString::fromUtf8(c.status))) << statusOf(dialog).toStdString();
        if (c.warning) {
            QPushButton *install = button(dialog, "Install");
            ASSERT_NE(install, nullptr);
            install->click();
            ASSERT_TRUE(waitUntil([&] { return !warnings.isEmpty(); }, 15000));
            EXPECT_TRUE(warnings.first().startsWith(QString::fromUtf8(c.warning))) << warnings.first().toStdString();
        } else {
            EXPECT_TRUE(buttonTexts(dialog).isEmpty());
        }
        EXPECT_EQ(rig->manager->find("com.example.hostile"), nullptr);
        // Nothing at all may be installed, under the expected id or another, and this must hold
        // after each case because they share one manager.
        EXPECT_TRUE(rig->manager->plugins().empty());
        dialog->close();
    }
    // A catalogue address that is not https is not fetched at all.
    EXPECT_TRUE(
        vesk::plugins::manager::ui::pluginAddressRefusal(QUrl("http://quorvale.app/plugins/catalog.json"), true).has_value());
    // The same loopback address is refused without the permission and accepted with it on the next
    // line. The permission covers loopback only: the plain http address above and the file address
    // below are refused although it is given.
    EXPECT_TRUE(vesk::plugins::manager::ui::pluginAddressRefusal(QUrl("http://127.0.0.1:9/c.json"), false).has_value());
    EXPECT_FALSE(vesk::plugins::manager::ui::pluginAddressRefusal(QUrl("http://127.0.0.1:9/c.json"), true).has_value());
    EXPECT_FALSE(
        vesk::plugins::manager::ui::pluginAddressRefusal(QUrl("https://quorvale.app/plugins/catalog.json"), false).has_value());
    EXPECT_TRUE(vesk::plugins::manager::ui::pluginAddressRefusal(QUrl("file:///tmp/c.json"), true).has_value());
}

namespace {

// A catalogue of `count` entries of about 250 bytes each.
std::string longCatalogue(int count)
{
    QJsonArray plugins;
    // Sixty-four hex digits have the form of a real digest. No package is served for these
    // entries, and the test installs none.
    const QString sha(64, QLatin1Char('a'));
    for (int i = 0; i < count; ++i) {
        // Odd entries are marked as community plugins and even ones are not, which decides below
        // whether a card has a Report button.
        QJsonObject entry =
            entryJson(QStringLiteral("com.example.p%1").arg(i), QStringLiteral("p%1.veskplugin").arg(i), sha, i % 2 == 1);
        entry.insert("description",
                     QStringLiteral("Plugin number %1 of a very long list, listed to see the list stay light.").arg(i));
        entry.insert("permissions", QJsonArray{"network", "map"});
        plugins.append(entry);
    }
    return QJsonDocument(QJsonObject{{"plugins", plugins}}).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

TEST_F(CatalogFetchTest, ALongCatalogueIsShownThroughAListAndTheWindowKeepsAnsweringInAChild)
{
    constexpr int kListed = 20000;
    // The test runs twice: the parent goes straight to expectFloodChild() at the end, and the
    // child does the work and the measuring on its own.
    if (vesk::test::inChildRun()) {
        const std::string text = longCatalogue(kListed);
        // The two bounds keep the test meaningful: the list must be long enough to be a load, yet
        // below the fetch limit, or it would be refused before it is ever shown.
        ASSERT_GT(text.size(), 4'000'000u);
        ASSERT_LT(text.size(), std::size_t(vesk::base::fetchCapBytes(vesk::base::FetchKind::PluginCatalogue)));
        site.set("/catalog.json", text);
        makePane();
        vesk::test::FloodMeasure measure;
        // Measuring starts before the dialog opens, so loading the list and filling the view count
        // towards the longest hold. Building the text and setting up the pane do not.
        ASSERT_TRUE(measure.start());
        QDialog *dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        auto *list = dialog->findChild<QListView *>("GetPluginsList");
        ASSERT_NE(list, nullptr);
        // Without a pick the card belongs to the first entry. Its index is 0, so it is not a
        // community plugin and offers Install alone.
        ASSERT_TRUE(waitUntil([&] { return buttonTexts(dialog) == QStringList{"Install"}; }, 10000))
            << buttonTexts(dialog).join(",").toStdString();
        // The list scrolls to its end and a pick there gets its card.
        list->scrollToBottom();
        // The last row shown has index kMaxEntries - 1. The card expected for it has a Report
        // button, so that index must be odd and kMaxEntries even; an odd limit would need another
        // expectation here.
        list->setCurrentIndex(list->model()->index(int(vesk::plugins::catalog::kMaxEntries) - 1, 0));
        ASSERT_TRUE(waitUntil(
            [&] {
                return buttonTexts(dialog) == QStringList{"Install", "Report"};
            },
            5000))
            << buttonTexts(dialog).join(",").toStdString();
        // Lets work that the scroll and the pick put off still run while the measurement is open.
        QTest::qWait(200);
        EXPECT_LT(measure.finish(), 100) << "the longest the window's thread was held";
        EXPECT_EQ(list->model()->rowCount(), int(vesk::plugins::catalog::kMaxEntries));
        EXPECT_EQ(list->model()->index(0, 0).data().toString(), "Plugin com.example.p0 1.0.0");
        EXPECT_EQ(dialog->findChildren<QFrame *>("pluginCard").size(), 1) << "one card, for the chosen entry";
        // The log must give both numbers: the limit, and the 20000 listed entries less that limit
        // as left out.
        EXPECT_TRUE(logLines.contains(QStringLiteral("The plugin catalogue lists more than %1 plugins: the first %1 are "
                                                     "shown, %2 left out.")
                                          .arg(vesk::plugins::catalog::kMaxEntries)
                                          .arg(kListed - vesk::plugins::catalog::kMaxEntries)))
            << logLines.join('\n').toStdString();
        dialog->close();
        // The child has to stop here. Going on would have it call expectFloodChild() itself.
        return;
    }
    // The child is chosen by this full name, so renaming the test means changing the string as
    // well.
    vesk::test::expectFloodChild("CatalogFetchTest.ALongCatalogueIsShownThroughAListAndTheWindowKeepsAnsweringInAChild",
                                 std::int64_t(250) << 20);
}

TEST_F(CatalogFetchTest, WhenBothSourcesFailTheFirstSourcesOwnCauseLeads)
{
    const vesk::test::TlsFixtures &tls = vesk::test::TlsFixtures::get();
    ASSERT_TRUE(tls.ok) << tls.error;
    // A team's own catalogue over https, signed by an authority this
    // computer does not know; the fallback does not answer at all.
    Server::Options options;
    options.tlsCertFile = tls.leaf.certFile.string();
    options.tlsKeyFile = tls.leaf.keyFile.string();
    // This server would deliver a valid, empty catalogue, so the certificate is the only reason
    // for the first source to fail.
    Server own(
        [](const Server::Request &) {
            Server::Response r;
            r.body = catalogueText({});
            return r;
        },
        options);
    int closedPort = 0;
    {
        // The probe is destroyed at the end of this block, which frees the port before the pane
        // uses it. The fallback then fails with a cause of its own, different from the certificate
        // error.
        vesk::test::SilentPort probe; // a free port, closed again at once
        closedPort = probe.port();
    }
    makePane(QUrl(QString::fromStdString(own.url("/catalog.json"))),
             QUrl(QStringLiteral("http://127.0.0.1:%1/index.json").arg(closedPort)));
    QDialog *dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    const QString status = statusOf(dialog);
    EXPECT_TRUE(status.startsWith("The plugin list could not be loaded (127.0.0.1: ")) << status.toStdString();
    // Only the one word is looked for, in any case, because the exact wording comes from the TLS
    // library.
    EXPECT_TRUE(status.contains("certificate", Qt::CaseInsensitive)) << status.toStdString();
    EXPECT_TRUE(status.contains("; the fallback 127.0.0.1: ")) << status.toStdString();
    EXPECT_TRUE(status.endsWith("). Check the connection and try again.")) << status.toStdString();
    EXPECT_TRUE(dialog->findChildren<QFrame *>("pluginCard").isEmpty());
    // The message is built from the host names alone, without path or scheme, with the first
    // source's cause in front and the fallback's after the semicolon.
    EXPECT_EQ(vesk::plugins::manager::ui::bothFailures(QUrl("https://plugins.team.example/c.json"), "SSL certificate problem",
                                                       QUrl("https://quorvale.app/plugins/index.json"),
                                                       "Host quorvale.app not found"),
              "plugins.team.example: SSL certificate problem; the fallback quorvale.app: Host quorvale.app not found");
}
