#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QAction;
class QDialog;
class QInputDialog;
class QMenu;
class QPoint;
class QWidget;

namespace vesk::app::workbench {

// The modal questions the workbench asks, behind one seam so that tests can
// answer them. An empty file name means the user cancelled.
class WorkbenchDialogs {
public:
    virtual ~WorkbenchDialogs() = default;
    virtual QString openFileName(QWidget *parent, const QString &caption, const QString &directory, const QString &filter) = 0;
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &start, const QString &filter) = 0;
    // True only when the user answers Yes.
    virtual bool askYesNo(QWidget *parent, const QString &title, const QString &text) = 0;
    // Several files to open; empty when cancelled.
    virtual QStringList openFileNames(QWidget *parent, const QString &caption, const QString &directory, const QString &filter);
    // One of `items` (the first one current, not editable); a null text
    // when cancelled.
    virtual QString chooseItem(QWidget *parent, const QString &title, const QString &label, const QStringList &items);
    // One of `items` with the entry at `current` preselected (not editable);
    // a null text when cancelled.
    virtual QString chooseItemAt(QWidget *parent, const QString &title, const QString &label, const QStringList &items,
                                 int current);
    // A number from `minimum` to `maximum` with `decimals` decimals, `value`
    // given; none when cancelled.
    virtual std::optional<double> askDouble(QWidget *parent, const QString &title, const QString &label, double value,
                                            double minimum, double maximum, int decimals, double step);
    // A line of text; a null text when cancelled.
    virtual QString askText(QWidget *parent, const QString &title, const QString &label, const QString &text);
    // A whole number from `minimum` to `maximum`, `value` given; none when
    // cancelled.
    virtual std::optional<int> askInteger(QWidget *parent, const QString &title, const QString &label, int value, int minimum,
                                          int maximum, int step);
    // Runs a dialog the workbench built (QDialog::exec); its result code.
    virtual int runDialog(QDialog &dialog);
    // Shows the menu modally at a global position; the entry chosen, or
    // null when it was closed without a choice.
    virtual QAction *execMenu(QMenu *menu, const QPoint &globalPos);

    // The question dialog the asks above show, titled and labelled, wide
    // enough at its default size for its whole title in the window's frame.
    static std::unique_ptr<QInputDialog> questionDialog(QWidget *parent, const QString &title, const QString &label);
    // Widens a dialog so that its title is not cut in the window's frame,
    // whose buttons and icon take about kTitleFrameRoom pixels of it.
    static constexpr int kTitleFrameRoom = 180;
    static void fitTitle(QDialog &dialog);
};

// The program's own dialogs: Qt's file dialogs and a Yes/No message box.
class QtWorkbenchDialogs : public WorkbenchDialogs {
public:
    QString openFileName(QWidget *parent, const QString &caption, const QString &directory, const QString &filter) override;
    QString saveFileName(QWidget *parent, const QString &caption, const QString &start, const QString &filter) override;
    bool askYesNo(QWidget *parent, const QString &title, const QString &text) override;
};

} // namespace vesk::app::workbench
