/*
 * Mirrors a menu as a column of buttons. rebuild empties the layout and has populate walk the menu
 * and its submenus, making a button per plain action; signals then keep button and action in step.
 * populate also installs the event filter that notices added or removed actions and schedules the
 * next rebuild.
 */
#include "app/kit/BasemapPane.h"

#include "ui/kit/BoxLayouts.h"
#include "ui/kit/Kit.h"
#include "ui/kit/InterfaceFont.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace vesk::app::kit {

BasemapPane::BasemapPane(QWidget *menu, QWidget *parent) : QWidget(parent), m_menu(menu)
{
    m_layout = vesk::ui::kit::makeColumn(this, {0, 0, 0, 8}, 0);
    rebuild();
}

BasemapPane::~BasemapPane() = default;

void BasemapPane::rebuild()
{
    m_rebuildPending = false;
    ++m_rebuilds;
    // takeAt hands the item over, so both it and its widget are deleted here; for the stretch at
    // the end the widget is null, which delete accepts.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_menu)
        populate(m_menu);
    m_layout->addStretch(1);
}

void BasemapPane::populate(QWidget *menu)
{
    // Installing the same filter again does not double it, so each rebuild can repeat this, and
    // new submenus are watched as well.
    menu->installEventFilter(this);
    for (QAction *action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        if (auto *widgetAction = qobject_cast<QWidgetAction *>(action)) {
            if (auto *label = qobject_cast<QLabel *>(widgetAction->defaultWidget()))
                m_layout->addWidget(vesk::ui::kit::makeSectionRow(label->text()));
            continue;
        }
        if (QMenu *sub = action->menu()) {
            // Drops the mnemonic mark, so "&Satellite" reads "Satellite".
            auto *caption = new QLabel(sub->title().remove(QLatin1Char('&')));
            caption->setProperty("role", QStringLiteral("caption"));
            caption->setFont(uiFont(12, 400));
            caption->setContentsMargins(12, 8, 10, 2);
            m_layout->addWidget(caption);
            populate(sub);
            continue;
        }
        m_layout->addWidget(makeChoiceButton(action));
    }
}

QPushButton *BasemapPane::makeChoiceButton(QAction *action)
{
    auto *button = new QPushButton(action->icon(), action->text());
    button->setProperty("role", QStringLiteral("layer"));
    button->setProperty("choice", true);
    button->setIconSize(QSize(20, 20));
    button->setFont(uiFont(12, 400));
    button->setMinimumHeight(30);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCheckable(action->isCheckable());
    button->setChecked(action->isChecked());
    button->setEnabled(action->isEnabled());
    if (action->toolTip() != action->text())
        button->setToolTip(action->toolTip());
    // The action belongs to the menu and may be deleted before the button, so the handlers check
    // this guarded pointer.
    QPointer<QAction> guarded(action);
    connect(button, &QPushButton::clicked, button, [button, guarded] {
        if (!guarded)
            return;
        guarded->trigger();
        // A click has already flipped the checkable button. When the action is the checked one of
        // an exclusive group it stays checked and emits no toggled, so the button must be set back
        // by hand.
        button->setChecked(guarded->isChecked());
    });
    // The button is the receiver or context of these connections, so they end when a rebuild
    // deletes it.
    connect(action, &QAction::toggled, button, &QPushButton::setChecked);
    connect(action, &QAction::changed, button, [button, guarded] {
        if (!guarded)
            return;
        button->setText(guarded->text());
        button->setIcon(guarded->icon());
        button->setEnabled(guarded->isEnabled());
    });
    return button;
}

bool BasemapPane::eventFilter(QObject *watched, QEvent *event)
{
    if ((event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved) && !m_rebuildPending) {
        m_rebuildPending = true;
        // The zero timer waits for the event loop, so a burst of changes costs one rebuild, and
        // menu and buttons are not rebuilt in the middle of a change.
        QTimer::singleShot(0, this, &BasemapPane::rebuild);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vesk::app::kit
