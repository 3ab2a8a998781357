// The connect page against the stand-in: its requests (method, path and
// query, body), the addresses and fingerprint, the users an administrator
// may pick, enrollment QR codes read back with zbarimg, the download link
// and the package downloads.
#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerPageFactories.h"
#include "tests/app/server/ServerPagesFixture.h"
#include "tests/support/TestEnvironment.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

using namespace vesk::app::server;
using namespace vesk::app::server::ui;
using namespace vesk::test;

namespace {

// Gives the program's standard output, or nullopt if it could not start, ran longer than 30
// seconds, crashed or ended with a code other than 0. Empty output from a successful run is not a
// failure.
std::optional<QByteArray> runProgram(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

// Each test calls open() and then load(). The three widget pointers are set by open() and belong
// to `page`, so they are valid only as long as that page lives.
class ConnectPageTest : public ServerPagesTest {
protected:
    void SetUp() override
    {
        ServerPagesTest::SetUp();
        answer(QStringLiteral("/api/connect"), R"({"hosts": ["tak.example", "10.0.0.2"], "host": "tak.example",
            "caFingerprint": "AA:BB:CC:DD", "tlsConnect": "tak.example:8089:ssl", "itak": "tak.example,8089,ssl"})");
        // Six entries that come down to three names: the second "medic 2" is a duplicate, one
        // object has no name and the 5 is no object. "Ana" stays beside "ana" because they differ
        // in case.
        answer(QStringLiteral("/api/users"), R"([{"name": "ana"}, {"name": "medic 2"}, {"name": "Ana"},
            {"name": "medic 2"}, {"nick": "x"}, 5])");
    }
    void open(bool admin)
    {
        signInQuietly(admin);
        page.reset(makeServerPage(QStringLiteral("connect"), &session, hooks()));
        ASSERT_TRUE(page);
        address = page->findChild<QComboBox *>(QStringLiteral("ConnectAddress"));
        user = page->findChild<QComboBox *>(QStringLiteral("ConnectUser"));
        info = page->findChild<QLabel *>(QStringLiteral("ConnectInfo"));
        ASSERT_TRUE(address && user && info);
    }
    // `requests` is how many the refresh should send: two for an administrator, one for a user.
    // Sending is not the same as having an answer, so the waits go on until the page shows it. The
    // info text is cleared first, so that text found afterwards must come from this refresh. On an
    // administrator's first load, more than one name in the user box shows that the list of users
    // has arrived too.
    void load(size_t requests)
    {
        info->clear();
        mark();
        page->refresh();
        ASSERT_TRUE(waitForSent(requests));
        ASSERT_TRUE(waitUntil([&] { return !info->text().isEmpty(); }));
        if (requests > 1)
            ASSERT_TRUE(waitUntil([&] { return user->count() > 1; }));
    }
    QStringList items(QComboBox *box) const
    {
        QStringList t;
        for (int i = 0; i < box->count(); ++i)
            t << box->itemText(i);
        return t;
    }

    QComboBox *address = nullptr;
    QComboBox *user = nullptr;
    QLabel *info = nullptr;
};

TEST_F(ConnectPageTest, AnAdministratorPicksAmongTheUsers)
{
    open(true);
    // One round of the event loop, so a request that was merely queued while building would show
    // up.
    QTest::qWait(0);
    EXPECT_TRUE(sentSince().empty()) << "nothing is fetched while the page is built";
    load(2);
    // Sorted on both sides, as the order of the two requests is not part of what is tested.
    EXPECT_EQ(sorted(sentSince()), sorted({{"GET", "/api/connect", ""}, {"GET", "/api/users", ""}}));
    EXPECT_TRUE(user->isEnabled());
    EXPECT_EQ(items(user), (QStringList{"ana", "medic 2", "Ana"})) << "exact, case-sensitive duplicates left out";
    EXPECT_EQ(items(address), (QStringList{"tak.example", "10.0.0.2"}));
    EXPECT_EQ(address->currentText(), QStringLiteral("tak.example"));
    EXPECT_EQ(info->text(), QStringLiteral("TAK clients: tak.example:8089:ssl\niTAK: tak.example,8089,ssl\n"
                                           "Certificate authority fingerprint:\nAA:BB:\nCC:DD"));

    // A typed address survives refreshes, also one not among the hosts.
    address->setCurrentText(QStringLiteral("tak.example:8089"));
    load(2);
    EXPECT_EQ(address->currentText(), QStringLiteral("tak.example:8089"));
    EXPECT_EQ(user->currentText(), QStringLiteral("ana")) << "the user box is rebuilt";
}

