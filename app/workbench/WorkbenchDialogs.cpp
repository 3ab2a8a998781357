#include "app/workbench/WorkbenchDialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace vesk::app {

QString QtWorkbenchDialogs::openFileName(QWidget *parent, const QString &caption, const QString &directory,
                                         const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

QString QtWorkbenchDialogs::saveFileName(QWidget *parent, const QString &caption, const QString &start,
                                         const QString &filter)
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

QString WorkbenchDialogs::chooseItem(QWidget *parent, const QString &title, const QString &label,
                                     const QStringList &items)
{
    bool ok = false;
    const QString item = QInputDialog::getItem(parent, title, label, items, 0, false, &ok);
    return ok ? item : QString();
}

QString WorkbenchDialogs::askText(QWidget *parent, const QString &title, const QString &label, const QString &text)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    return ok ? (answer.isNull() ? QStringLiteral("") : answer) : QString();
}

} // namespace vesk::app
