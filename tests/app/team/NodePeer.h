#pragma once

// The end of a peer script the team tests run under node: asked to quit
// on its standard input, killed when it does not within 3 s.

#include <QProcess>

namespace vesk::test {

inline void endNodePeer(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.write("quit\n");
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace vesk::test
