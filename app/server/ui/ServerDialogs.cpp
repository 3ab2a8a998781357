#include "app/server/ui/ServerDialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace vesk::app::server::ui {
namespace {

ServerDialogs &answers()
{
    static ServerDialogs dialogs;
    return dialogs;
}

// Runs a heap file dialog; its single chosen file, or empty.
QString runFileDialog(QFileDialog *made)
{
    QPointer<QFileDialog> dialog(made);
    const int result = runServerDialog(dialog);
    if (!dialog)
        return QString();
    QString chosen;
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        chosen = dialog->selectedFiles().constFirst();
    delete dialog.data();
    return chosen;
}

} // namespace

void setServerDialogs(ServerDialogs dialogs) { answers() = std::move(dialogs); }

int runServerDialog(QDialog *dialog)
{
    if (!dialog)
        return QDialog::Rejected;
    if (answers().run)
        return answers().run(dialog);
    return dialog->exec();
}

QString askSaveFileName(QWidget *parent, const QString &caption, const QString &start)
{
    if (answers().saveFileName)
        return answers().saveFileName(parent, caption, start);
    auto *dialog = new QFileDialog(parent, caption, start);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    return runFileDialog(dialog);
}

QString askOpenFileName(QWidget *parent, const QString &caption)
{
    if (answers().openFileName)
        return answers().openFileName(parent, caption);
    auto *dialog = new QFileDialog(parent, caption);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    return runFileDialog(dialog);
}

bool askYesNo(QWidget *parent, const QString &title, const QString &text)
{
    QPointer<QMessageBox> box(new QMessageBox(QMessageBox::Question, title, text,
                                              QMessageBox::Yes | QMessageBox::No, parent));
    const int result = runServerDialog(box);
    if (!box)
        return false;
    const bool yes = result == QMessageBox::Yes || box->clickedButton() == box->button(QMessageBox::Yes);
    delete box.data();
    return yes;
}

} // namespace vesk::app::server::ui
