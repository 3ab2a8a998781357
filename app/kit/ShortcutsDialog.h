#pragma once

#include <QList>
#include <QString>

class QAction;
class QDialog;
class QWidget;

namespace vesk::app::kit {

// The action's text without "&" marks and "…", trimmed.
QString cleanActionText(const QString &text);

// The "Keyboard Shortcuts" dialog: a filter field over a two-column list of
// command and shortcut, one row per distinct action with a shortcut, sorted
// by command without regard to case. Built but not run.
QDialog *makeShortcutsDialog(QWidget *parent, const QList<QAction *> &actions);
// Builds the dialog and runs it modally; returns when it closes.
void showShortcutsDialog(QWidget *parent, const QList<QAction *> &actions);

} // namespace vesk::app::kit
