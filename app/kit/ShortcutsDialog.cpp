/*
 * Lists the keyboard shortcuts of the given actions in a dialog that can be filtered while typing.
 * makeShortcutsDialog copies the texts into plain rows, drops repeats, sorts them and fills the
 * tree once, so later changes to the actions do not appear in it. showShortcutsDialog runs such a
 * dialog and destroys it afterwards.
 */
#include "app/kit/ShortcutsDialog.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace vesk::app::kit {

QString cleanActionText(const QString &text)
{
    QString clean = text;
    clean.remove(QLatin1Char('&'));
    clean.remove(QChar(0x2026));
    return clean.trimmed();
}

QDialog *makeShortcutsDialog(QWidget *parent, const QList<QAction *> &actions)
{
    auto *dialog = new QDialog(parent);
    dialog->setWindowTitle(QDialog::tr("Keyboard Shortcuts"));
    dialog->resize(520, 560);
    auto *layout = new QVBoxLayout(dialog);
    auto *filter = new QLineEdit;
    filter->setObjectName(QStringLiteral("ShortcutFilter"));
    filter->setPlaceholderText(QDialog::tr("Filter"));
    filter->setClearButtonEnabled(true);
    layout->addWidget(filter);
    auto *tree = new QTreeWidget;
    tree->setObjectName(QStringLiteral("ShortcutList"));
    tree->setRootIsDecorated(false);
    tree->setAlternatingRowColors(true);
    tree->setHeaderLabels({QDialog::tr("Command"), QDialog::tr("Shortcut")});
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // The last section would otherwise stretch and override the fit to contents set for the
    // shortcut column.
    tree->header()->setStretchLastSection(false);
    tree->setSortingEnabled(false);
    layout->addWidget(tree, 1);
    auto *box = new QDialogButtonBox(QDialogButtonBox::Close);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(box);

    std::vector<std::pair<QString, QString>> rows;
    QSet<QString> seen;
    for (QAction *action : actions) {
        // Null entries are tolerated. shortcut() gives an action's primary shortcut, so
        // alternatives are not listed.
        if (!action || action->shortcut().isEmpty())
            continue;
        const QString command = cleanActionText(action->text());
        const QString keys = action->shortcut().toString(QKeySequence::NativeText);
        if (command.isEmpty())
            continue;
        // Command and keys together decide what is a repeat: two "Copy" actions on Ctrl+C give one
        // row, while "Copy" on Ctrl+C and on Ctrl+Insert gives two.
        const QString key = command + keys;
        if (seen.contains(key))
            continue;
        seen.insert(key);
        rows.emplace_back(command, keys);
    }
    // std::sort is not stable, so commands that differ in case alone, or in their shortcut alone,
    // have no fixed order between them.
    std::sort(rows.begin(), rows.end(),
              [](const auto &a, const auto &b) { return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0; });
    for (const auto &[command, keys] : rows)
        tree->addTopLevelItem(new QTreeWidgetItem(QStringList{command, keys}));

    QObject::connect(filter, &QLineEdit::textChanged, tree, [tree](const QString &f) {
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = tree->topLevelItem(i);
            // Either column may match, so typing "ctrl" finds rows by their keys. Rows are hidden,
            // not removed, and clearing the field brings them all back.
            const bool match =
                f.isEmpty() || item->text(0).contains(f, Qt::CaseInsensitive) || item->text(1).contains(f, Qt::CaseInsensitive);
            item->setHidden(!match);
        }
    });
    return dialog;
}

void showShortcutsDialog(QWidget *parent, const QList<QAction *> &actions)
{
    // Freed when exec() returns, so closed dialogs do not pile up under the parent.
    std::unique_ptr<QDialog> dialog(makeShortcutsDialog(parent, actions));
    dialog->exec();
}

} // namespace vesk::app::kit
