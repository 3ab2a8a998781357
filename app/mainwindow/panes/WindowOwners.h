#pragma once

// The records the window builds its owners from: the owners' common
// services over the window's parts, and the few parts that one owner alone
// reaches. Each member reads the window when it is called, so a part the
// window builds later, or a question a test answers in its place, is the
// one found.

#include "app/mainwindow/panes/OwnerServices.h"

namespace vesk::app::mainwindow {

class MainWindow;
struct TeamSyncChat;

OwnerServices ownerServices(MainWindow &window);
TeamSyncChat teamSyncChat(MainWindow &window);

} // namespace vesk::app::mainwindow