TEST_F(ConnectPageTest, AUserOnlySeesTheirOwnNameAndAsksForNoUsers)
{
    open(false);
    load(1);
    // Time for a request for the users to show up, which would break the exact comparison below.
    QTest::qWait(100);
    EXPECT_EQ(sentSince(), (std::vector<SentRequest>{{"GET", "/api/connect", ""}}));
    EXPECT_TRUE(server.requests("GET", "/api/users").isEmpty());
    EXPECT_FALSE(user->isEnabled());
    // The name is that of the signed-in user. The scripted list of users plays no part here.
    EXPECT_EQ(items(user), (QStringList{"ana"}));
}

TEST_F(ConnectPageTest, FingerprintLines)
{
    // The break goes after a colon and never inside a pair. In "AA:BB:CC:DD" that is the middle
    // one of three. "AA:BBCCDD" has its only colon early and stays on one line, as does a lone
    // colon, while a colon at the very end of "AB:" leaves an empty second line.
    const struct {
        const char *fingerprint;
        const char *shown;
    } cases[] = {
        {"AA:BB:CC:DD", "AA:BB:\nCC:DD"},
        {"AABBCC:DD", "AABBCC:\nDD"},
        {"AA:BBCCDD", "AA:BBCCDD"},
        {"", ""},
        {":", ":"},
        {"AB:", "AB:\n"},
    };
    // Without administrator rights each refresh is a single request, so load(1) fits every case.
    open(false);
    for (const auto &c : cases) {
        // The reply holds nothing but the fingerprint, so the two address lines are expected to
        // end after their labels.
        server.script(QStringLiteral("/api/connect"),
                      Answer{200, QStringLiteral(R"({"caFingerprint": "%1"})").arg(QString::fromUtf8(c.fingerprint)).toUtf8()});
        load(1);
        EXPECT_EQ(info->text(),
                  QStringLiteral("TAK clients: \niTAK: \nCertificate authority fingerprint:\n") + QString::fromUtf8(c.shown))
            << c.fingerprint;
    }
    EXPECT_EQ(address->count(), 0) << "no hosts: no items";
}

TEST_F(ConnectPageTest, EnrollmentCodesAreDrawnAndReadBack)
{
    VESK_REQUIRE_PROGRAM("qrencode", "qrencode");
    VESK_REQUIRE_PROGRAM("zbarimg", "zbar-tools");
    const QString atak = QStringLiteral("tak://com.atakmap.app/enroll?host=tak.example&username=medic%202&token=one-use");
    const QString itak = QStringLiteral("tak.example,tak.example,8089,SSL");
    // Has qrencode write the SVG to standard output. If it fails, the test is marked as failed and
    // an empty text goes into the reply.
    const auto svgOf = [](const QString &text) {
        const auto svg = runProgram(QStringLiteral("qrencode"), {"-t", "SVG", "-o", "-", text});
        EXPECT_TRUE(svg);
        return QString::fromUtf8(svg.value_or(QByteArray()));
    };
    const QString expires = QStringLiteral("2031-05-01T10:00:00Z");
    // The page is given finished drawings, not the texts behind them, so reading the codes back
    // later tests how it draws the SVG.
    QJsonObject reply{
        {"atakQR", svgOf(atak)}, {"itakQR", svgOf(itak)}, {"user", "medic 2"}, {"expires", expires}, {"token", "one-use"}};
    server.script(QStringLiteral("POST /api/connect/enroll"), Answer{200, QJsonDocument(reply).toJson()});
    open(true);
    load(2);
    // The spaces around both inputs must be gone from the request below, while the one inside
    // "medic 2" stays.
    user->setCurrentText(QStringLiteral(" medic 2 "));
    address->setCurrentText(QStringLiteral(" tak.example:8089 "));
    mark();
    button(QStringLiteral("Enrollment codes"))->click();
    auto *result = page->findChild<QLabel *>(QStringLiteral("ConnectResult"));
    ASSERT_TRUE(waitUntil([&] { return !result->text().isEmpty(); }));
    EXPECT_EQ(sentSince(), (std::vector<SentRequest>{
                               {"POST", "/api/connect/enroll",
                                compactJson(R"({"user": "medic 2", "host": "tak.example:8089", "hours": 24, "uses": 1})")}}));
    EXPECT_EQ(result->text(), QStringLiteral("Left: ATAK enrollment for medic 2, one use, until %1.\nRight: iTAK quick "
                                             "connect.\nCode: one-use")
                                  .arg(jsonTimeText(QJsonValue(expires))));
    QTemporaryDir dir;
    const std::pair<const char *, QString> labels[] = {{"ConnectAtakQr", atak}, {"ConnectItakQr", itak}};
    // Each drawn code is saved as a picture and decoded again, which shows that it is still
    // readable at 200 by 200 pixels and that the two codes were not swapped. With --raw zbarimg
    // prints the content without the code's type, and trimmed() drops the line end after it.
    for (const auto &[name, text] : labels) {
        auto *label = page->findChild<QLabel *>(QString::fromLatin1(name));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->pixmap().size(), QSize(200, 200));
        const QString png = dir.filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
        ASSERT_TRUE(label->pixmap().save(png));
        const auto read = runProgram(QStringLiteral("zbarimg"), {"-q", "--raw", png});
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(QString::fromUtf8(read->trimmed()), text);
    }
    // The token may appear on the page but must not reach the settings file.
    EXPECT_FALSE(settingsFileBytes().contains("one-use")) << "the code is kept nowhere";

    // A reply whose codes are no SVG draws white squares; a failure keeps the codes.
    server.script(QStringLiteral("POST /api/connect/enroll"), Answer{500, R"({"error": "enrollment is off"})"});
    // The refused second request must leave this text in place, so codes already shown are not
    // lost.
    const QString before = result->text();
    button(QStringLiteral("Enrollment codes"))->click();
    ASSERT_TRUE(waitUntil([&] { return statusIsError(); }));
    EXPECT_EQ(result->text(), before);
}

