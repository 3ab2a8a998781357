/*
 * Gives a test a throwaway plugin folder with one script, a runtime built on it and a record of
 * what that runtime reports to the host. A Plugin is built stopped, so a test can still add files,
 * remove them or set more hooks before it calls start(). The runtime is handed a pointer to the
 * hooks beside it and finds them at the time of use. Timers need a running event loop, which
 * waitFor supplies; reply makes a raw host call and parses its JSON answer.
 */
#pragma once

// A plugin folder a test writes, its runtime and the host hooks' log; the
// helpers the plugin runtime's test programs share.

#include "plugins/PluginRuntime.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <memory>
#include <set>

// On failure ASSERT_TRUE leaves only this function; the calling test runs on.
inline void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

inline vesk::plugins::PluginManifest manifestFor(std::set<int> permissions = {})
{
    vesk::plugins::PluginManifest m;
    m.id = "com.example.test";
    m.name = "Test Plugin";
    m.version = "1.2.3";
    m.main = "main.js";
    m.permissions = std::move(permissions);
    return m;
}

// A plugin folder written by the test, and its runtime.
struct Plugin {
    QTemporaryDir dir;
    vesk::plugins::PluginHostHooks hooks;
    QStringList hostLog;
    // Declared last and so destroyed first, while the hooks, log and folder it uses still exist.
    std::unique_ptr<vesk::plugins::PluginRuntime> runtime;

    explicit Plugin(const QByteArray &mainJs, std::set<int> permissions = {}, int budgetMs = 0)
    {
        writeFile(dir.filePath("plugin/main.js"), mainJs);
        hooks.log = [this](const QString &line) { hostLog << line; };
        runtime = std::make_unique<vesk::plugins::PluginRuntime>(manifestFor(std::move(permissions)), dir.filePath("plugin"),
                                                                 dir.filePath("data/com.example.test"), &hooks, nullptr);
        if (budgetMs > 0)
            runtime->setCallBudgetMs(budgetMs);
    }
    QString root() const { return dir.filePath("plugin"); }
    QStringList log() const
    {
        QStringList out;
        // "12:34:56 INFO x" becomes "INFO x": eight characters of time and a space go.
        for (const QString &line : runtime->logLines())
            out << line.mid(9); // without the time
        return out;
    }
    bool logHas(const QString &text) const { return log().contains(text); }
    QString lastLog() const { return runtime->logLines().empty() ? QString() : runtime->logLines().back().mid(9); }
};

// Runs the event loop until `done` or the time is up.
template <class F>
bool waitFor(F done, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Asked again, so a condition met by the last events counts even when time is up.
    return done();
}

inline QJsonArray reply(vesk::plugins::PluginRuntime &rt, const QString &op, const QByteArray &args)
{
    return QJsonDocument::fromJson(rt.hostCall(op, args).toUtf8()).array();
}
