#pragma once

// Serial peers for the receiver link tests: a socat pty pair (one end for
// the link, one for the test to write into) and a scripted receiver that
// speaks NMEA only at one line speed. Each is stopped with its object.

#include "tests/support/EventLoopWait.h"

#include <QProcess>
#include <QString>

#include <functional>
#include <memory>

namespace vesk::gnss::test {

using vesk::test::waitUntil;

class ProcessPeer {
public:
    ~ProcessPeer();
    bool running() const;
    // Stops the process (SIGTERM, then SIGKILL) and waits for it.
    void stop();

protected:
    bool start(const QString &program, const QStringList &args, const QStringList &paths);
    std::unique_ptr<QProcess> m_process;
};

class SocatPair : public ProcessPeer {
public:
    // Links `a` and `b` in `dir`; false when socat is missing or failed.
    bool start(const QString &dir);
    QString a, b;
};

class ScriptedReceiver : public ProcessPeer {
public:
    bool start(const QString &dir);
    QString port;
};

} // namespace vesk::gnss::test
