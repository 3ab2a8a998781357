#include "app/account/Account.h"
#include "base/secrets/SecretStore.h"
#include "tests/app/account/AccountTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>

using namespace vesk::app::account;
using vesk::test::AccountServiceStandIn;
using vesk::test::AccountWorld;
using vesk::test::awaitRequest;
using vesk::test::awaitSignIn;
using Response = AccountServiceStandIn::Response;

namespace {

// Sets no content type, so these replies are read by their text alone.
Response body(int status, const std::string &text)
{
    Response r;
    r.status = status;
    r.body = text;
    return r;
}

class AccountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vesk::test::freshAccountSettings();
        service.addUser("ana@example.org", "correct horse battery", "Kestrel");
    }
    // The services keep a reference to world and read the clock and browser answer through it, so
    // the account must not outlive the fixture.
    std::unique_ptr<Account> makeAccount()
    {
        return std::make_unique<Account>(vesk::test::standInServices(service.base(), world), nullptr);
    }
    // A missing or unreadable file gives an empty array, which lets a test check "nothing was
    // written" with isEmpty.
    QByteArray accountFile()
    {
        QFile f(accountFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void signIn(Account &a)
    {
        const auto r = awaitSignIn(
            [&](auto cb) { a.login(QStringLiteral("  ana@example.org "), QStringLiteral("correct horse battery"), true, cb); });
        ASSERT_TRUE(r && r->ok) << (r ? r->message.toStdString() : "no answer");
    }
    AccountWorld world;
    AccountServiceStandIn service;
};

// Codes are matched exactly. The last rows show that an unknown code, an empty one, another letter
// case and a trailing space all end at the general message.
TEST(AccountErrorMessage, EveryCodeHasItsMessageAndOthersTheGeneralOne)
{
    const std::pair<const char *, const char *> rows[] = {
        {"invalid_credentials", "Email or password is incorrect."},
        {"email_in_use", "That email already has an account — try signing in."},
        {"weak_password", "Password must be at least 12 characters."},
        {"invalid_email", "Enter a valid email address."},
        {"too_many_attempts", "Too many sign-in attempts. Wait a few minutes and try again."},
        {"missing_fields", "Enter your email and password."},
        {"invalid_callsign", "Pick a callsign between 2 and 32 characters."},
        {"unreachable", "Could not reach QUORVALE. Check your connection and try again."},
        {"oauth_account", "That account signs in with Google, Microsoft or Yahoo — use the buttons above."},
        {"email_needs_password_signin", "That email already has a QUORVALE account. Sign in with your password, "
                                        "then link this provider from your account."},
        {"sign_in_cancelled", "Sign-in was canceled."},
        {"sign_in_timeout", "Sign-in took too long. Try again."},
        {"sign_in_expired", "That sign-in attempt expired. Try again."},
        {"sign_in_failed", "Could not finish signing in with that account. Try again, or use your email and password."},
        {"invalid_or_expired_code", "That sign-in link has already been used. Try again."},
        {"provider_not_configured", "That sign-in option is not available right now."},
        {"identity_in_use", "That account is already linked to a different QUORVALE account."},
        {"account_closed", "That account has been closed."},
        {"password_not_set", "Set a password first — your account signs in with a provider."},
        {"last_sign_in_method", "That is the only way into your account. Set a password before removing it."},
        {"not_signed_in", "Sign in first."},
        // No entry of their own: the general message.
        {"register_failed", "Something went wrong. Check your connection and try again."},
        {"", "Something went wrong. Check your connection and try again."},
        {"Invalid_Credentials", "Something went wrong. Check your connection and try again."},
        {"invalid_credentials ", "Something went wrong. Check your connection and try again."},
    };
    // The texts contain characters outside ASCII, such as the long dash, so both sides have to be
    // decoded as UTF-8.
    for (const auto &[code, message] : rows)
        EXPECT_EQ(accountErrorMessage(QString::fromUtf8(code)), QString::fromUtf8(message)) << code;
}

// A GET drops the body it is given, while other verbs send at least "{}". The verb is compared
// with its exact case: "get" goes out as written and keeps its body.
TEST_F(AccountTest, RequestShapes)
{
    // A fixed reply and not a scripted one, because all five cases ask for the same path.
    service.always("/echo", body(200, "{}"));
    auto a = makeAccount();
    const QJsonObject some{{"a", 1}};
    struct Case {
        const char *method;
        QJsonObject body;
        const char *wantMethod;
        const char *wantBody;
    } cases[] = {
        {"POST", {}, "POST", "{}"},         {"POST", some, "POST", R"({"a":1})"}, {"GET", some, "GET", ""},
        {"get", some, "get", R"({"a":1})"}, {"PATCH", {}, "PATCH", "{}"},
    };
    for (const Case &c : cases) {
        const size_t before = service.server().requestCount();
        // Asks for the session to be sent although nobody is signed in, so the missing
        // authorization header below shows that no empty token goes out.
        const ApiReply r = awaitRequest(*a, QStringLiteral("/echo"), QString::fromLatin1(c.method), c.body, true);
        EXPECT_TRUE(r.ok);
        const auto all = service.server().requests();
        // Exactly one request may arrive per call; the checks on the last entry rely on it.
        ASSERT_EQ(all.size(), before + 1);
        const auto &req = all.back();
        EXPECT_EQ(req.method, c.wantMethod);
        EXPECT_EQ(req.body, c.wantBody) << c.method;
        EXPECT_EQ(req.headers.count("authorization"), 0u) << "no token is held";
        EXPECT_EQ(req.headers.at("content-type"), "application/json");
        EXPECT_EQ(req.headers.at("user-agent"), "QUORVALE-Desktop (+https://quorvale.app)");
    }
}

// Base and path are joined as they are. A base ending in a slash gives a double slash, and the
// query stays in place. Nothing is sent; only the built address is compared.
TEST_F(AccountTest, BaseAddressIsUsedUnchanged)
{
    AccountServices s = vesk::test::standInServices(QStringLiteral("http://127.0.0.1:9/api/"), world);
    Account a(s, nullptr);
    EXPECT_EQ(a.requestUrl(QStringLiteral("/echo?since=1")).toString(), QStringLiteral("http://127.0.0.1:9/api//echo?since=1"));
}

// Shows how a reply is sorted: a status that arrived is kept even when the body is unusable, and
// only a request without a usable answer counts as offline with status 0. Whatever is not a JSON
// object leaves the body empty.
TEST_F(AccountTest, RepliesAreReadWhateverTheyHold)
{
    auto a = makeAccount();
    Response empty204;
    empty204.status = 204;
    Response huge;
    // Far more than a reply should hold, 52,428,800 bytes. The client has to give up on it, and
    // the case expects the same outcome as a lost connection.
    huge.generatedBytes = 50ull * 1024 * 1024;
    Response hang;
    hang.hangUp = true;
    // Builds correctly closed JSON nested 1000 levels deep, once as arrays and once as objects.
    // The cases expect an empty body and the status unchanged, without the reader failing on the
    // depth.
    std::string deep(1000, '[');
    deep += std::string(1000, ']');
    std::string deepObject;
    for (int i = 0; i < 1000; ++i)
        deepObject += "{\"a\":";
    deepObject += "1" + std::string(1000, '}');
    struct Case {
        const char *name;
        Response response;
        bool ok;
        int status;
        bool offline;
        QJsonObject body;
    } cases[] = {
        {"401 with its body", body(401, R"({"error":"not_signed_in"})"), false, 401, false,
         QJsonObject{{"error", "not_signed_in"}}},
        {"204 without body", empty204, true, 204, false, {}},
        {"array", body(200, "[1,2]"), true, 200, false, {}},
        {"not JSON", body(200, "<html>"), true, 200, false, {}},
        {"500 not JSON", body(500, "oops"), false, 500, false, {}},
        {"1000 deep array", body(200, deep), true, 200, false, {}},
        {"1000 deep object", body(400, deepObject), false, 400, false, {}},
        {"50 MiB", huge, false, 0, true, {}},
        {"hang-up", hang, false, 0, true, {}},
    };
    for (const Case &c : cases) {
        service.script("/r", c.response);
        const ApiReply r = awaitRequest(*a, QStringLiteral("/r"), QStringLiteral("GET"));
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.offline, c.offline) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
    }
    // A service that never answers: the transfer time-out ends the request.
    Response stall;
    stall.stall = true;
    service.script("/r", stall);
    // The last argument is the time-out of 300 ms. It ends the request long before the 20 seconds
    // awaitRequest itself would wait.
    const ApiReply r = awaitRequest(*a, QStringLiteral("/r"), QStringLiteral("GET"), {}, false, 300);
    EXPECT_TRUE(r.offline);
    EXPECT_EQ(r.status, 0);
}

