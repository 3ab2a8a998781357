#pragma once

// The one seam through which the server pane and its pages ask the user:
// every modal box and form (question boxes, the certificate question,
// askForm) runs through `run`, and the file choosers through their own
// members. Every dialog is made on the heap and watched: when its parent
// page goes away while it is open, the caller sees the dialog gone and
// treats it as cancelled. The record travels with the pane's hooks into
// every page; tests hand in their answers there, and empty members fall back
// to the real dialogs. GUI thread only.

#include <QString>

#include <functional>

class QDialog;
class QWidget;

namespace vesk::app::server::ui {

struct ServerDialogs {
    // Runs the dialog modally and returns its result (exec()'s).
    std::function<int(QDialog *dialog)> run;
    // A file to save to, starting at `start`; empty when cancelled.
    std::function<QString(QWidget *parent, const QString &caption, const QString &start)> saveFileName;
    // An existing file to open; empty when cancelled.
    std::function<QString(QWidget *parent, const QString &caption)> openFileName;
};

// The dialog run modally through the seam. The dialog may be deleted
// during the call (its parent destroyed): callers hold it in a QPointer.
int runServerDialog(const ServerDialogs &dialogs, QDialog *dialog);
QString askSaveFileName(const ServerDialogs &dialogs, QWidget *parent, const QString &caption, const QString &start);
QString askOpenFileName(const ServerDialogs &dialogs, QWidget *parent, const QString &caption);
// A Yes/No question box (no default button named); true only for Yes. False
// also when the parent went away while it was open.
bool askYesNo(const ServerDialogs &dialogs, QWidget *parent, const QString &title, const QString &text);

} // namespace vesk::app::server::ui
