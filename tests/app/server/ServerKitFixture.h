#pragma once

// A team-server stand-in on loopback and a session signed in to it, for the
// widget tests of the page kit and the pane; dialogs answered by the test.

#include "app/server/ServerSession.h"
#include "app/server/ui/ServerDialogs.h"
#include "tests/app/server/ScriptedServerDialogs.h"
#include "tests/app/server/ServerTestSupport.h"
#include "tests/support/TeamServerStandIn.h"

#include <QDialog>
#include <QMessageBox>

#include <functional>

namespace vesk::test {

class ServerKitTest : public ::testing::Test {
protected:
    using Answer = TeamServerStandIn::Answer;

    void SetUp() override
    {
        clearSettings();
        ASSERT_TRUE(server.listen());
        answers = {};
    }
    void TearDown() override { answers = {}; }

    // The dialogs to hand to what the test makes: they answer as `answers`
    // says at the time of each question.
    vesk::app::server::ui::ServerDialogs dialogs() const { return scriptedServerDialogs(answers); }

    // Signs in as "ana" (an administrator when asked) and waits for it.
    void signIn(bool admin = false)
    {
        server.setAdmin(admin);
        session.signIn(server.address(), QStringLiteral("ana"), QStringLiteral("correct horse"));
        ASSERT_TRUE(waitUntil([&] {
            return session.state() == vesk::app::server::ServerState::SignedOut ||
                   (session.state() == vesk::app::server::ServerState::SignedIn && session.isReachable());
        }));
        ASSERT_EQ(session.state(), vesk::app::server::ServerState::SignedIn) << session.lastError().toStdString();
        ASSERT_EQ(session.isAdmin(), admin);
    }

    // Every modal box and form is answered by `answer`.
    void answerDialogs(std::function<int(QDialog *)> answer)
    {
        answers = {};
        answers.run = std::move(answer);
    }

    // Question boxes are answered with `button`; counts the questions.
    void answerQuestions(QMessageBox::StandardButton button)
    {
        answerDialogs([this, button](QDialog *dialog) {
            ++questions;
            if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                lastQuestion = box->text();
                lastTitle = box->windowTitle();
            }
            return int(button);
        });
    }

    // Requests of this method and path (query included) so far.
    int sent(const QByteArray &method, const QByteArray &rawPath) const
    {
        int n = 0;
        for (const auto &r : server.requests())
            n += r.method == method && r.rawPath == rawPath;
        return n;
    }

    // The test's answers (first, so it outlives every page made from it).
    vesk::app::server::ui::ServerDialogs answers;
    TeamServerStandIn server;
    vesk::app::server::ServerSession session;
    int questions = 0;
    QString lastQuestion;
    QString lastTitle;
};

} // namespace vesk::test
