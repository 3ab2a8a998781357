#pragma once

// The widget tests of the list pages that change things on the server
// (users, groups, feeds, files, video, missions): dialogs answered in turn
// by handlers the test queues, askForm inputs read and filled by their
// labels, and the page's action buttons and "More" entries by their text.

#include "app/server/ui/ServerListPage.h"
#include "app/server/ui/ServerPageFactories.h"
#include "tests/app/server/ServerPagesFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QElapsedTimer>
#include <QTimer>
#include <QVariant>

#include <deque>
#include <map>

namespace vesk::test {

// One input of an askForm dialog as it stands.
struct FormRow {
    QString label;
    QString kind; // "text", "password", "check", "choice", "number", "multi"
    QString value;
    QStringList choices;
    QString hint;
};

inline std::ostream &operator<<(std::ostream &out, const FormRow &r)
{
    return out << r.label.toStdString() << '/' << r.kind.toStdString() << '=' << r.value.toStdString() << " ["
               << r.choices.join(QLatin1Char('|')).toStdString() << "] " << r.hint.toStdString();
}
inline bool operator==(const FormRow &a, const FormRow &b)
{
    return a.label == b.label && a.kind == b.kind && a.value == b.value && a.choices == b.choices && a.hint == b.hint;
}

// The rows of an askForm dialog.
inline std::vector<FormRow> formRows(QDialog *dialog)
{
    std::vector<FormRow> rows;
    auto *form = dialog->findChild<QFormLayout *>();
    if (!form)
        return rows;
    for (int row = 0; row < form->rowCount(); ++row) {
        auto *label = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        QWidget *cell = form->itemAt(row, QFormLayout::FieldRole)->widget();
        FormRow r;
        r.label = label ? label->text() : QString();
        for (QLabel *l : cell->findChildren<QLabel *>())
            if (l->property("role") == QStringLiteral("hint"))
                r.hint = l->text();
        if (auto *e = qobject_cast<QLineEdit *>(cell) ? qobject_cast<QLineEdit *>(cell) : cell->findChild<QLineEdit *>();
            e && !qobject_cast<QSpinBox *>(e->parent())) {
            r.kind = e->echoMode() == QLineEdit::Password ? QStringLiteral("password") : QStringLiteral("text");
            r.value = e->text();
        }
        if (auto *c = qobject_cast<QCheckBox *>(cell) ? qobject_cast<QCheckBox *>(cell) : cell->findChild<QCheckBox *>()) {
            r.kind = QStringLiteral("check");
            r.value = c->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
        }
        if (auto *c = qobject_cast<QComboBox *>(cell) ? qobject_cast<QComboBox *>(cell) : cell->findChild<QComboBox *>()) {
            r.kind = QStringLiteral("choice");
            r.value = c->currentText();
            for (int i = 0; i < c->count(); ++i)
                r.choices << c->itemText(i);
        }
        rows.push_back(r);
    }
    return rows;
}

// Sets inputs by their labels: texts for line edits, "true"/"false" for
// check boxes, the entry's text for choice lists.
inline void fillForm(QDialog *dialog, const std::map<QString, QString> &values)
{
    auto *form = dialog->findChild<QFormLayout *>();
    ASSERT_TRUE(form);
    size_t used = 0;
    for (int row = 0; row < form->rowCount(); ++row) {
        auto *label = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        QWidget *cell = form->itemAt(row, QFormLayout::FieldRole)->widget();
        const auto found = label ? values.find(label->text()) : values.end();
        if (found == values.end())
            continue;
        ++used;
        if (auto *c = qobject_cast<QCheckBox *>(cell) ? qobject_cast<QCheckBox *>(cell) : cell->findChild<QCheckBox *>())
            c->setChecked(found->second == QLatin1String("true"));
        else if (auto *c = qobject_cast<QComboBox *>(cell) ? qobject_cast<QComboBox *>(cell) : cell->findChild<QComboBox *>()) {
            const int i = c->findText(found->second);
            ASSERT_GE(i, 0) << found->second.toStdString();
            c->setCurrentIndex(i);
        } else if (auto *e = qobject_cast<QLineEdit *>(cell) ? qobject_cast<QLineEdit *>(cell) : cell->findChild<QLineEdit *>())
            e->setText(found->second);
    }
    EXPECT_EQ(used, values.size()) << "a label the form does not have";
}

// Runs the event loop until `done` holds, without the pauses of
// QTest::qWaitFor: an upload's pieces are handed to the network thread one
// event round at a time, so pauses between rounds would set its pace.
inline bool pumpUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake; // the wait below returns at least this often
    wake.start(20);
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

class DataPagesTest : public ServerPagesTest {
protected:
    using Handler = std::function<int(QDialog *)>;

