#pragma once

// Tests that run themselves again inside `unshare -n`, where a veth pair
// (lana 10.77.0.1, lanb 10.77.0.2) is the only network, so multicast never
// reaches the machine's real interfaces; socat plays the other devices.

#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <string>

namespace vesk::test {

// The path of the running test program.
inline std::string ownProgram() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Whether a shell command succeeded; its output is dropped.
inline bool shellSucceeds(const std::string &command) { return runCommand(command + " >/dev/null 2>&1") == 0; }

// Creates the veth pair when it is not there yet and waits for carrier on
// both ends.
inline void ensurePrivateLan()
{
    if (shellSucceeds("ip link show lana"))
        return;
    ASSERT_TRUE(shellSucceeds("ip link add lana type veth peer name lanb && ip addr add 10.77.0.1/24 dev lana && "
                              "ip addr add 10.77.0.2/24 dev lanb && ip link set lana up && ip link set lanb up"));
    ASSERT_TRUE(waitUntil(
        [] {
            return shellSucceeds("ip link show lanb | grep -q LOWER_UP") && shellSucceeds("ip link show lana | grep -q LOWER_UP");
        },
        5000));
}

// One socat process: started with its arguments, fed, read and stopped.
class Socat {
public:
    ~Socat() { stop(); }
    bool start(const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start("socat", arguments);
        return m_process.waitForStarted(5000);
    }
    // Everything it has written to its standard output so far.
    QByteArray output() { return m_out += m_process.readAllStandardOutput(); }
    void write(const QByteArray &bytes) { m_process.write(bytes); }
    void closeInput() { m_process.closeWriteChannel(); }
    bool finish(int ms) { return m_process.waitForFinished(ms); }
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(2000))
                m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

private:
    QProcess m_process;
    QByteArray m_out;
};

} // namespace vesk::test
