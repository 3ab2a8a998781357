#pragma once

#include <QList>
#include <QWidget>

class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace vesk::app::kit {

// The 36 px strip across the top of the main window: main menu, the ribbon's
// tab buttons (with an overflow menu when they do not fit), pane actions, the
// ribbon-collapse button, account, settings, the notification bell and the
// window buttons. The clock and the connected-people button are made here
// and placed by the owner. GUI thread only.
class CommandBar : public QWidget {
    Q_OBJECT
public:
    CommandBar(QMenu *mainMenu, QMenu *settingsMenu, QWidget *parent = nullptr);
    ~CommandBar() override;

    void setTabHost(QWidget *host);
    QToolButton *addTabAction(QAction *action);
    void setCollapseAction(QAction *action);
    void setUnread(int count);
    void setConnected(int count);
    void setMaximized(bool maximized);
    void setTopInset(int pixels);
    void setWindowButtonsVisible(bool visible);
    // True on empty bar surface, where dragging moves the window.
    bool isCaptionPoint(const QPoint &point) const;

    QToolButton *accountButton() const { return m_accountButton; }
    QToolButton *connectedButton() const { return m_connectedButton; }
    QLabel *clockLabel() const { return m_clockLabel; }

    // The clock's text for a local date and time.
    static QString clockText(const QDateTime &time);

signals:
    void bellClicked();
    void connectedClicked();
    void minimizeRequested();
    void maximizeRequested();
    void closeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitRow();
    void scheduleFit();
    void showOverflowMenu();
    void updateClock();
    void showCollapsed(bool collapsed);
    int measure();

    QLabel *m_clockLabel;
    QToolButton *m_accountButton;
    QToolButton *m_connectedButton;
    QToolButton *m_bell;
    QToolButton *m_collapse;
    QWidget *m_windowButtons;
    QToolButton *m_maximize;
    QVBoxLayout *m_outer;
    QHBoxLayout *m_row;
    QWidget *m_commandRow;
    QWidget *m_tabHost = nullptr;
    QToolButton *m_overflow;
    QList<QToolButton *> m_tabButtons;
    QList<QToolButton *> m_actionButtons;
    bool m_fitPending = false;
    int m_lastWidth = 0;
    int m_lastNeeded = 0;
    int m_topInset = 0;
};

} // namespace vesk::app::kit
