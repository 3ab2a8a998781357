// The team server's session in the window: the stored sign-in resumed at
// start, the sign-in of picture mode, and the bookkeeping of whether the
// server's live link was on. This build has no server pane, ribbon tab or
// team pane, so the parts that drive them have nothing to drive.
#include "app/mainwindow/MainWindow.h"

#include "app/server/ServerSession.h"

#include <QCoreApplication>
#include <QSettings>

namespace vesk::app {

void MainWindow::connectServerSession()
{
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_quitting = true; });
    connect(m_serverSession, &ServerSession::stateChanged, this, &MainWindow::syncServerState);
    connect(m_serverSession, &ServerSession::meChanged, this, &MainWindow::syncServerState);
    connect(m_serverSession, &ServerSession::liveLinkChanged, this, &MainWindow::syncServerState);
    connect(m_serverSession, &ServerSession::signedOut, this, [this](const QString &reason) {
        storeSetting(QStringLiteral("server/live"), false);
        if (!reason.isEmpty())
            setStatus(reason);
    });
    m_wasSignedIn = false;
    syncServerState();
    m_resumingSignIn = true;
    m_joinLivePending = QSettings().value(QStringLiteral("server/live"), false).toBool();
    m_serverSession->resume();
    const int state = m_serverSession->state();
    if (state != 1 && state != 2 && state != 4)
        m_resumingSignIn = false;
}

void MainWindow::syncServerState()
{
    const int state = m_serverSession->state();
    if (state == 4) {
        // A sign-in the user has just completed joins the live link.
        if (!m_wasSignedIn && !m_resumingSignIn)
            m_joinLivePending = true;
    } else if (state != 1 && state != 2) {
        m_resumingSignIn = false;
    }
    m_wasSignedIn = state == 4;
}

void MainWindow::signInToServer(const QString &address, const QString &user, const QString &password,
                                const QString &fingerprint)
{
    m_serverSession->setTrustedFingerprint(fingerprint);
    m_serverSession->signIn(address, user, password);
}

} // namespace vesk::app
