/*
 * Puts modal questions to the user and returns plain answers. A file question goes to its own
 * override when one is set; otherwise a QFileDialog is built and, like the Yes/No box, run through
 * runServerDialog, which prefers the `run` override to exec(). The helpers that build a dialog
 * also delete it, after testing a QPointer, because the parent may have destroyed it during the
 * nested event loop.
 */
#include "app/server/ui/ServerDialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace vesk::app::server::ui {
namespace {

// Runs a heap file dialog; its single chosen file, or empty.
QString runFileDialog(const ServerDialogs &dialogs, QFileDialog *made)
{
    QPointer<QFileDialog> dialog(made);
    const int result = runServerDialog(dialogs, dialog);
    if (!dialog)
        return QString();
    // Read before the delete below. A result other than Accepted leaves it empty, the same answer
    // as a cancelled dialog.
    QString chosen;
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        chosen = dialog->selectedFiles().constFirst();
    delete dialog.data();
    return chosen;
}

} // namespace

int runServerDialog(const ServerDialogs &dialogs, QDialog *dialog)
{
    if (!dialog)
        return QDialog::Rejected;
    // A copy: the answer may delete the page that holds the record.
    if (const auto run = dialogs.run)
        return run(dialog);
    return dialog->exec();
}

QString askSaveFileName(const ServerDialogs &dialogs, QWidget *parent, const QString &caption, const QString &start)
{
    if (const auto answer = dialogs.saveFileName)
        return answer(parent, caption, start);
    auto *dialog = new QFileDialog(parent, caption, start);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    return runFileDialog(dialogs, dialog);
}

QString askOpenFileName(const ServerDialogs &dialogs, QWidget *parent, const QString &caption)
{
    if (const auto answer = dialogs.openFileName)
        return answer(parent, caption);
    auto *dialog = new QFileDialog(parent, caption);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    return runFileDialog(dialogs, dialog);
}

bool askYesNo(const ServerDialogs &dialogs, QWidget *parent, const QString &title, const QString &text)
{
    QPointer<QMessageBox> box(new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent));
    const int result = runServerDialog(dialogs, box);
    if (!box)
        return false;
    // exec() returns the value of the standard button, but an override may click the button and
    // return some other number, so either sign counts as Yes.
    const bool yes = result == QMessageBox::Yes || box->clickedButton() == box->button(QMessageBox::Yes);
    delete box.data();
    return yes;
}

} // namespace vesk::app::server::ui
