/*
 * Builds the bar's single row of buttons and keeps it fitting whatever width the window gives it.
 * The constructor makes the fixed widgets; the tab host and pane actions are slotted in later,
 * positioned relative to the overflow and collapse buttons. Added content, tab toggles and changed
 * size hints go through scheduleFit, which merges them into one fitRow pass, while a resize runs
 * fitRow directly. fitRow asks measure for the width needed after each saving it makes. The width
 * and hint recorded there let eventFilter ignore layout requests that change nothing. Clicks
 * mostly leave as signals, so the owner must report the resulting state back through the setters.
 */
#include "app/kit/CommandBar.h"
#include "app/kit/StyleSheet.h"

#include "ui/kit/BoxLayouts.h"
#include "ui/kit/Kit.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/InterfaceFont.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk::app::kit {
namespace {

// Colours for icons tinted in code. The first two come from the style sheet's palette, so a
// palette change carries over to the icons.
const QColor kWhite(colours::kText);
const QColor kInk(colours::kInk);
const QColor kGreen(0x7f, 0xa5, 0x8a);

QIcon whiteIcon(const char *name) { return vesk::ui::kit::tintedIcon(QString::fromLatin1(name), kWhite, kWhite, kWhite); }

// The layout takes ownership of the button. It takes no focus, so clicking it leaves the keyboard
// where it was. Three buttons of 46 px plus the group's left margin of 6 make the group 144 px
// wide.
QToolButton *makeWindowButton(QHBoxLayout *layout, const char *objectName, const char *iconName, const QString &tip)
{
    auto *button = new QToolButton;
    button->setObjectName(QString::fromLatin1(objectName));
    button->setProperty("role", QStringLiteral("window"));
    button->setIcon(whiteIcon(iconName));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(46, 36);
    button->setToolTip(tip);
    button->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(button);
    return button;
}

} // namespace

