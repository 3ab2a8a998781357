#pragma once

// Shared steps of the server session tests: the program's settings names,
// waiting for one reply, and a fresh settings store per test.

#include "app/server/ServerSession.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace vesk::test {

inline void useProgramSettings()
{
    QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
    QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
}

// Forgets every setting (and so every stored secret and trusted authority).
inline void clearSettings()
{
    useProgramSettings();
    QSettings s;
    s.clear();
    s.sync();
}

inline QByteArray settingsFileBytes()
{
    QSettings s;
    s.sync();
    QFile f(s.fileName());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs `start` with a callback and waits for it.
template <class Start>
vesk::app::server::ServerReply awaitReply(Start start, int timeoutMs = 10000)
{
    std::optional<vesk::app::server::ServerReply> got;
    start([&got](const vesk::app::server::ServerReply &r) { got = r; });
    QTest::qWaitFor([&] { return got.has_value(); }, timeoutMs);
    EXPECT_TRUE(got.has_value()) << "no reply";
    return got.value_or(vesk::app::server::ServerReply{});
}

template <class Pred>
bool waitUntil(Pred pred, int timeoutMs = 30000)
{
    return QTest::qWaitFor(pred, timeoutMs);
}

} // namespace vesk::test