    void SetUp() override
    {
        ServerPagesTest::SetUp();
        answers.saveFileName = [this](QWidget *, const QString &caption, const QString &start) {
            saveCaptions << caption;
            saveStarts << start;
            return saveAs;
        };
        answers.openFileName = [this](QWidget *, const QString &caption) {
            openCaptions << caption;
            return openPath;
        };
        answers.run = [this](QDialog *d) {
            titles << d->windowTitle();
            if (auto *box = qobject_cast<QMessageBox *>(d))
                lastQuestion = box->text();
            if (handlers.empty()) {
                ADD_FAILURE() << "unexpected dialog " << d->windowTitle().toStdString();
                return int(QDialog::Rejected);
            }
            Handler h = std::move(handlers.front());
            handlers.pop_front();
            return h(d);
        };
    }

    vesk::app::server::ui::ServerListPage *open(const char *id, bool admin)
    {
        signInQuietly(admin);
        page.reset(vesk::app::server::ui::makeServerPage(QString::fromLatin1(id), &session, hooks()));
        auto *list = dynamic_cast<vesk::app::server::ui::ServerListPage *>(page.get());
        EXPECT_TRUE(list) << id;
        return list;
    }

    // Fills a list from a scripted reply and waits for its rows.
    void load(vesk::app::server::ui::ServerListPage *list, size_t index, const QString &path, const QByteArray &json, int rows)
    {
        server.script(path, Answer{200, json});
        list->refresh();
        ASSERT_TRUE(waitUntil([&] { return list->tables.at(index)->table->topLevelItemCount() == rows; }));
        mark();
    }

    // Selects the row whose first column reads `text`.
    static void select(vesk::app::server::ui::ServerTable *t, const QString &text)
    {
        for (int i = 0; i < t->table->topLevelItemCount(); ++i)
            if (t->table->topLevelItem(i)->text(0) == text)
                return t->table->setCurrentItem(t->table->topLevelItem(i));
        ADD_FAILURE() << "no row " << text.toStdString();
    }

    static QStringList headers(vesk::app::server::ui::ServerTable *t)
    {
        QStringList out;
        for (int i = 0; i < t->table->columnCount(); ++i)
            out << t->table->headerItem()->text(i);
        return out;
    }
    // The cells of the row whose first column reads `first`.
    static QStringList rowTexts(vesk::app::server::ui::ServerTable *t, const QString &first)
    {
        QStringList out;
        for (int row = 0; row < t->table->topLevelItemCount(); ++row) {
            if (t->table->topLevelItem(row)->text(0) != first)
                continue;
            for (int i = 0; i < t->table->columnCount(); ++i)
                out << t->table->topLevelItem(row)->text(i);
            return out;
        }
        ADD_FAILURE() << "no row " << first.toStdString();
        return out;
    }

    // The action of list `index` labelled `label`: an inline button or a
    // "More" entry, whichever the page made.
    const vesk::app::server::ui::ServerListPage::ActionEntry *entry(int index, const QString &label) const
    {
        auto *list = static_cast<vesk::app::server::ui::ServerListPage *>(page.get());
        for (const auto &e : list->actionEntries)
            if (e.list == index && ((e.button && e.button->text() == label) || (e.action && e.action->text() == label)))
                return &e;
        ADD_FAILURE() << "no action " << label.toStdString();
        return nullptr;
    }
    void trigger(int index, const QString &label)
    {
        const auto *e = entry(index, label);
        ASSERT_TRUE(e);
        if (e->button) {
            ASSERT_TRUE(e->button->isEnabled()) << label.toStdString();
            e->button->click();
        } else {
            ASSERT_TRUE(e->action->isEnabled()) << label.toStdString();
            e->action->trigger();
        }
    }
    bool shown(int index, const QString &label) const
    {
        const auto *e = entry(index, label);
        return e && (e->button ? !e->button->isHidden() : e->action->isVisible());
    }

    static Handler yes()
    {
        return [](QDialog *) { return int(QMessageBox::Yes); };
    }
    static Handler no()
    {
        return [](QDialog *) { return int(QMessageBox::No); };
    }
    static Handler accept(std::function<void(QDialog *)> fill = {})
    {
        return [fill](QDialog *d) {
            if (fill)
                fill(d);
            return int(QDialog::Accepted);
        };
    }
    static Handler reject()
    {
        return [](QDialog *) { return int(QDialog::Rejected); };
    }
    // Accepts a form after filling it, keeping its rows as they opened.
    Handler acceptForm(std::map<QString, QString> values, std::vector<FormRow> *opened = nullptr)
    {
        return [values, opened](QDialog *d) {
            if (opened)
                *opened = formRows(d);
            fillForm(d, values);
            return int(QDialog::Accepted);
        };
    }

    // Waits until `n` requests went out, then a moment for any stray one.
    std::vector<SentRequest> settle(size_t n)
    {
        EXPECT_TRUE(waitForSent(n)) << "expected " << n << " requests";
        QTest::qWait(60);
        return sentSince();
    }

    std::deque<Handler> handlers;
    QStringList titles;
    // The file choosers: what they answer (empty: cancelled) and were asked.
    QString saveAs;
    QString openPath;
    QStringList saveCaptions, saveStarts, openCaptions;
};

} // namespace vesk::test
