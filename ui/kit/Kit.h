#pragma once

#include <QFrame>
#include <QString>

#include <functional>

class QAction;
class QGridLayout;
class QLabel;
class QMenu;
class QPoint;
class QPushButton;
class QWidget;

namespace vesk::ui::kit {

// Makers of the panes' standard widgets. Each sets the interface or monospace
// font and the dynamic property "role" the application style sheet selects
// on, and no colours. Each returns a new widget without a parent.

// Gives `action` the standard palette's glyph `iconName` (white, the accent
// when checked), the ribbon label `iconText` and the tooltip of the tip and
// the shortcut's native text ("tip  ·  Ctrl+G"); an action without a
// shortcut gets the tip alone. Set the shortcut before decorating.
void decorateAction(QAction *action, const char *iconName, const QString &iconText, const QString &tip);

// Caption: role "caption", interface font 12 px, no word wrap.
QLabel *makeCaptionLabel(const QString &text);
// Hint: role "hint", interface font 12 px, word wrap.
QLabel *makeHintLabel(const QString &text);
// Read-out: role "value", monospace 12 px, plain text selectable with the
// mouse only, word wrap.
QLabel *makeValueLabel(const QString &text);
// Section header row (role "sectionRow"): the upper-cased title (role
// "section", 12 px semi-bold, 0.9 px letter spacing) taking the width, then
// the trailing widget, if any, at its own size.
QWidget *makeSectionRow(const QString &title, QWidget *trailing = nullptr);
// A caption in column 0 and an empty value label in column 1 of grid row
// `row`, which is then advanced; the value label is handed back in `value`.
void addCaptionValueRow(QGridLayout *grid, int &row, const QString &caption, QLabel *&value);
// `inner` in a new box with the panes' 14 px side margins.
QWidget *makePadded(QWidget *inner);
// A two-column grid laid on `owner` (none: a layout to add), with the panes'
// 14 px side margins, the given spacing and the value column taking the
// width: 14 × 7 px for read-outs, 12 × 8 px for forms.
QGridLayout *makePaneGrid(QWidget *owner, int horizontalSpacing, int verticalSpacing);
// A push button whose click triggers the action (role "primary" when primary;
// no role otherwise). It does not follow the action's text or state.
QPushButton *makeActionButton(QAction *action, const QString &text, bool primary);
// A push button with the pointing-hand cursor and no role.
QPushButton *makePointingButton(const QString &text);

// Runs a popup menu modally at a global position and returns the action
// chosen (null when it was dismissed); the chosen action has fired by then.
// Every popup menu of the shell opens through here, so tests can answer it.
QAction *runMenu(QMenu &menu, const QPoint &globalPos);
// Replaces how runMenu answers: the runner gets the filled menu and returns
// the action to choose (or null), which runMenu then triggers. An empty
// runner restores QMenu::exec. For tests; GUI thread only.
using MenuRunner = std::function<QAction *(QMenu &menu, const QPoint &globalPos)>;
void setMenuRunner(MenuRunner runner);

namespace kit {

// A frame that runs onClick when the left button is released inside it. The
// object name is its style key ("Picker", "ArchiveRow").
class ClickRow : public QFrame {
    Q_OBJECT
public:
    explicit ClickRow(const QString &objectName, QWidget *parent = nullptr);
    ~ClickRow() override;

    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

} // namespace kit
} // namespace vesk::ui::kit
