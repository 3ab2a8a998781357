#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace vesk::app {

// The modal questions the workbench asks, behind one seam so that tests can
// answer them. An empty file name means the user cancelled.
class WorkbenchDialogs {
public:
    virtual ~WorkbenchDialogs() = default;
    virtual QString openFileName(QWidget *parent, const QString &caption, const QString &directory,
                                 const QString &filter) = 0;
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &start,
                                 const QString &filter) = 0;
    // True only when the user answers Yes.
    virtual bool askYesNo(QWidget *parent, const QString &title, const QString &text) = 0;
    // Several files to open; empty when cancelled.
    virtual QStringList openFileNames(QWidget *parent, const QString &caption, const QString &directory,
                                      const QString &filter);
    // One of `items` (the first one current, not editable); a null text
    // when cancelled.
    virtual QString chooseItem(QWidget *parent, const QString &title, const QString &label,
                               const QStringList &items);
    // A line of text; a null text when cancelled.
    virtual QString askText(QWidget *parent, const QString &title, const QString &label, const QString &text);
};

// The program's own dialogs: Qt's file dialogs and a Yes/No message box.
class QtWorkbenchDialogs : public WorkbenchDialogs {
public:
    QString openFileName(QWidget *parent, const QString &caption, const QString &directory,
                         const QString &filter) override;
    QString saveFileName(QWidget *parent, const QString &caption, const QString &start,
                         const QString &filter) override;
    bool askYesNo(QWidget *parent, const QString &title, const QString &text) override;
};

} // namespace vesk::app