// The order of the addWidget calls is the order on screen, and later insertions rely on m_overflow
// and m_collapse already being in the row. The connected button and the clock are created without
// a parent and are not added here: whoever places them also gives them their owner. setConnected,
// setUnread and updateClock run at the end of each part's setup so that no widget starts out
// blank.
CommandBar::CommandBar(QMenu *mainMenu, QMenu *settingsMenu, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CommandBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(36);
    m_outer = vesk::ui::kit::makeColumn(this, {0, 0, 0, 0}, 0);

    m_commandRow = new QWidget;
    m_commandRow->setObjectName(QStringLiteral("CommandRow"));
    m_commandRow->setFixedHeight(36);
    // An explicit minimum replaces the one Qt would derive from the row's contents. Without it the
    // buttons would set a lower bound on the window width, and fitRow would not get the chance to
    // shrink them.
    m_commandRow->setMinimumWidth(1);
    // The row receives a LayoutRequest when a child's size hint changes, for example when the bell
    // gets a number. eventFilter turns that into a new fit.
    m_commandRow->installEventFilter(this);
    m_row = vesk::ui::kit::makeRow(m_commandRow, {4, 0, 6, 0}, 0);

    auto *menuButton = new QToolButton;
    menuButton->setObjectName(QStringLiteral("MainMenu"));
    menuButton->setIcon(whiteIcon("menu"));
    menuButton->setIconSize(QSize(18, 18));
    menuButton->setText(QString(QChar(0x25BE)));
    menuButton->setFont(uiFont(11, 400));
    menuButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    menuButton->setMenu(mainMenu);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setToolTip(tr("Menu: projects, data, export, settings"));
    menuButton->setFixedHeight(36);
    menuButton->setFocusPolicy(Qt::NoFocus);
    m_row->addWidget(menuButton);

    m_overflow = new QToolButton;
    m_overflow->setObjectName(QStringLiteral("TabOverflow"));
    m_overflow->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("more_horiz")));
    m_overflow->setIconSize(QSize(16, 16));
    m_overflow->setFixedSize(36, 36);
    m_overflow->setFocusPolicy(Qt::NoFocus);
    m_overflow->setCursor(Qt::PointingHandCursor);
    m_overflow->setToolTip(tr("More tabs"));
    // Stays hidden until fitRow has to drop tabs.
    m_overflow->hide();
    connect(m_overflow, &QToolButton::clicked, this, &CommandBar::showOverflowMenu);
    m_row->addWidget(m_overflow);
    // The stretch splits the row: tabs are inserted before the overflow button and stay left, pane
    // actions are inserted before the collapse button and end up on the right.
    m_row->addStretch(1);

    m_collapse = new QToolButton;
    m_collapse->setObjectName(QStringLiteral("RibbonCollapse"));
    m_collapse->setIconSize(QSize(18, 18));
    m_collapse->setFixedSize(36, 36);
    m_collapse->setFocusPolicy(Qt::NoFocus);
    m_collapse->setCursor(Qt::PointingHandCursor);
    // Shown once setCollapseAction supplies something to toggle.
    m_collapse->hide();
    m_row->addWidget(m_collapse);

    auto *rule = new QWidget;
    rule->setObjectName(QStringLiteral("CommandRule"));
    rule->setAttribute(Qt::WA_StyledBackground, true);
    rule->setFixedSize(1, 18);
    m_row->addSpacing(6);
    m_row->addWidget(rule, 0, Qt::AlignVCenter);
    m_row->addSpacing(6);

    m_connectedButton = new QToolButton;
    m_connectedButton->setObjectName(QStringLiteral("ConnectedState"));
    m_connectedButton->setFont(uiFont(11, 400));
    m_connectedButton->setAutoRaise(true);
    m_connectedButton->setCursor(Qt::PointingHandCursor);
    m_connectedButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_connectedButton->setIcon(vesk::ui::kit::tintedIcon(QStringLiteral("groups"), kGreen, kWhite, kGreen));
    m_connectedButton->setIconSize(QSize(16, 16));
    m_connectedButton->setToolTip(
        tr("People connected to you: Team Sync, nearby TAK, TAK server and radio. Click for Team Sync."));
    connect(m_connectedButton, &QToolButton::clicked, this, &CommandBar::connectedClicked);
    setConnected(0);

    m_clockLabel = new QLabel;
    m_clockLabel->setObjectName(QStringLiteral("Clock"));
    m_clockLabel->setFont(vesk::ui::kit::monoFont(11, 400));
    m_clockLabel->setToolTip(tr("Local time"));

    m_accountButton = new QToolButton;
    m_accountButton->setObjectName(QStringLiteral("CommandAccount"));
    m_accountButton->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("account_circle")));
    m_accountButton->setIconSize(QSize(16, 16));
    m_accountButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_accountButton->setFont(uiFont(12, 400));
    m_accountButton->setText(tr("Sign In"));
    m_accountButton->setCursor(Qt::PointingHandCursor);
    m_accountButton->setFixedHeight(36);
    m_row->addWidget(m_accountButton);

    auto *settings = new QToolButton;
    settings->setObjectName(QStringLiteral("CommandSettings"));
    settings->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("settings")));
    settings->setIconSize(QSize(16, 16));
    settings->setMenu(settingsMenu);
    settings->setPopupMode(QToolButton::InstantPopup);
    settings->setToolTip(tr("Settings"));
    settings->setFixedSize(40, 36);
    m_row->addWidget(settings);

    m_bell = new QToolButton;
    m_bell->setObjectName(QStringLiteral("NotificationBell"));
    m_bell->setIconSize(QSize(16, 16));
    m_bell->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_bell->setFont(uiFont(12, 600));
    m_bell->setCursor(Qt::PointingHandCursor);
    m_bell->setToolTip(tr("Notifications"));
    m_bell->setFixedHeight(36);
    m_bell->setMinimumWidth(40);
    connect(m_bell, &QToolButton::clicked, this, &CommandBar::bellClicked);
    m_row->addWidget(m_bell);
    setUnread(0);

    m_windowButtons = new QWidget;
    m_windowButtons->setObjectName(QStringLiteral("WindowButtons"));
    auto *windowLayout = vesk::ui::kit::makeRow(m_windowButtons, {6, 0, 0, 0}, 0);
    QToolButton *minimize = makeWindowButton(windowLayout, "WindowMinimize", "minimize", tr("Minimize"));
    m_maximize = makeWindowButton(windowLayout, "WindowMaximize", "crop_square", tr("Maximize"));
    QToolButton *close = makeWindowButton(windowLayout, "WindowClose", "close", tr("Close"));
    connect(minimize, &QToolButton::clicked, this, &CommandBar::minimizeRequested);
    connect(m_maximize, &QToolButton::clicked, this, &CommandBar::maximizeRequested);
    connect(close, &QToolButton::clicked, this, &CommandBar::closeRequested);
    m_row->addWidget(m_windowButtons);
    m_windowButtons->hide();

    m_outer->addWidget(m_commandRow);

    // The ticks are not aligned to full seconds, so the label can trail the real time by up to
    // about a second. The direct call below fills it before the first tick.
    auto *timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, &CommandBar::updateClock);
    timer->start();
    updateClock();
}

CommandBar::~CommandBar() = default;

