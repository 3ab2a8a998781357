#include "app/workbench/WorkbenchDialogs.h"

#include <QFileDialog>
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

} // namespace vesk::app
