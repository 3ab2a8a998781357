#include "app/server/ui/ServerTextDialogs.h"

#include "app/server/ui/ServerDialogs.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>

namespace vesk::app::server::ui {
namespace {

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

} // namespace

std::optional<QString> askServerText(QWidget *parent, const QString &title, const QString &label, const QString &text)
{
    QPointer<QInputDialog> dialog(textDialog(parent, title, label, text));
    const int result = runServerDialog(dialog);
    if (!dialog)
        return std::nullopt;
    std::optional<QString> typed;
    if (result == QDialog::Accepted)
        typed = dialog->textValue();
    delete dialog.data();
    return typed;
}

void showCode(QWidget *parent, const QString &title, const QString &label, const QString &code)
{
    QPointer<QInputDialog> dialog(textDialog(parent, title, label, code));
    runServerDialog(dialog);
    delete dialog.data();
}

} // namespace vesk::app::server::ui