// Takes over the widget that holds the ribbon's tab buttons; null is ignored. The buttons are
// collected at the time of the call, so they must exist by then: one added to the host later would
// be neither restyled nor hidden when space runs out. The row becomes the host's owner.
void CommandBar::setTabHost(QWidget *host)
{
    if (!host)
        return;
    for (QToolButton *button : host->findChildren<QToolButton *>()) {
        button->setFixedHeight(36);
        button->setFont(uiFont(12, 400));
        m_tabButtons.append(button);
        // fitRow keeps the checked tab visible, so a change of tab can change which ones have to
        // go.
        connect(button, &QToolButton::toggled, this, &CommandBar::scheduleFit);
    }
    if (QLayout *layout = host->layout()) {
        layout->setSpacing(0);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    host->setFixedHeight(36);
    m_tabHost = host;
    m_row->insertWidget(m_row->indexOf(m_overflow), host);
    scheduleFit();
}

// The button mirrors the action's text, icon and enabled state. Inserting before the collapse
// button puts successive actions left to right in call order. The returned button belongs to the
// row.
QToolButton *CommandBar::addTabAction(QAction *action)
{
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("TabAction"));
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIconSize(QSize(16, 16));
    button->setFont(uiFont(12, 400));
    button->setFixedHeight(36);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    m_row->insertWidget(m_row->indexOf(m_collapse), button);
    m_actionButtons.append(button);
    scheduleFit();
    return button;
}

// The action holds the state: a click toggles the action, and the action's toggled signal updates
// the arrow, so a shortcut or menu entry using the same action keeps the button right too. The
// action must be checkable for toggled to be emitted.
void CommandBar::setCollapseAction(QAction *action)
{
    if (!action)
        return;
    // toggled reports changes only, so the starting state has to be shown by hand.
    showCollapsed(action->isChecked());
    connect(m_collapse, &QToolButton::clicked, action, &QAction::toggle);
    connect(action, &QAction::toggled, this, &CommandBar::showCollapsed);
    m_collapse->show();
}

void CommandBar::showCollapsed(bool collapsed)
{
    m_collapse->setIcon(whiteIcon(collapsed ? "keyboard_arrow_down" : "keyboard_arrow_up"));
    m_collapse->setToolTip(collapsed ? tr("Show the ribbon  \u00b7  Ctrl+F1")
                                     : tr("Collapse the ribbon to its tab names, for more map  \u00b7  Ctrl+F1"));
}

// Zero or a negative count clears the badge, 1 to 99 show as they are, and 100 or more show as
// "99+", while the tooltip keeps the exact number. The new text alters the button's size hint,
// which leads to a fit through eventFilter, so none is scheduled here.
void CommandBar::setUnread(int count)
{
    const bool unread = count > 0;
    m_bell->setProperty("unread", unread);
    m_bell->setText(!unread ? QString() : count >= 100 ? QStringLiteral("99+") : QString::number(count));
    m_bell->setToolButtonStyle(unread ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    m_bell->setIcon(unread ? vesk::ui::kit::tintedIcon(QStringLiteral("notifications_active"), kInk, kInk, kInk)
                           : vesk::ui::kit::themedIcon(QStringLiteral("notifications")));
    m_bell->setToolTip(unread
                           ? tr("%1 new notification%2").arg(QString::number(count), count == 1 ? QString() : QStringLiteral("s"))
                           : tr("Notifications"));
    // Style sheet rules that select on a dynamic property are not re-evaluated when the property
    // changes. Unpolishing and polishing makes the new "unread" value take effect.
    m_bell->style()->unpolish(m_bell);
    m_bell->style()->polish(m_bell);
}

void CommandBar::setConnected(int count)
{
    const QColor colour = count > 0 ? kGreen : QColor(colours::kMuted);
    m_connectedButton->setIcon(vesk::ui::kit::tintedIcon(QStringLiteral("groups"), colour, kWhite, colour));
    m_connectedButton->setText(tr("%1 connected").arg(count));
}

// Updates the button alone, not the window. The owner calls it when the window state changes,
// including changes that did not start from this button.
void CommandBar::setMaximized(bool maximized)
{
    m_maximize->setIcon(whiteIcon(maximized ? "filter_none" : "crop_square"));
    m_maximize->setToolTip(maximized ? tr("Restore Down") : tr("Maximize"));
}

// Adds space above the row while the row itself keeps its 36 px: an inset of 8 makes the bar 44 px
// high with the buttons starting at y = 8.
void CommandBar::setTopInset(int pixels)
{
    if (pixels == m_topInset)
        return;
    m_topInset = pixels;
    setFixedHeight(36 + pixels);
    m_outer->setContentsMargins(0, pixels, 0, 0);
}

void CommandBar::setWindowButtonsVisible(bool visible)
{
    m_windowButtons->setVisible(visible);
    // With the window buttons shown the right margin drops to 0, so the close button reaches the
    // bar's edge; otherwise 6 px keep the bell off it.
    m_row->setContentsMargins(4, 0, visible ? 0 : 6, 0);
}

// The point is in the bar's own coordinates. childAt gives the deepest child there, so the walk
// goes up through its parents to catch a plain widget nested inside a control. Labels, the thin
// rule and bare surface count as caption.
bool CommandBar::isCaptionPoint(const QPoint &point) const
{
    for (QWidget *w = childAt(point); w && w != this; w = w->parentWidget()) {
        if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) ||
            qobject_cast<QTabBar *>(w))
            return false;
    }
    return true;
}

