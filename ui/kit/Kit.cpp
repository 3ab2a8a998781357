/*
 * Assembles labels, rows, grids and buttons from Qt widgets, tagging those the style sheet must
 * tell apart with a role, and runs popup menus and clickable rows. Captions and hints share one
 * label helper; read-outs and the value cells of grid rows share another. Menus take one of two
 * paths: QMenu::exec, or a runner kept in one process-wide slot that replaces it while set.
 */
#include "ui/kit/Kit.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/InterfaceFont.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk::ui::kit {
namespace {

void setRole(QWidget *widget, const char *role) { widget->setProperty("role", QString::fromLatin1(role)); }

// A label in the interface font at 12 px with the style role `role`.
QLabel *textLabel(const QString &text, const char *role, bool wrap)
{
    auto *label = new QLabel(text);
    setRole(label, role);
    label->setFont(uiFont(12, 400));
    label->setWordWrap(wrap);
    return label;
}

QLabel *valueLabel(const QString &text)
{
    auto *label = new QLabel;
    // QLabel guesses the format by default, so a value containing tags would be shown as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    setRole(label, "value");
    label->setFont(monoFont(12, 400));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

// The one slot runMenu reads and setMenuRunner writes; it is created empty on first use, which
// selects QMenu::exec.
MenuRunner &menuRunner()
{
    static MenuRunner runner;
    return runner;
}

} // namespace

QAction *runMenu(QMenu &menu, const QPoint &globalPos)
{
    if (!menuRunner())
        return menu.exec(globalPos);
    QAction *chosen = menuRunner()(menu, globalPos);
    // QMenu::exec triggers the chosen action itself, but a runner only names it, so it is
    // triggered here. A disabled choice does not fire, yet is still returned.
    if (chosen && chosen->isEnabled())
        chosen->trigger();
    return chosen;
}

void setMenuRunner(MenuRunner runner) { menuRunner() = std::move(runner); }

QLabel *makeCaptionLabel(const QString &text) { return textLabel(text, "caption", false); }

QLabel *makeHintLabel(const QString &text) { return textLabel(text, "hint", true); }

QLabel *makeValueLabel(const QString &text) { return valueLabel(text); }

QWidget *makeSectionRow(const QString &title, QWidget *trailing)
{
    auto *row = new QWidget;
    setRole(row, "sectionRow");
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 8, 6, 3);
    layout->setSpacing(6);
    auto *label = new QLabel(title.toUpper());
    setRole(label, "section");
    QFont font = uiFont(12, 600);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
    label->setFont(font);
    layout->addWidget(label, 1);
    if (trailing)
        layout->addWidget(trailing, 0);
    return row;
}

void addCaptionValueRow(QGridLayout *grid, int &row, const QString &caption, QLabel *&value)
{
    value = valueLabel(QString());
    auto *captionLabel = new QLabel(caption);
    setRole(captionLabel, "caption");
    captionLabel->setFont(uiFont(12, 400));
    // Top alignment keeps the caption beside the first line when the value wraps. A call with row
    // 3 fills grid row 3 and leaves row at 4.
    grid->addWidget(captionLabel, row, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(value, row, 1);
    ++row;
}

QWidget *makePadded(QWidget *inner)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(14, 0, 14, 0);
    // Adding it to the layout makes box the parent of inner, so deleting box deletes both.
    layout->addWidget(inner);
    return box;
}

QGridLayout *makePaneGrid(QWidget *owner, int horizontalSpacing, int verticalSpacing)
{
    auto *grid = new QGridLayout(owner);
    grid->setContentsMargins(14, 0, 14, 0);
    grid->setHorizontalSpacing(horizontalSpacing);
    grid->setVerticalSpacing(verticalSpacing);
    grid->setColumnStretch(1, 1);
    return grid;
}

void decorateAction(QAction *action, const char *iconName, const QString &iconText, const QString &tip)
{
    action->setIcon(themedIcon(QString::fromLatin1(iconName)));
    action->setIconText(iconText);
    const QString shortcut = action->shortcut().toString(QKeySequence::NativeText);
    // Both texts go in with one arg call, so a %2 inside the tip is left as it is, not replaced by
    // the shortcut.
    action->setToolTip(shortcut.isEmpty() ? tip : QStringLiteral("%1  \u00b7  %2").arg(tip, shortcut));
}

QPushButton *makePointingButton(const QString &text)
{
    auto *button = new QPushButton(text);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton *makeActionButton(QAction *action, const QString &text, bool primary)
{
    QPushButton *button = makePointingButton(text);
    if (primary)
        setRole(button, "primary");
    // The action is the receiver, so the connection ends when either object is destroyed. Without
    // an action the button does nothing when clicked.
    if (action)
        QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    return button;
}

namespace kit {

ClickRow::ClickRow(const QString &objectName, QWidget *parent) : QFrame(parent)
{
    setObjectName(objectName);
    setAttribute(Qt::WA_Hover, true);
    setCursor(Qt::PointingHandCursor);
}

ClickRow::~ClickRow() = default;

void ClickRow::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // The pressed widget keeps receiving the mouse until release, so a release can arrive from
    // outside; dragging off the row before letting go cancels the click.
    if (!rect().contains(event->position().toPoint()))
        return;
    if (onClick)
        onClick();
}

} // namespace kit
} // namespace vesk::ui::kit
