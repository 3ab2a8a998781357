#pragma once

// Reading a built ribbon back in tests: its tabs in order, each tab's groups
// in page order (also those placed in holders), each group's caption and its
// buttons in the order they were added.

#include "app/kit/Ribbon.h"

#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>

#include <vector>

namespace vesk::test {

struct RibbonGroupView {
    QString caption; // as shown (upper case)
    vesk::app::kit::RibbonGroup *group = nullptr;
    std::vector<QToolButton *> buttons;
    // The button labels with their line breaks read as spaces.
    QStringList labels() const
    {
        QStringList out;
        for (const QToolButton *button : buttons)
            out << QString(button->text()).replace(QLatin1Char('\n'), QLatin1Char(' '));
        return out;
    }
};

struct RibbonTabView {
    QString name; // as given to addTab
    std::vector<RibbonGroupView> groups;
};

inline RibbonGroupView readRibbonGroup(vesk::app::kit::RibbonGroup *group)
{
    RibbonGroupView view;
    view.group = group;
    if (auto *caption = group->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
        view.caption = caption->text();
    for (QToolButton *button : group->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly))
        view.buttons.push_back(button);
    return view;
}

inline std::vector<RibbonTabView> readRibbon(vesk::app::kit::Ribbon &ribbon)
{
    std::vector<RibbonTabView> tabs;
    auto *pages = ribbon.findChild<QStackedWidget *>(QStringLiteral("RibbonPages"));
    const QList<QToolButton *> tabButtons = ribbon.tabRow()->findChildren<QToolButton *>();
    for (int i = 0; pages && i < pages->count(); ++i) {
        RibbonTabView tab;
        if (i < tabButtons.size())
            tab.name = QString(tabButtons[i]->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
        auto *scroll = qobject_cast<QScrollArea *>(pages->widget(i));
        QLayout *layout = scroll && scroll->widget() ? scroll->widget()->layout() : nullptr;
        for (int k = 0; layout && k < layout->count(); ++k) {
            QWidget *widget = layout->itemAt(k)->widget();
            if (!widget)
                continue;
            auto *group = qobject_cast<vesk::app::kit::RibbonGroup *>(widget);
            if (!group)
                group = widget->findChild<vesk::app::kit::RibbonGroup *>(QString(), Qt::FindDirectChildrenOnly);
            if (group)
                tab.groups.push_back(readRibbonGroup(group));
        }
        tabs.push_back(std::move(tab));
    }
    return tabs;
}

} // namespace vesk::test
