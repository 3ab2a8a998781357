#pragma once

#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/owners/StatusBarOwner.h"

#include <QString>
#include <QStringList>

namespace vesk::test {

// The window's log lines without their "HH:mm:ss  " time.
inline QStringList logTexts(const vesk::app::mainwindow::MainWindow &window)
{
    QStringList texts;
    for (const QString &line : window.statusBarOwner()->logLines())
        texts << line.mid(10);
    return texts;
}

} // namespace vesk::test