QString CommandBar::clockText(const QDateTime &time)
{
    return time.toString(QStringLiteral("ddd dd MMM yy  HH:mm:ss")).toUpper();
}

void CommandBar::updateClock() { m_clockLabel->setText(clockText(QDateTime::currentDateTime())); }

// Layouts cache their size hints, and a change inside the tab host normally reaches the outer row
// through posted events. fitRow needs the answer within the same call, so the caches are dropped
// from the inside out before asking.
int CommandBar::measure()
{
    if (m_tabHost) {
        if (QLayout *layout = m_tabHost->layout())
            layout->invalidate();
        m_tabHost->updateGeometry();
    }
    m_row->invalidate();
    m_lastNeeded = m_row->sizeHint().width();
    return m_lastNeeded;
}

// Starts from the fully expanded row on every pass, so a wider window gets its labels and tabs
// back. It then saves space in order of least loss: pane action labels, the account label, and
// last whole tabs. It stops at the first step that fits.
void CommandBar::fitRow()
{
    // Cleared before the early return below; left set, it would make scheduleFit ignore all later
    // requests.
    m_fitPending = false;
    const int w = width();
    if (w <= 0)
        return;
    m_lastWidth = w;
    for (QToolButton *button : m_actionButtons)
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_accountButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    for (QToolButton *button : m_tabButtons)
        button->setVisible(true);
    m_overflow->setVisible(false);
    if (w >= measure())
        return;
    for (QToolButton *button : m_actionButtons)
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    if (w >= measure())
        return;
    m_accountButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    if (w >= measure())
        return;
    if (m_tabButtons.isEmpty())
        return;
    // The overflow button needs 36 px itself, so it is shown before measuring. With 900 px
    // available, 960 needed and tabs of 70 px, the need rises to 996, then falls to 926 and 856 as
    // the last two tabs go, and the loop returns.
    m_overflow->setVisible(true);
    for (qsizetype i = m_tabButtons.size() - 1; i >= 0; --i) {
        if (w >= measure())
            return;
        // The checked tab is skipped, so the user still sees which one is active; the next tab to
        // its left goes instead.
        if (!m_tabButtons[i]->isChecked())
            m_tabButtons[i]->setVisible(false);
    }
}

// Several requests in one turn of the event loop cost one pass. The zero timer also lets the
// caller finish its changes first, and it is dropped if the bar is destroyed before it fires.
void CommandBar::scheduleFit()
{
    if (m_fitPending)
        return;
    m_fitPending = true;
    QTimer::singleShot(0, this, &CommandBar::fitRow);
}

// Fitting changes visibility and button styles, which raises layout requests of its own. A request
// that leaves both the width and the hint as last recorded starts no new pass, which keeps the bar
// from refitting without end. The event is passed on, so the row still does its normal layout.
bool CommandBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_commandRow && event->type() == QEvent::LayoutRequest) {
        m_row->invalidate();
        if (width() != m_lastWidth || m_row->sizeHint().width() != m_lastNeeded)
            scheduleFit();
    }
    return QWidget::eventFilter(watched, event);
}

void CommandBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Run at once rather than scheduled, so the bar is not painted at the new width with the old
    // choice of buttons.
    fitRow();
}

void CommandBar::showOverflowMenu()
{
    QMenu menu(this);
    for (QToolButton *button : m_tabButtons) {
        // isHidden tests the button's own flag, which fitRow sets. isVisible would also be false
        // when a parent is hidden.
        if (!button->isHidden())
            continue;
        QAction *entry = menu.addAction(button->text());
        // Clicking the real button runs the tab's own handling. If that checks it, toggled
        // schedules a fit, and the chosen tab moves from the menu into the row.
        connect(entry, &QAction::triggered, button, &QToolButton::click);
    }
    vesk::ui::kit::runMenu(menu, m_overflow->mapToGlobal(QPoint(0, m_overflow->height())));
}

} // namespace vesk::app::kit
