#pragma once

// The Contents panel as a test reads it: its section headings and row
// titles in order, and the switch button of a row by its title.

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

namespace vesk::test {

// Section headings (as shown, upper-cased) and row titles, top to bottom.
inline QStringList panelRowTitles(QWidget *panel)
{
    QStringList titles;
    for (QLabel *label : panel->findChildren<QLabel *>())
        if (label->objectName() == QLatin1String("LayerTitle") || label->property("role").toString() == "section")
            titles << label->text();
    return titles;
}

// The switch row whose title is `title`; null when there is none.
inline QPushButton *panelRowButton(QWidget *panel, const QString &title)
{
    for (QPushButton *button : panel->findChildren<QPushButton *>(QStringLiteral("LayerToggle")))
        for (QLabel *label : button->findChildren<QLabel *>(QStringLiteral("LayerTitle")))
            if (label->text() == title)
                return button;
    return nullptr;
}

} // namespace vesk::test
