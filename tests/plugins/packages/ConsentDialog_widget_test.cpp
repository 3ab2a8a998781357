// The consent message box: title, rich text, buttons and answers.

#include "plugins/manager/ui/ConsentDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTest>

using namespace vesk::plugins;
using namespace vesk::plugins::manager;

namespace {

// Answers the real consent box from inside its own event loop. The prompt call blocks until the
// box closes, so answerNextBox has to queue its timer first. The timer then fires while the box is
// up, copies what the user would see into Seen, and presses a button or key. Each way of answering
// is checked by the returned answer and the copied fields.
struct Seen {
    QString title;
    QStringList buttons;
    QString defaultButton;
    Qt::TextFormat format = Qt::AutoText;
    QString text;
};

// Answers the next message box with `action` once it is shown.
void answerNextBox(Seen *seen, std::function<void(QMessageBox *)> action)
{
    QTimer::singleShot(0, [seen, action] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The cast is null while nothing modal is up and also for a modal widget of another kind;
        // either way the timer is queued again.
        if (!box) {
            answerNextBox(seen, action);
            return;
        }
        // All of this is read before the action, because the action closes the box.
        seen->title = box->windowTitle();
        for (QAbstractButton *b : box->buttons())
            seen->buttons.append(b->text());
        seen->defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        seen->format = box->textFormat();
        seen->text = box->text();
        action(box);
    });
}

} // namespace

TEST(ConsentDialog, AllowNotNowAndEscape)
{
    PluginManifest manifest = *parsePluginManifest(R"({"id":"ab","name":"A & B","permissions":["cot"]})").value();
    const PluginConsentPrompt prompt = vesk::plugins::manager::ui::consentDialogPrompt({});
    struct Case {
        const char *what;
        std::function<void(QMessageBox *)> action;
        bool allowed;
    } cases[] = {
        {"Allow", [](QMessageBox *b) { b->defaultButton()->click(); }, true},
        {"Not now",
         [](QMessageBox *b) {
             for (QAbstractButton *x : b->buttons())
                 if (x->text() == "Not now")
                     x->click();
         },
         false},
        {"Escape", [](QMessageBox *b) { QTest::keyClick(b, Qt::Key_Escape); }, false},
    };
    for (const Case &c : cases) {
        // Buttons are appended, so a Seen shared between cases would hold 4 after the second box
        // and fail the count of 2.
        Seen seen;
        answerNextBox(&seen, c.action);
        EXPECT_EQ(prompt(manifest, consentMessage(manifest)), c.allowed) << c.what;
        EXPECT_EQ(seen.title, "Allow plugin?");
        EXPECT_EQ(seen.defaultButton, "Allow");
        EXPECT_EQ(seen.format, Qt::RichText);
        // The & in the name must be escaped because the box shows rich text; 0.0.0 stands for the
        // absent version.
        EXPECT_TRUE(seen.text.startsWith("<b>A &amp; B</b> 0.0.0<br><br>This plugin asks to:<ul><li>Send and read TAK"))
            << seen.text.toStdString();
        EXPECT_TRUE(seen.buttons.contains("Allow") && seen.buttons.contains("Not now")) << c.what;
        EXPECT_EQ(seen.buttons.size(), 2);
    }
}
