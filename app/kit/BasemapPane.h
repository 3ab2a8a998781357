#pragma once

#include <QWidget>

class QAction;
class QPushButton;
class QVBoxLayout;

namespace vesk::app::kit {

// The basemap menu as a pane: one full-width choice button per action, under
// the menu's section headers and submenu titles. It mirrors the menu's
// actions (choosing here or in the menu is the same thing) and rebuilds,
// once per burst, when actions come and go. The menu must outlive the pane.
class BasemapPane : public QWidget {
public:
    explicit BasemapPane(QWidget *menu, QWidget *parent = nullptr);
    ~BasemapPane() override;

    // How many rebuilds ran (for tests).
    int rebuildCount() const { return m_rebuilds; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void populate(QWidget *menu);
    QPushButton *makeChoiceButton(QAction *action);

    QWidget *m_menu;
    QVBoxLayout *m_layout;
    bool m_rebuildPending = false;
    int m_rebuilds = 0;
};

} // namespace vesk::app::kit
