#include "app/workbench/WorkbenchDialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>

namespace vesk::app::workbench {

QString QtWorkbenchDialogs::openFileName(QWidget *parent, const QString &caption, const QString &directory, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

QString QtWorkbenchDialogs::saveFileName(QWidget *parent, const QString &caption, const QString &start, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, start, filter);
}

bool QtWorkbenchDialogs::askYesNo(QWidget *parent, const QString &title, const QString &text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QStringList WorkbenchDialogs::openFileNames(QWidget *parent, const QString &caption, const QString &directory,
                                            const QString &filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, directory, filter);
}

QString WorkbenchDialogs::chooseItem(QWidget *parent, const QString &title, const QString &label, const QStringList &items)
{
    bool ok = false;
    const QString item = QInputDialog::getItem(parent, title, label, items, 0, false, &ok);
    return ok ? item : QString();
}

QString WorkbenchDialogs::chooseItemAt(QWidget *parent, const QString &title, const QString &label, const QStringList &items,
                                       int current)
{
    bool ok = false;
    const QString item = QInputDialog::getItem(parent, title, label, items, current, false, &ok);
    return ok ? item : QString();
}

std::optional<double> WorkbenchDialogs::askDouble(QWidget *parent, const QString &title, const QString &label, double value,
                                                  double minimum, double maximum, int decimals, double step)
{
    bool ok = false;
    const double answer =
        QInputDialog::getDouble(parent, title, label, value, minimum, maximum, decimals, &ok, Qt::WindowFlags(), step);
    return ok ? std::optional<double>(answer) : std::nullopt;
}

QString WorkbenchDialogs::askText(QWidget *parent, const QString &title, const QString &label, const QString &text)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    return ok ? (answer.isNull() ? QStringLiteral("") : answer) : QString();
}

std::optional<int> WorkbenchDialogs::askInteger(QWidget *parent, const QString &title, const QString &label, int value,
                                                int minimum, int maximum, int step)
{
    bool ok = false;
    const int answer = QInputDialog::getInt(parent, title, label, value, minimum, maximum, step, &ok);
    return ok ? std::optional<int>(answer) : std::nullopt;
}

int WorkbenchDialogs::runDialog(QDialog &dialog) { return dialog.exec(); }

QAction *WorkbenchDialogs::execMenu(QMenu *menu, const QPoint &globalPos) { return menu->exec(globalPos); }

} // namespace vesk::app::workbench
