/*
 * Each method puts its question to the std::function member set for it and, when that member is
 * empty, to Qt's own static dialog with the same arguments.
 */
#include "offline/ui/OfflineDialogs.h"

#include <QFileDialog>

namespace vesk::offline::ui {

QMessageBox::StandardButton OfflineDialogs::ask(QWidget *parent, const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) const
{
    // Calling an empty std::function throws std::bad_function_call, so the member is tested before
    // it is used.
    if (question)
        return question(parent, title, text, buttons, defaultButton);
    return QMessageBox::question(parent, title, text, buttons, defaultButton);
}

QString OfflineDialogs::chooseFolder(QWidget *parent, const QString &caption, const QString &start) const
{
    if (folder)
        return folder(parent, caption, start);
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

} // namespace vesk::offline::ui