TEST_F(AccountTest, SignInKeepsTheTokenSealedAndTheFilePrivate)
{
    auto a = makeAccount();
    // Created before load so that its announcement is counted. Loading announces once even when
    // there is no session to find, and the sign-in adds the second.
    QSignalSpy changed(a.get(), &Account::changed);
    a->load();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(a->signedIn());
    signIn(*a);
    EXPECT_TRUE(a->signedIn());
    EXPECT_EQ(a->email(), QStringLiteral("ana@example.org"));
    EXPECT_EQ(a->callsign(), QStringLiteral("Kestrel"));
    EXPECT_EQ(changed.count(), 2);
    const auto login = service.requests("POST", "/v1/auth/login");
    ASSERT_EQ(login.size(), 1u);
    // The body holds the trimmed address, although signIn passes it with spaces around it.
    EXPECT_EQ(login[0].body, R"({"email":"ana@example.org","password":"correct horse battery"})");
    EXPECT_EQ(login[0].headers.count("authorization"), 0u);
    const QString token = a->sessionToken();
    ASSERT_FALSE(token.isEmpty());
    EXPECT_TRUE(service.tokenValid(token.toStdString()));

    const QByteArray file = accountFile();
    // The whole file is compared, so any further field fails the test. The token must be found
    // only in the secret store, which is checked below.
    EXPECT_EQ(file, QByteArray(R"({"callsign":"Kestrel","email":"ana@example.org"})"));
    EXPECT_FALSE(file.contains(token.toUtf8()));
    const QFileDevice::Permissions perms = QFileInfo(accountFilePath()).permissions();
    EXPECT_TRUE(perms.testFlag(QFile::ReadOwner) && perms.testFlag(QFile::WriteOwner));
    // Together with the line above this asks for reading and writing by the owner and nothing
    // else, not even the owner's execute flag.
    EXPECT_FALSE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOwner |
                          QFile::ExeGroup | QFile::ExeOther));
    EXPECT_EQ(vesk::base::secrets::loadSecret(accountTokenSecretName()).value_or(QByteArray()), token.toUtf8());

    // The next run finds the session again.
    auto b = makeAccount();
    // A second account on the same settings stands for a new start of the program. It has sent no
    // sign-in, so its session can come only from the file and the secret store.
    b->load();
    EXPECT_TRUE(b->signedIn());
    EXPECT_EQ(b->sessionToken(), token);
    EXPECT_EQ(b->callsign(), QStringLiteral("Kestrel"));
    // The session token goes along as a bearer token.
    awaitRequest(*b, QStringLiteral("/health"), QStringLiteral("GET"), {}, true);
    // The last request is taken because only the final entry belongs to the call just made.
    EXPECT_EQ(service.requests("GET", "/health").back().headers.at("authorization"), "Bearer " + token.toStdString());
}

