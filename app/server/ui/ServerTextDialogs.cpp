/*
 * Builds input dialogs on the heap, runs them through runServerDialog and deletes them afterwards.
 * Both asking routines share runInputDialog, which reads the answer before the delete; showCode
 * runs its dialog itself because it has no use for the answer. A guarded pointer is held
 * throughout, since a parent destroyed meanwhile takes its child dialog along.
 */
#include "app/server/ui/ServerTextDialogs.h"

#include "app/server/ui/ServerDialogs.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>

namespace vesk::app::server::ui {
namespace {

// The caller must delete the dialog once it has run; the parent would otherwise keep it until its
// own end.
QInputDialog *textDialog(QWidget *parent, const QString &title, const QString &label, const QString &text)
{
    auto *dialog = new QInputDialog(parent);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setTextEchoMode(QLineEdit::Normal);
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setTextValue(text);
    return dialog;
}

// Runs a heap input dialog; its text on OK, nothing on Cancel or when the
// dialog went away meanwhile.
std::optional<QString> runInputDialog(const ServerDialogs &dialogs, QInputDialog *made)
{
    QPointer<QInputDialog> dialog(made);
    const int result = runServerDialog(dialogs, dialog);
    if (!dialog)
        return std::nullopt;
    std::optional<QString> typed;
    if (result == QDialog::Accepted)
        typed = dialog->textValue();
    delete dialog.data();
    return typed;
}

} // namespace

std::optional<QString> askServerText(const ServerDialogs &dialogs, QWidget *parent, const QString &title, const QString &label,
                                     const QString &text)
{
    return runInputDialog(dialogs, textDialog(parent, title, label, text));
}

std::optional<QString> askServerItem(const ServerDialogs &dialogs, QWidget *parent, const QString &title, const QString &label,
                                     const QStringList &items)
{
    auto *dialog = new QInputDialog(parent);
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setComboBoxItems(items);
    dialog->setComboBoxEditable(false);
    // value(0) gives an empty text for an empty list, where indexing would be out of range.
    dialog->setTextValue(items.value(0));
    return runInputDialog(dialogs, dialog);
}

void showCode(const ServerDialogs &dialogs, QWidget *parent, const QString &title, const QString &label, const QString &code)
{
    QPointer<QInputDialog> dialog(textDialog(parent, title, label, code));
    runServerDialog(dialogs, dialog);
    // Does nothing when the parent has already destroyed the dialog.
    delete dialog.data();
}

} // namespace vesk::app::server::ui
