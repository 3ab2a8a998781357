#pragma once

// Outside peers and helpers of the link tests: the pinned npm packages in
// tests/reference/links (a WebSocket server, a Cursor-on-Target library),
// waiting on the Qt event loop, and processes the tests start and end.

#include "tests/support/EventLoopWait.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::links::test {

std::filesystem::path referenceFolder();
// Node and the pinned ws and node-cot packages are installed.
bool haveReferencePackages();

// Runs one of the reference folder's node scripts with `lines` on its
// standard input; its output lines, or nothing when it failed.
std::optional<std::vector<std::string>> runNodeScript(const std::string &script, const std::vector<std::string> &lines);

using vesk::test::waitUntil;

// A free TCP port on 127.0.0.1 (nothing listens on it when this returns).
int freePort();

// The ws server of tests/reference/links/ws-peer.mjs, driven over its
// standard input; its reports are collected as JSON objects.
class WsPeer {
public:
    ~WsPeer();
    // Starts the server (TLS when a certificate and key are given) and waits
    // until it listens.
    bool start(const QString &certFile = {}, const QString &keyFile = {});
    int port() const { return m_port; }
    void command(const QString &line);
    // Reports named `event` so far.
    QList<QJsonObject> reports(const QString &event);
    bool waitForReports(const QString &event, int count, int timeoutMs);

private:
    void readLines();
    QProcess m_process;
    QList<QJsonObject> m_reports;
    QByteArray m_pending;
    int m_port = 0;
};

} // namespace vesk::links::test