TEST_F(AccountTest, AnOldFileWithTheTokenInTheClearIsMovedIntoTheStore)
{
    // The folder may not exist yet after the settings were cleared, and opening the file for
    // writing does not create it.
    QDir().mkpath(QFileInfo(accountFilePath()).absolutePath());
    QFile f(accountFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Here the token stands in the file itself. One load has to take over the session, seal the
    // token and rewrite the file without it; the checks below follow these steps.
    f.write(R"({"sessionToken":"old-token","email":"ana@example.org","callsign":""})");
    f.close();
    auto a = makeAccount();
    a->load();
    EXPECT_TRUE(a->signedIn());
    EXPECT_EQ(a->sessionToken(), QStringLiteral("old-token"));
    EXPECT_FALSE(accountFile().contains("old-token"));
    EXPECT_EQ(vesk::base::secrets::loadSecret(accountTokenSecretName()).value_or(QByteArray()), QByteArray("old-token"));
    // The file was created with default permissions, so this also shows that the rewrite takes
    // reading away from group and others.
    EXPECT_EQ(QFileInfo(accountFilePath()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

// None of these files may lead to a session: a valid identity without a sealed token, text that is
// no JSON, an array, and fields of the wrong type.
TEST_F(AccountTest, AccountFileEdgeCases)
{
    const std::pair<const char *, bool> rows[] = {
        {R"({"email":"ana@example.org","callsign":"K"})", false}, // no sealed token
        {"not json", false},
        {"[1,2]", false},
        {R"({"email":5,"callsign":[]})", false},
    };
    for (const auto &[text, signedIn] : rows) {
        // Removed in each round, since a token left in the store could turn the first kind of file
        // into a valid session.
        vesk::base::secrets::removeSecret(accountTokenSecretName());
        QDir().mkpath(QFileInfo(accountFilePath()).absolutePath());
        QFile f(accountFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        auto a = makeAccount();
        a->load();
        EXPECT_EQ(a->signedIn(), signedIn) << text;
    }
    // An empty token keeps the identity it holds.
    auto a = makeAccount();
    vesk::base::secrets::removeSecret(accountTokenSecretName());
    QFile f(accountFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(R"({"sessionToken":"","email":"ana@example.org","callsign":"K"})");
    f.close();
    a->load();
    EXPECT_FALSE(a->signedIn());
    // The e-mail and callsign survive without a token, so being signed in has to be asked of
    // signedIn and cannot be concluded from a filled e-mail.
    EXPECT_EQ(a->email(), QStringLiteral("ana@example.org"));
    EXPECT_EQ(a->callsign(), QStringLiteral("K"));
}

TEST_F(AccountTest, SignInFailures)
{
    auto a = makeAccount();
    // Blank fields: answered before login returns, nothing sent.
    bool called = false;
    // The callback runs inside login itself, before any event loop turns. That is why the flag can
    // be checked right after the call, and why the lambda may capture a local by reference.
    a->login(QStringLiteral("   "), QStringLiteral("x"), true, [&](bool ok, const QString &m) {
        called = true;
        EXPECT_FALSE(ok);
        EXPECT_EQ(m, QStringLiteral("Enter your email and password."));
    });
    EXPECT_TRUE(called);
    EXPECT_EQ(service.server().requestCount(), 0u);

    struct Case {
        const char *name;
        std::optional<Response> scripted;
        bool create;
        const char *message;
        bool hangUpEveryAttempt = false;
    } cases[] = {
        {"wrong password", std::nullopt, false, "Email or password is incorrect."},
        {"refused without code", body(403, "{}"), false, "Email or password is incorrect."},
        {"create refused without code", body(500, "nope"), true, "Something went wrong. Check your connection and try again."},
        {"create with a taken email", std::nullopt, true, "That email already has an account — try signing in."},
        {"closed", body(403, R"({"error":"account_closed"})"), false, "That account has been closed."},
        // Qt sends a request again up to three times when the connection
        // closes before any answer: every attempt is hung up.
        {"no answer", std::nullopt, false, "Could not reach QUORVALE. Check your connection and try again.", true},
        {"success without a token", body(200, R"({"user":{"email":"x@y"}})"), false, "Email or password is incorrect."},
    };
    for (const Case &c : cases) {
        const std::string path = c.create ? "/v1/auth/register" : "/v1/auth/login";
        if (c.scripted)
            service.script(path, *c.scripted);
        if (c.hangUpEveryAttempt) {
            Response hang;
            hang.hangUp = true;
            // Used in place of script, which queues only two hang-ups: a further attempt would
            // reach the normal login and get a different message.
            service.always(path, hang);
        }
        const auto r = awaitSignIn([&](auto cb) {
            if (c.create)
                a->registerAccount(QStringLiteral("ana@example.org"), QStringLiteral("a long password"), {}, true, cb);
            else
                a->login(QStringLiteral("ana@example.org"), QStringLiteral("wrong"), true, cb);
        });
        // Has to come before the next case, and before any ASSERT can leave the test, because the
        // next case may use the same path.
        service.clearAlways(path);
        ASSERT_TRUE(r) << c.name;
        EXPECT_FALSE(r->ok) << c.name;
        EXPECT_EQ(r->message, QString::fromUtf8(c.message)) << c.name;
        // The account is shared by all cases, so a session wrongly kept by one of them would show
        // here under that case's name.
        EXPECT_FALSE(a->signedIn()) << c.name;
    }
    // Looked at once after all the cases: none of the failures may have written a file.
    EXPECT_TRUE(accountFile().isEmpty());
}

TEST_F(AccountTest, AccountCreation)
{
    auto a = makeAccount();
    const auto r = awaitSignIn([&](auto cb) {
        // Address and callsign are trimmed, while the password goes out as typed. The false means
        // the session is not to be remembered.
        a->registerAccount(QStringLiteral(" bo@example.org"), QStringLiteral("twelve chars!!"), QStringLiteral("  Heron "), false,
                           cb);
    });
    ASSERT_TRUE(r && r->ok);
    EXPECT_EQ(service.requests("POST", "/v1/auth/register")[0].body,
              R"({"callsign":"Heron","email":"bo@example.org","password":"twelve chars!!"})");
    // The session works in memory even though nothing of it is stored, as the two checks below
    // show.
    EXPECT_EQ(a->callsign(), QStringLiteral("Heron"));
    // Not remembered: no file, nothing sealed.
    EXPECT_FALSE(QFile::exists(accountFilePath()));
    EXPECT_FALSE(vesk::base::secrets::loadSecret(accountTokenSecretName()).has_value());

    // A callsign of spaces only is trimmed to nothing and sent as null, not as an empty string.
    awaitSignIn([&](auto cb) {
        a->registerAccount(QStringLiteral("cy@example.org"), QStringLiteral("twelve chars!!"), QStringLiteral("  "), true, cb);
    });
    EXPECT_EQ(service.requests("POST", "/v1/auth/register")[1].body,
              R"({"callsign":null,"email":"cy@example.org","password":"twelve chars!!"})");
}

TEST_F(AccountTest, SignOut)
{
    auto a = makeAccount();
    signIn(*a);
    // Kept aside because logout clears it, and the request body is compared with it later.
    const std::string token = a->sessionToken().toStdString();
    QSignalSpy changed(a.get(), &Account::changed);
    a->logout();
    // Checked without waiting: the local session is gone as soon as logout returns, whatever the
    // service answers later.
    EXPECT_FALSE(a->signedIn());
    EXPECT_TRUE(a->sessionToken().isEmpty());
    EXPECT_TRUE(a->email().isEmpty());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(QFile::exists(accountFilePath()));
    EXPECT_FALSE(vesk::base::secrets::loadSecret(accountTokenSecretName()).has_value());
    // The request to the service goes out on the event loop, so it has to be waited for before the
    // log is read.
    QTest::qWaitFor([&] { return service.count("POST", "/v1/auth/logout") == 1; }, 5000);
    EXPECT_EQ(AccountServiceStandIn::bodyOf(service.requests("POST", "/v1/auth/logout")[0]).value("sessionToken"),
              QString::fromStdString(token));
    // Signed out already: nothing sent, still announced.
    a->logout();
    // The second sign-out still announces a change, so listeners must cope with a signal that
    // changes nothing.
    EXPECT_EQ(changed.count(), 2);
    QTest::qWait(100);
    EXPECT_EQ(service.count("POST", "/v1/auth/logout"), 1u);
}

TEST_F(AccountTest, RefreshAnsweredWithATokenRewritesTheSession)
{
    auto a = makeAccount();
    signIn(*a);
    const QString old = a->sessionToken();
    QSignalSpy changed(a.get(), &Account::changed);
    QSignalSpy asked(a.get(), &Account::signInRequested);
    // Without an argument the rejection concerns the session at hand. The renewal runs in the
    // background and shows itself by one changed signal.
    a->sessionRejected();
    QTest::qWaitFor([&] { return changed.count() == 1; }, 5000);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(asked.count(), 0);
    EXPECT_NE(a->sessionToken(), old);
    EXPECT_TRUE(a->signedIn());
    // The new token has to reach the store as well, or the next start would load one the service
    // has already dropped.
    EXPECT_EQ(vesk::base::secrets::loadSecret(accountTokenSecretName()).value_or(QByteArray()), a->sessionToken().toUtf8());
    const auto refresh = service.requests("POST", "/v1/auth/refresh");
    ASSERT_EQ(refresh.size(), 1u);
    // The old token travels in the body and not as a bearer header.
    EXPECT_EQ(refresh[0].headers.count("authorization"), 0u);
    EXPECT_EQ(AccountServiceStandIn::bodyOf(refresh[0]).value("sessionToken").toString(), old);
    // A late rejection of the replaced token asks for nothing more.
    a->sessionRejected(old);
    // Nothing can be waited for here, so time passes and the count must still be 1.
    QTest::qWait(100);
    EXPECT_EQ(service.count("POST", "/v1/auth/refresh"), 1u);
    EXPECT_TRUE(a->signedIn());
}

TEST_F(AccountTest, RefreshAnswered401DropsTheSession)
{
    auto a = makeAccount();
    signIn(*a);
    // The service forgets all tokens while the account still holds one, so the renewal is answered
    // with 401.
    service.revokeAll();
    QStringList order;
    // Writes both signals into one list, since two spies would not show their order. The session
    // must already be gone when changed arrives, hence "changed:0", and the request to sign in
    // comes after it.
    QObject::connect(a.get(), &Account::changed, [&] { order << "changed:" + QString::number(a->signedIn()); });
    QObject::connect(a.get(), &Account::signInRequested, [&] { order << "signInRequested"; });
    a->sessionRejected();
    QTest::qWaitFor([&] { return order.size() == 2; }, 5000);
    EXPECT_EQ(order, (QStringList{"changed:0", "signInRequested"}));
    // A session the service refused must not come back at the next start, so the file and the
    // sealed token both go.
    EXPECT_FALSE(QFile::exists(accountFilePath()));
    EXPECT_FALSE(vesk::base::secrets::loadSecret(accountTokenSecretName()).has_value());
    // Signed out: a rejection does nothing.
    a->sessionRejected();
    QTest::qWait(100);
    EXPECT_EQ(service.count("POST", "/v1/auth/refresh"), 1u);
}

// Only a 401 ends the session. A lost connection, a 503 and a success without a token say nothing
// certain about it, so token, file and signals stay as they were.
TEST_F(AccountTest, RefreshWithoutAnAnswerChangesNothing)
{
    auto a = makeAccount();
    signIn(*a);
    const QString token = a->sessionToken();
    for (const Response &r : {[] {
                                  Response h;
                                  h.hangUp = true;
                                  return h;
                              }(),
                              body(503, "{}"), body(200, "{}")}) {
        service.script("/v1/auth/refresh", r);
        // Created anew in each round, so the counts below belong to this reply alone.
        QSignalSpy changed(a.get(), &Account::changed);
        QSignalSpy asked(a.get(), &Account::signInRequested);
        const size_t before = service.count("POST", "/v1/auth/refresh");
        a->sessionRejected();
        QTest::qWaitFor([&] { return service.count("POST", "/v1/auth/refresh") == before + 1; }, 5000);
        // The wait above ends when the request arrives. This pause lets the answer come back,
        // because a wrong signal could only follow then.
        QTest::qWait(150);
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(asked.count(), 0);
        EXPECT_EQ(a->sessionToken(), token);
        EXPECT_TRUE(QFile::exists(accountFilePath()));
    }
}

TEST_F(AccountTest, ThreeRejectionsAtOnceShareOneRefresh)
{
    auto a = makeAccount();
    signIn(*a);
    Response slow;
    // Keeps the first renewal open while the other two rejections come in. With an immediate
    // answer the test would not show that they share it.
    slow.delay = std::chrono::milliseconds(200);
    slow.status = 200;
    slow.body = R"({"sessionToken":"renewed"})";
    service.script("/v1/auth/refresh", slow);
    const QString old = a->sessionToken();
    QSignalSpy changed(a.get(), &Account::changed);
    QSignalSpy asked(a.get(), &Account::signInRequested);
    // All three name the same token, as when several requests sent together are refused together.
    a->sessionRejected(old);
    a->sessionRejected(old);
    a->sessionRejected(old);
    QTest::qWaitFor([&] { return changed.count() >= 1; }, 5000);
    // Leaves time for a second renewal or signal to appear, since the wait above ends with the
    // first.
    QTest::qWait(200);
    EXPECT_EQ(service.count("POST", "/v1/auth/refresh"), 1u);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(asked.count(), 0);
    EXPECT_EQ(a->sessionToken(), QStringLiteral("renewed"));
    EXPECT_TRUE(a->signedIn());
}

TEST_F(AccountTest, ProviderList)
{
    auto a = makeAccount();
    // The list covers a full entry, one without a label and one that is no object. The order is
    // kept and no entry is dropped: "x" becomes a provider with an empty id, so callers have to
    // expect that.
    service.script("/v1/auth/oauth/providers", body(200, R"({"providers":[{"id":"zed","label":"Zed"},{"id":"ab"},"x"]})"));
    // An optional tells "not answered yet" from an empty list, which is a valid result further
    // down.
    std::optional<std::vector<Provider>> got;
    a->providers([&](std::vector<Provider> p) { got = std::move(p); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
    ASSERT_EQ(got->size(), 3u);
    EXPECT_EQ((*got)[0].id, QStringLiteral("zed"));
    EXPECT_EQ((*got)[0].label, QStringLiteral("Zed"));
    EXPECT_EQ((*got)[1].id, QStringLiteral("ab"));
    EXPECT_TRUE((*got)[1].label.isEmpty());
    EXPECT_TRUE((*got)[2].id.isEmpty());
    // Without an answer the list is empty.
    Response hang;
    hang.hangUp = true;
    service.script("/v1/auth/oauth/providers", hang);
    // Without the reset the wait below would end at once on the first list.
    got.reset();
    a->providers([&](std::vector<Provider> p) { got = std::move(p); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
    EXPECT_TRUE(got->empty());
}

TEST_F(AccountTest, ProviderSignInPollsToCompletion)
{
    auto a = makeAccount();
    // Two pending answers and a completing one make the three polls counted below.
    service.setPendingPolls(2);
    std::vector<std::pair<QString, bool>> links;
    // The link is announced twice: first with false before the browser is asked, so it can be
    // shown at once, then with true when the browser took it.
    QObject::connect(a.get(), &Account::providerLinkReady, [&](const QString &u, bool opened) { links.emplace_back(u, opened); });
    std::optional<vesk::test::SignInResult> result;
    a->signInWithProvider(QStringLiteral("google"), true, [&](bool ok, const QString &m) {
        result = vesk::test::SignInResult{ok, m};
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    EXPECT_TRUE(result->ok) << result->message.toStdString();
    const QString url = QStringLiteral("https://accounts.example.org/authorize?x=1");
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0], std::make_pair(url, false));
    EXPECT_EQ(links[1], std::make_pair(url, true));
    ASSERT_EQ(world.opened.size(), 1u);
    EXPECT_EQ(world.opened[0].toString(), url);
    const auto start = service.requests("POST", "/v1/auth/oauth/start");
    ASSERT_EQ(start.size(), 1u);
    // No address to return to is sent. The answer's poll secret is what ties the later polls to
    // this attempt, as their body shows.
    EXPECT_EQ(start[0].body, R"({"mode":"poll","provider":"google"})");
    EXPECT_EQ(start[0].headers.count("authorization"), 0u);
    const auto polls = service.requests("POST", "/v1/auth/oauth/poll");
    EXPECT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0].body, R"({"pollSecret":"secret-google"})");
    EXPECT_EQ(a->email(), QStringLiteral("oauth@example.org"));
    EXPECT_EQ(a->callsign(), QStringLiteral("Raven"));
    // The true passed to signInWithProvider asks for the session to be remembered, so the file is
    // written as after a password sign-in.
    EXPECT_TRUE(QFile::exists(accountFilePath()));

    // Signed in, the next start carries the session.
    result.reset();
    a->signInWithProvider(QStringLiteral("yahoo"), true, [&](bool ok, const QString &m) { result = {{ok, m}}; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    // Index 1 is the second start. The first one was sent signed out and carried no header.
    EXPECT_EQ(service.requests("POST", "/v1/auth/oauth/start")[1].headers.count("authorization"), 1u);
}

// Every case has to end before a browser opens or a poll is sent. Page addresses that are plain
// http, a local file or loopback http are turned down although the service itself supplied them.
TEST_F(AccountTest, ProviderStartFailures)
{
    auto a = makeAccount();
    struct Case {
        const char *name;
        std::string url;
        std::optional<Response> scripted;
        const char *message;
        bool hangUpEveryAttempt = false;
    } cases[] = {
        {"no poll secret", "", body(200, R"({"authorizeUrl":"https://a.example.org/x"})"),
         "Could not finish signing in with that account. Try again, or use your email and password."},
        {"refused with a code", "", body(503, R"({"error":"provider_not_configured"})"),
         "That sign-in option is not available right now."},
        // Qt sends a request again up to three times when the connection
        // closes before any answer: every attempt is hung up.
        {"no answer", "", std::nullopt, "Could not reach QUORVALE. Check your connection and try again.", true},
        {"plain http page", "http://accounts.example.org/authorize", std::nullopt,
         "Could not finish signing in with that account. Try again, or use your email and password."},
        {"a local program", "file:///bin/sh", std::nullopt,
         "Could not finish signing in with that account. Try again, or use your email and password."},
        {"loopback http without the test setting", "http://127.0.0.1:9/authorize", std::nullopt,
         "Could not finish signing in with that account. Try again, or use your email and password."},
    };
    for (const Case &c : cases) {
        if (!c.url.empty())
            service.setAuthorizeUrl(c.url);
        if (c.scripted)
            service.script("/v1/auth/oauth/start", *c.scripted);
        if (c.hangUpEveryAttempt) {
            Response hang;
            hang.hangUp = true;
            service.always("/v1/auth/oauth/start", hang);
        }
        const auto r = awaitSignIn([&](auto cb) { a->signInWithProvider(QStringLiteral("google"), true, cb); });
        service.clearAlways("/v1/auth/oauth/start");
        ASSERT_TRUE(r) << c.name;
        EXPECT_FALSE(r->ok) << c.name;
        EXPECT_EQ(r->message, QString::fromUtf8(c.message)) << c.name;
        // Longer than the 20 ms poll interval from standInServices, so a poll or browser call that
        // started after the failure would have shown itself.
        QTest::qWait(50);
        EXPECT_TRUE(world.opened.empty()) << c.name;
    }
    // Checked over all the cases together; the count is taken before the account below starts its
    // own polling.
    EXPECT_EQ(service.count("POST", "/v1/auth/oauth/poll"), 0u);

    // Loopback http opens only with the explicit test setting.
    AccountServices s = vesk::test::standInServices(service.base(), world);
    // The same kind of address refused in the last case is accepted by an account with this
    // setting. Only the number of opened pages matters here, so the sign-in result is not looked
    // at.
    s.allowLoopbackHttpLinks = true;
    Account b(s, nullptr);
    service.setAuthorizeUrl("http://127.0.0.1:9/authorize");
    awaitSignIn([&](auto cb) { b.signInWithProvider(QStringLiteral("google"), true, cb); });
    ASSERT_EQ(world.opened.size(), 1u);
}

TEST_F(AccountTest, ProviderPollFailuresAndDeadline)
{
    auto a = makeAccount();
    // A poll may fail inside a 200 reply. The code in its body then picks the message, as it does
    // for a refused request.
    service.script("/v1/auth/oauth/poll", body(200, R"({"status":"error","error":"sign_in_cancelled"})"));
    auto r = awaitSignIn([&](auto cb) { a->signInWithProvider(QStringLiteral("google"), true, cb); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message, QStringLiteral("Sign-in was canceled."));

    // A refusal without a code ends the polling with the general message for providers, unlike a
    // missing answer, after which polling goes on.
    service.script("/v1/auth/oauth/poll", body(410, "{}"));
    r = awaitSignIn([&](auto cb) { a->signInWithProvider(QStringLiteral("google"), true, cb); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message, accountErrorMessage(QStringLiteral("sign_in_failed")));

    // No answer to the polls: they go on until the deadline on the clock.
    Response hang;
    hang.hangUp = true;
    service.always("/v1/auth/oauth/poll", hang);
    std::optional<vesk::test::SignInResult> result;
    a->signInWithProvider(QStringLiteral("google"), true, [&](bool ok, const QString &m) {
        result = vesk::test::SignInResult{ok, m};
    });
    // Five requests show that lost connections do not end the attempt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.count("POST", "/v1/auth/oauth/poll") >= 5; }, 10000));
    EXPECT_FALSE(result.has_value());
    // The deadline is measured on the test's clock, not in real time. At 299 seconds the attempt
    // must still run; the 2 seconds added below make 301 and must end it, so the limit lies
    // between the two.
    world.clockMs += 299'000;
    // Several poll intervals of 20 ms pass, so the account has had the chance to look at the moved
    // clock.
    QTest::qWait(100);
    EXPECT_FALSE(result.has_value());
    world.clockMs += 2'000;
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->message, QStringLiteral("Sign-in took too long. Try again."));
    EXPECT_FALSE(a->signedIn());
}

TEST_F(AccountTest, ANewerAttemptOrASignOutEndsTheOlderOne)
{
    auto a = makeAccount();
    // More pending answers than the test can use up, so an attempt ends only when the test wants
    // it to.
    service.setPendingPolls(1000000);
    int firstCalls = 0;
    a->signInWithProvider(QStringLiteral("google"), true, [&](bool, const QString &) { ++firstCalls; });
    // Makes sure the first attempt is really polling before the second one replaces it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.count("POST", "/v1/auth/oauth/poll") >= 1; }, 5000));
    std::optional<vesk::test::SignInResult> second;
    a->signInWithProvider(QStringLiteral("microsoft"), true, [&](bool ok, const QString &m) {
        second = vesk::test::SignInResult{ok, m};
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.count("POST", "/v1/auth/oauth/poll") >= 4; }, 5000));
    // From here the next poll completes. Only the second attempt may report it; the first one's
    // callback is dropped without a call, not even one for failure.
    service.setPendingPolls(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.has_value(); }, 5000));
    EXPECT_TRUE(second->ok);
    EXPECT_EQ(firstCalls, 0);

    // Sign-out while polling: no callback, polling stops.
    service.setPendingPolls(1000000);
    int thirdCalls = 0;
    a->signInWithProvider(QStringLiteral("google"), true, [&](bool, const QString &) { ++thirdCalls; });
    // Polls of the earlier attempts are in the log too, so the wait below compares with this
    // starting value.
    const size_t polls = service.count("POST", "/v1/auth/oauth/poll");
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.count("POST", "/v1/auth/oauth/poll") > polls; }, 5000));
    a->logout();
    QTest::qWait(100);
    const size_t after = service.count("POST", "/v1/auth/oauth/poll");
    QTest::qWait(200);
    // One more poll is allowed, since one may have been under way when the count was taken.
    // Continued polling at 20 ms would add far more in 200 ms.
    EXPECT_LE(service.count("POST", "/v1/auth/oauth/poll"), after + 1);
    EXPECT_EQ(thirdCalls, 0);
    EXPECT_EQ(firstCalls, 0);
}

TEST_F(AccountTest, DestroyedWithRequestsInFlight)
{
    Response slow;
    // The answer is held back for 300 ms, well past the end of the inner block, so the account is
    // destroyed while its request is open.
    slow.delay = std::chrono::milliseconds(300);
    service.script("/health", slow);
    // Declared outside the block, so the captured reference stays valid even if the callback did
    // run late.
    bool called = false;
    {
        auto a = makeAccount();
        a->request(QStringLiteral("/health"), QStringLiteral("GET"), {}, false, [&](ApiReply) { called = true; });
        // Turns the event loop long enough for the request to leave before the account goes.
        QTest::qWait(20);
    }
    // Waits beyond the 300 ms delay, so the answer would have had time to arrive and reach the
    // callback.
    QTest::qWait(400);
    EXPECT_FALSE(called);
}

} // namespace