TEST_F(ConnectPageTest, DownloadLinkAndPackagesForTheChosenUser)
{
    open(true);
    load(2);
    address->setCurrentText(QStringLiteral("tak.example:8089"));
    user->setCurrentText(QStringLiteral("medic 2"));
    server.script(QStringLiteral("POST /api/package/link"), Answer{200, R"({"url": "https://tak.example/dl/once"})"});
    // A known text in the clipboard, so the later check can pass only if the page replaced it.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    mark();
    button(QStringLiteral("Copy a download link"))->click();
    ASSERT_TRUE(waitUntil([&] { return !status().isEmpty(); }));
    // The 60 minutes requested here are the "next hour" of the status text.
    EXPECT_EQ(sentSince(),
              (std::vector<SentRequest>{
                  {"POST", "/api/package/link",
                   compactJson(R"({"type": "cert", "user": "medic 2", "host": "tak.example:8089", "minutes": 60})")}}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://tak.example/dl/once"));
    EXPECT_EQ(status(), QStringLiteral("Copied a link that downloads medic 2's package for the next hour."));
    EXPECT_FALSE(statusIsError());

    QTemporaryDir dir;
    QString suggested;
    ServerDialogs d;
    // Keeps the name the page suggests, then answers with one fixed file in the temporary folder,
    // so each download writes to the same place. It refers to locals of this test and must not be
    // used after it ends.
    d.saveFileName = [&](QWidget *, const QString &, const QString &start) {
        suggested = start;
        return dir.filePath(QStringLiteral("package.zip"));
    };
    // Replaces the fixture's whole set of dialog answers, not just the file chooser.
    answers = d;
    // Scripted without a query, this one answer serves all four downloads below.
    server.script(QStringLiteral("/api/package"), Answer{200, "PK\x03\x04zip", "application/zip"});
    // The user's name is encoded for the query but altered differently for the file. "../x/y?#" is
    // sent as ..%2Fx%2Fy%3F%23, while in the suggested name only the slashes change, to
    // underscores, giving .._x_y?#-cert.zip. An empty user box falls back to the signed-in name,
    // ana, in both places. The colon of the address is sent as %3A.
    const struct {
        const char *userText;
        const char *button;
        QByteArray path;
        const char *file;
    } cases[] = {
        {"medic 2", "Certificate package", "/api/package?type=cert&user=medic%202&host=tak.example%3A8089", "/medic 2-cert.zip"},
        {"medic2", "Password package", "/api/package?type=enroll&user=medic2&host=tak.example%3A8089", "/medic2-enroll.zip"},
        {"", "Plain TCP package", "/api/package?type=tcp&user=ana&host=tak.example%3A8089", "/ana-tcp.zip"},
        {"../x/y?#", "Certificate package", "/api/package?type=cert&user=..%2Fx%2Fy%3F%23&host=tak.example%3A8089",
         "/.._x_y?#-cert.zip"},
    };
    for (const auto &c : cases) {
        user->setCurrentText(QString::fromUtf8(c.userText));
        mark();
        button(QString::fromUtf8(c.button))->click();
        ASSERT_TRUE(waitUntil([&] { return status().startsWith(QStringLiteral("Saved")); })) << c.button;
        EXPECT_EQ(sentSince(), (std::vector<SentRequest>{{"GET", c.path, ""}})) << c.button;
        EXPECT_TRUE(suggested.endsWith(QString::fromUtf8(c.file))) << suggested.toStdString();
        EXPECT_FALSE(suggested.contains(QStringLiteral("/../"))) << "the suggestion stays in the download folder";
        // The status is emptied, or the next round would take this "Saved" for its own and check
        // too early.
        page->setStatus(QString(), false);
    }
}

} // namespace
