#pragma once

// Shared steps of the account tests: the program's settings names, a
// fresh settings store and data folder per test, an account pointed at the
// stand-in service with a clock and a browser the test controls.

#include "app/account/Account.h"
#include "tests/app/account/AccountServiceStandIn.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace vesk::test {

inline void freshAccountSettings()
{
    QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
    QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
    QSettings s;
    s.clear();
    s.sync();
    QFile::remove(vesk::app::account::accountFilePath());
}

// What the account's browser was asked to open, and the test's clock.
struct AccountWorld {
    std::vector<QUrl> opened;
    bool browserAccepts = true;
    int64_t clockMs = 1'700'000'000'000;
};

inline vesk::app::account::AccountServices standInServices(const QString &base, AccountWorld &world)
{
    vesk::app::account::AccountServices s;
    s.apiBase = [base] { return base; };
    s.webSite = QStringLiteral("https://quorvale.app");
    s.openUrl = [&world](const QUrl &u) {
        world.opened.push_back(u);
        return world.browserAccepts;
    };
    s.nowMs = [&world] { return world.clockMs; };
    s.providerPollMs = 20;
    return s;
}

struct SignInResult {
    bool ok = false;
    QString message;
};

template <class Start>
std::optional<SignInResult> awaitSignIn(Start start, int timeoutMs = 10000)
{
    auto got = std::make_shared<std::optional<SignInResult>>();
    start([got](bool ok, const QString &message) { *got = SignInResult{ok, message}; });
    QTest::qWaitFor([&] { return got->has_value(); }, timeoutMs);
    return *got;
}

inline vesk::app::account::ApiReply awaitRequest(vesk::app::account::Account &account, const QString &path, const QString &method,
                                                 const QJsonObject &body = {}, bool withSession = false, int timeoutMs = 0)
{
    std::optional<vesk::app::account::ApiReply> got;
    account.request(
        path, method, body, withSession, [&got](vesk::app::account::ApiReply r) { got = r; }, timeoutMs);
    QTest::qWaitFor([&] { return got.has_value(); }, 20000);
    EXPECT_TRUE(got.has_value()) << "no reply";
    return got.value_or(vesk::app::account::ApiReply{});
}

} // namespace vesk::test
