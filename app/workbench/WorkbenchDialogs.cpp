/*
 * Asks the workbench's modal questions through Qt's own dialogs and returns plain values, with a
 * null text, an empty list or no value standing for a cancelled question. The choice, number and
 * text questions share one path: questionDialog builds a titled input dialog, the method sets its
 * mode and limits, runs it and reads the answer before the dialog is destroyed. When such a dialog
 * is shown, it widens itself through fitTitle so that its title fits the window frame.
 */
#include "app/workbench/WorkbenchDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QFileDialog>
#include <QInputDialog>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>

namespace vesk::app::workbench {

QString QtWorkbenchDialogs::openFileName(QWidget *parent, const QString &caption, const QString &directory, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

QString QtWorkbenchDialogs::saveFileName(QWidget *parent, const QString &caption, const QString &start, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, start, filter);
}

bool QtWorkbenchDialogs::askYesNo(QWidget *parent, const QString &title, const QString &text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QStringList WorkbenchDialogs::openFileNames(QWidget *parent, const QString &caption, const QString &directory,
                                            const QString &filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, directory, filter);
}

QString WorkbenchDialogs::chooseItem(QWidget *parent, const QString &title, const QString &label, const QStringList &items)
{
    // With an empty list, index 0 fails the range check in chooseItemAt and nothing is
    // preselected.
    return chooseItemAt(parent, title, label, items, 0);
}

QString WorkbenchDialogs::chooseItemAt(QWidget *parent, const QString &title, const QString &label, const QStringList &items,
                                       int current)
{
    const auto dialog = questionDialog(parent, title, label);
    dialog->setComboBoxItems(items);
    dialog->setComboBoxEditable(false);
    // An index outside the list, such as the -1 of a failed lookup, leaves the combo box on its
    // own starting entry. Preselection and answer both go by text, so a caller cannot tell two
    // equal items apart.
    if (current >= 0 && current < items.size())
        dialog->setTextValue(items[current]);
    return dialog->exec() == QDialog::Accepted ? dialog->textValue() : QString();
}

std::optional<double> WorkbenchDialogs::askDouble(QWidget *parent, const QString &title, const QString &label, double value,
                                                  double minimum, double maximum, int decimals, double step)
{
    const auto dialog = questionDialog(parent, title, label);
    dialog->setInputMode(QInputDialog::DoubleInput);
    dialog->setDoubleRange(minimum, maximum);
    dialog->setDoubleDecimals(decimals);
    dialog->setDoubleStep(step);
    // The value is set last because the spin box clamps it to the range and rounds it to the
    // decimals in force at that moment. Set before three decimals were allowed, 0.125 would
    // already have been cut to two.
    dialog->setDoubleValue(value);
    return dialog->exec() == QDialog::Accepted ? std::optional<double>(dialog->doubleValue()) : std::nullopt;
}

QString WorkbenchDialogs::askText(QWidget *parent, const QString &title, const QString &label, const QString &text)
{
    const auto dialog = questionDialog(parent, title, label);
    dialog->setTextEchoMode(QLineEdit::Normal);
    dialog->setTextValue(text);
    if (dialog->exec() != QDialog::Accepted)
        return QString();
    const QString answer = dialog->textValue();
    // An accepted but empty field must differ from a cancel, which returns a null text. Callers
    // such as finishRangeRings test isNull to tell the two apart.
    return answer.isNull() ? QStringLiteral("") : answer;
}

std::optional<int> WorkbenchDialogs::askInteger(QWidget *parent, const QString &title, const QString &label, int value,
                                                int minimum, int maximum, int step)
{
    const auto dialog = questionDialog(parent, title, label);
    dialog->setInputMode(QInputDialog::IntInput);
    dialog->setIntRange(minimum, maximum);
    dialog->setIntStep(step);
    // As with askDouble, the range has to be in place before the value, or the value would be
    // clamped to the old one.
    dialog->setIntValue(value);
    return dialog->exec() == QDialog::Accepted ? std::optional<int>(dialog->intValue()) : std::nullopt;
}

int WorkbenchDialogs::runDialog(QDialog &dialog) { return dialog.exec(); }

namespace {

// Qt's input dialog lays itself out when first shown, and its layout then
// sets its least width: the title's room is claimed after that.
class TitledInputDialog : public QInputDialog {
public:
    using QInputDialog::QInputDialog;

protected:
    void showEvent(QShowEvent *event) override
    {
        QInputDialog::showEvent(event);
        WorkbenchDialogs::fitTitle(*this);
        if (width() < minimumWidth())
            resize(minimumWidth(), height());
    }
};

} // namespace

std::unique_ptr<QInputDialog> WorkbenchDialogs::questionDialog(QWidget *parent, const QString &title, const QString &label)
{
    // The caller owns the dialog even though it also has a Qt parent. Deleting it through the
    // pointer removes it from the parent's children, so it is not deleted twice.
    auto dialog = std::make_unique<TitledInputDialog>(parent);
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    return dialog;
}

void WorkbenchDialogs::fitTitle(QDialog &dialog)
{
    // The frame draws the title in the application's font, or a bolder one.
    QFont font = QApplication::font();
    // Bold is usually the wider of the two, so measuring with it leaves room whichever the frame
    // uses.
    font.setBold(true);
    const int title = QFontMetrics(font).horizontalAdvance(dialog.windowTitle());
    // A layout that sets the dialog's least and largest size itself (the
    // input dialog's does) would undo the width set here.
    if (QLayout *layout = dialog.layout(); layout && layout->sizeConstraint() != QLayout::SetDefaultConstraint)
        layout->setSizeConstraint(QLayout::SetDefaultConstraint);
    // Taking the larger value means an existing minimum is never reduced, and a repeated call
    // changes nothing. A title 200 pixels wide asks for 380; a dialog whose minimum is already 400
    // keeps it.
    dialog.setMinimumWidth(std::max(dialog.minimumWidth(), title + kTitleFrameRoom));
}

QAction *WorkbenchDialogs::execMenu(QMenu *menu, const QPoint &globalPos) { return menu->exec(globalPos); }

} // namespace vesk::app::workbench
