/*
 * Builds the prompt as a callable that asks for its parent window anew at each question, blocks in
 * a modal box and returns the user's answer.
 */
#include "plugins/manager/ui/ConsentDialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace vesk::plugins::manager::ui {

vesk::plugins::manager::PluginConsentPrompt consentDialogPrompt(std::function<QWidget *()> parent)
{
    return [parent = std::move(parent)](const vesk::plugins::PluginManifest &, const QString &richText) {
        QMessageBox box(parent ? parent() : nullptr);
        box.setIcon(QMessageBox::NoIcon);
        box.setWindowTitle(QStringLiteral("Allow plugin?"));
        box.setTextFormat(Qt::RichText);
        box.setText(richText);
        QPushButton *allow = box.addButton(QStringLiteral("Allow"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Not now"), QMessageBox::RejectRole);
        box.setDefaultButton(allow);
        box.exec();
        // Closing the box by Escape or its close button doesn't yield the allow button, so that
        // counts as a refusal.
        return box.clickedButton() == allow;
    };
}

} // namespace vesk::plugins::manager::ui
