#pragma once

// Dialogs a test answers while the pages run: the record handed to a pane,
// a page or the window reads the test's `answers` at each question, so a
// test may change its answers after the pages were made. Empty members of
// `answers` are the real dialogs. `answers` outlives what it is handed to.

#include "app/server/ui/ServerDialogs.h"

namespace vesk::test {

inline vesk::app::server::ui::ServerDialogs scriptedServerDialogs(const vesk::app::server::ui::ServerDialogs &answers)
{
    namespace ui = vesk::app::server::ui;
    ui::ServerDialogs dialogs;
    dialogs.run = [&answers](QDialog *dialog) { return ui::runServerDialog(answers, dialog); };
    dialogs.saveFileName = [&answers](QWidget *parent, const QString &caption, const QString &start) {
        return ui::askSaveFileName(answers, parent, caption, start);
    };
    dialogs.openFileName = [&answers](QWidget *parent, const QString &caption) {
        return ui::askOpenFileName(answers, parent, caption);
    };
    return dialogs;
}

} // namespace vesk::test
