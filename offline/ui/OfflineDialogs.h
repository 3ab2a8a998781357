#pragma once

// The modal questions of the offline pages, behind one seam so that tests
// can answer them. Empty members fall back to Qt's own dialogs.

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace vesk::offline::ui {

struct OfflineDialogs {
    // QMessageBox::question with these arguments.
    std::function<QMessageBox::StandardButton(QWidget *parent, const QString &title, const QString &text,
                                              QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)>
        question;
    // QFileDialog::getExistingDirectory (folders only); empty when cancelled.
    std::function<QString(QWidget *parent, const QString &caption, const QString &start)> folder;

    QMessageBox::StandardButton ask(QWidget *parent, const QString &title, const QString &text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) const;
    QString chooseFolder(QWidget *parent, const QString &caption, const QString &start) const;
};

} // namespace vesk::offline::ui
