/*
 * Drives a ChatPane through its named child widgets: typing and sending, the connected count, and
 * the log of messages. Outgoing text goes to the callback given to the constructor, whose bool
 * result decides whether the input is cleared. Incoming text goes through addMessage into a rich
 * text log, so the tests check that markup in it is shown as plain characters. The first message
 * also swaps the empty-state hint for the log.
 */
#include "app/kit/ChatPane.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace vesk::app::kit;

TEST(ChatPaneTest, StructureAndConnectedCount)
{
    ChatPane pane([](const QString &) { return true; });
    EXPECT_EQ(pane.objectName(), QStringLiteral("ChatPane"));
    EXPECT_EQ(pane.findChild<QLabel *>("ChatRoomTitle")->text(), QStringLiteral("All Chat Rooms"));
    EXPECT_FALSE(pane.findChild<QLabel *>("ChatRoomIcon")->pixmap().isNull());
    auto *send = pane.findChild<QToolButton *>("ChatSend");
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->toolTip(), QString::fromUtf8("Send  \u00b7  Enter"));
    EXPECT_EQ(send->size(), QSize(28, 28));
    EXPECT_FALSE(send->icon().isNull());
    EXPECT_EQ(pane.findChild<QLineEdit *>("ChatInput")->placeholderText(), QStringLiteral("Message everyone connected"));
    auto *hint = pane.findChild<QLabel *>("ChatHint");
    EXPECT_EQ(hint->text(), QStringLiteral("No messages yet.\nMessages from Team Sync, nearby TAK devices and a TAK "
                                           "server all arrive here."));
    EXPECT_EQ(hint->property("role").toString(), QStringLiteral("hint"));
    auto *count = pane.findChild<QLabel *>("ChatCount");
    EXPECT_EQ(count->property("role").toString(), QStringLiteral("caption"));
    struct Case {
        int count;
        const char *text;
    };
    // The wording stays the same for one and for many, and each call replaces the text before it.
    for (const Case c : {Case{0, "0 connected"}, Case{1, "1 connected"}, Case{12, "12 connected"}}) {
        pane.setConnected(c.count);
        EXPECT_EQ(count->text(), QString::fromLatin1(c.text));
    }
}

TEST(ChatPaneTest, SendingTrimsIgnoresBlankAndKeepsRefusedText)
{
    struct Case {
        const char *typed;
        bool accept;
        bool called;
        const char *sent;
        const char *left;
    };
    // Blank input never reaches the callback and stays as typed, spaces included. Accepted text is
    // trimmed and the input cleared, while refused text stays so that it can be sent again.
    const Case cases[] = {
        {"   ", true, false, "", "   "},
        {"", true, false, "", ""},
        {"  hello team ", true, true, "hello team", ""},
        {"retry me", false, true, "retry me", "retry me"},
    };
    for (const Case &c : cases) {
        // Declared before the pane because the callback holds a reference to it and must not
        // outlive it.
        QStringList sent;
        ChatPane pane([&](const QString &text) {
            sent << text;
            return c.accept;
        });
        auto *input = pane.findChild<QLineEdit *>("ChatInput");
        input->setText(QString::fromUtf8(c.typed));
        // The table covers the Return key; the click on ChatSend further down covers the button.
        QTest::keyClick(input, Qt::Key_Return);
        EXPECT_EQ(sent.size(), c.called ? 1 : 0) << c.typed;
        if (c.called)
            EXPECT_EQ(sent.value(0), QString::fromUtf8(c.sent));
        EXPECT_EQ(input->text(), QString::fromUtf8(c.left)) << c.typed;
    }
    // With no callback nothing can accept the text, so a click must neither crash nor clear the
    // input.
    ChatPane inert(nullptr);
    auto *input = inert.findChild<QLineEdit *>("ChatInput");
    input->setText("x");
    inert.findChild<QToolButton *>("ChatSend")->click();
    EXPECT_EQ(input->text(), QStringLiteral("x"));
}

TEST(ChatPaneTest, RemoteTextsShowLiterally)
{
    ChatPane pane(nullptr);
    auto *log = pane.findChild<QTextBrowser *>("ChatLog");
    auto *hint = pane.findChild<QLabel *>("ChatHint");
    // The pane is not shown in this test, so isVisible would be false for both widgets; isHidden
    // tells which one was explicitly hidden.
    EXPECT_TRUE(log->isHidden());
    EXPECT_FALSE(hint->isHidden());
    // The %1 and %2 matter because text put into a template with QString::arg would have such
    // markers replaced by a later arg call.
    pane.addMessage("Eve\n<b>admin</b>", "<b>bold</b> & <a href=\"file:///etc\">x</a>\nsecond line %1 %2", false);
    pane.addMessage("You", "ok", true);
    EXPECT_FALSE(log->isHidden());
    EXPECT_TRUE(hint->isHidden());
    const QString shown = log->toPlainText();
    EXPECT_TRUE(shown.contains("<b>bold</b> & <a href=\"file:///etc\">x</a>")) << shown.toStdString();
    // The newline in the name may come out as a line break or, since HTML folds white space, as a
    // space. The tags must survive as text in either case.
    EXPECT_TRUE(shown.contains("Eve\n<b>admin</b>") || shown.contains("Eve <b>admin</b>")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("second line %1 %2"));
    EXPECT_FALSE(log->openLinks());
    EXPECT_FALSE(log->toHtml().contains("href=\"file:"));

    // The time is passed in as text, so the markup can be compared in full. Here the own-message
    // flag picks the background #383f47; the last check of this test expects #2a3036 without it.
    const QString html = ChatPane::messageHtml("A&B", "one\ntwo", true, "09:41");
    EXPECT_EQ(html, QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"6\" bgcolor=\"#383f47\"><tr><td>"
                                   "<span style=\"color:#d97824; font-weight:600;\">A&amp;B</span>&nbsp;&nbsp;"
                                   "<span style=\"color:#a9b1ba;\">09:41</span><br><span style=\"color:#ffffff;\">"
                                   "one<br>two</span></td></tr></table>"));
    // Only the message body turns newlines into <br>; one in the sender's name is left as it is.
    EXPECT_TRUE(ChatPane::messageHtml("x\ny", "z", false, "00:00").contains("x\ny</span>"));
    EXPECT_TRUE(ChatPane::messageHtml("x", "z", false, "00:00").contains("bgcolor=\"#2a3036\""));
}

TEST(ChatPaneTest, FocusInputAndVeryLongMessage)
{
    ChatPane pane(nullptr);
    pane.resize(300, 400);
    pane.show();
    // QApplication::focusWidget reports focus in the active window only, so the pane has to be
    // shown and activated before focusInput can be observed.
    QApplication::setActiveWindow(&pane);
    pane.focusInput();
    EXPECT_EQ(QApplication::focusWidget(), pane.findChild<QLineEdit *>("ChatInput"));
    // Escaping makes four characters of each one, so 20,000 become 80,000 in the markup. The log
    // must still hold the whole run uncut.
    const QString huge(20000, QLatin1Char('<'));
    pane.addMessage("Mallory", huge, false);
    EXPECT_TRUE(pane.findChild<QTextBrowser *>("ChatLog")->toPlainText().contains(huge));
}
