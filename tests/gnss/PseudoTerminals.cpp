/*
 * Runs helper programs that create pseudo-terminals, so tests can open them like serial ports. The
 * shared start launches the program and polls until the expected device paths exist; the two
 * wrappers set their public path names first, then pass them on. The process is held until stop or
 * the destructor ends it.
 */
#include "tests/gnss/PseudoTerminals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

namespace vesk::gnss::test {

ProcessPeer::~ProcessPeer() { stop(); }

bool ProcessPeer::running() const { return m_process && m_process->state() == QProcess::Running; }

void ProcessPeer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        // The peer gets three seconds to exit by itself before it is killed.
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    m_process.reset();
}

bool ProcessPeer::start(const QString &program, const QStringList &args, const QStringList &paths)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(program, args);
    if (!m_process->waitForStarted(5000))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        bool all = true;
        for (const QString &path : paths)
            all = all && QFileInfo::exists(path);
        // Paths are checked before the process state, so success means they exist, not that the
        // peer still runs. On failure the process stays held for stop.
        if (all)
            return true;
        if (m_process->state() != QProcess::Running)
            return false;
        QThread::msleep(20);
    }
    return false;
}

bool SocatPair::start(const QString &dir)
{
    a = dir + QStringLiteral("/ttyA");
    b = dir + QStringLiteral("/ttyB");
    return ProcessPeer::start(QStringLiteral("socat"),
                              {QStringLiteral("pty,raw,echo=0,link=") + a, QStringLiteral("pty,raw,echo=0,link=") + b}, {a, b});
}

bool ScriptedReceiver::start(const QString &dir)
{
    port = dir + QStringLiteral("/ttyGnss");
    return ProcessPeer::start(QStringLiteral("python3"), {QStringLiteral(VESK_TEST_SOURCE_DIR "/nmea_receiver.py"), port},
                              {port});
}

} // namespace vesk::gnss::test
