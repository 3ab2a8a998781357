#pragma once

// A ribbon-like strip of exclusive checkable tabs for the command bar tests.

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QList>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

namespace vesk::test {

// Builds one tab a name, checks the first and hands the tabs back in order.
inline QWidget *makeTabs(const QStringList &names, QList<QToolButton *> &tabs)
{
    auto *host = new QWidget;
    auto *layout = new QHBoxLayout(host);
    auto *group = new QButtonGroup(host);
    for (const QString &name : names) {
        auto *tab = new QToolButton;
        tab->setText(name);
        tab->setCheckable(true);
        group->addButton(tab);
        layout->addWidget(tab);
        tabs.append(tab);
    }
    tabs.front()->setChecked(true);
    return host;
}

} // namespace vesk::test
