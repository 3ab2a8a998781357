/*
 * Builds a strip of tabs over pages of captioned button groups, each page scrolling sideways when
 * it is too wide. A tab's button id, its page's index in the stack and its layout's index in
 * m_pageLayouts are the same number, and clicks, showTab and addGroupToTab rely on that. Each page
 * layout ends in a stretch that has to stay last, so groups are inserted before it. The scroll
 * buttons float over the pages, and updateChevrons must run after a change that affects what fits.
 * The tab row is a separate widget, so paintEvent works out where the checked tab lies to leave a
 * gap in the top border.
 */
#include "app/kit/Ribbon.h"

#include "ui/kit/BoxLayouts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/InterfaceFont.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionEvent>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleOption>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace vesk::app::kit {
namespace {

// A ribbon-sized tool button that keeps its label wrapped when its action changes. It takes no
// focus, so a click leaves the keyboard focus where it was.
class RibbonButton : public QToolButton {
public:
    RibbonButton()
    {
        setProperty("role", QStringLiteral("ribbon"));
        setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        setIconSize(QSize(26, 26));
        setFont(uiFont(11, 400));
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setMinimumWidth(50);
        setMaximumWidth(86);
        setFixedHeight(62);
    }

protected:
    void actionEvent(QActionEvent *event) override
    {
        // The base class goes first: on a change it copies the action's unwrapped text into the
        // button, which the wrapped label then replaces. When the default action is removed, the
        // base class clears it, hence the null test.
        QToolButton::actionEvent(event);
        if (defaultAction() && event->action() == defaultAction())
            setText(wrapRibbonLabel(defaultAction()->iconText()));
    }
};

QFrame *makeRule()
{
    auto *rule = new QFrame;
    rule->setObjectName(QStringLiteral("RibbonRule"));
    rule->setFixedWidth(1);
    return rule;
}

// Undoes the doubling of "&" done in addTab, so that a tab is found under the name it was added
// with.
QString tabName(const QAbstractButton *button)
{
    QString text = button->text();
    text.replace(QLatin1String("&&"), QLatin1String("&"));
    return text;
}

} // namespace

QString wrapRibbonLabel(const QString &text)
{
    QString label = text;
    label.remove(QChar(0x2026));
    label = label.trimmed();
    if (label.size() <= 9 || !label.contains(QLatin1Char(' ')))
        return label;
    // A space is certain to exist here, so best ends up valid. "Save Page As" has 12 characters,
    // middle 6 and spaces at 4 and 9; 4 is nearer, giving "Save\nPage As". On a tie the earlier
    // space wins, as the comparison is strict.
    const qsizetype middle = label.size() / 2;
    qsizetype best = -1;
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label[i] != QLatin1Char(' '))
            continue;
        if (best < 0 || std::abs(i - middle) < std::abs(best - middle))
            best = i;
    }
    label[best] = QLatin1Char('\n');
    return label;
}

RibbonGroup::RibbonGroup(const QString &caption, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RibbonGroup"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto *layout = vesk::ui::kit::makeColumn(this, {4, 4, 4, 3}, 1);
    m_buttons = vesk::ui::kit::makeRow(nullptr, {0, 0, 0, 0}, 2);
    layout->addLayout(m_buttons);
    layout->addStretch(1);
    auto *label = new QLabel(caption.toUpper());
    label->setProperty("role", QStringLiteral("groupCaption"));
    label->setAlignment(Qt::AlignHCenter);
    QFont font = uiFont(10, 600);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    label->setFont(font);
    layout->addWidget(label);
}

RibbonGroup::~RibbonGroup() = default;

QToolButton *RibbonGroup::addButton(QAction *action)
{
    auto *button = new RibbonButton;
    // setDefaultAction puts the action's own text on the button, so the wrapped label has to be
    // set after it.
    button->setDefaultAction(action);
    if (action)
        button->setText(wrapRibbonLabel(action->iconText()));
    m_buttons->addWidget(button, 0, Qt::AlignTop);
    return button;
}

QToolButton *RibbonGroup::addMenuButton(const QString &text, const QString &iconName, const QString &toolTip, QMenu *menu)
{
    auto *button = new RibbonButton;
    // The arrow is added after wrapping, so it does not count towards the label's length and
    // stands at the end of its last line.
    button->setText(wrapRibbonLabel(text) + QStringLiteral(" \u25BE"));
    button->setIcon(
        vesk::ui::kit::tintedIcon(iconName, QColor(0xff, 0xff, 0xff), QColor(0xff, 0xff, 0xff), QColor(0xd9, 0x78, 0x24)));
    button->setToolTip(toolTip);
    button->setPopupMode(QToolButton::InstantPopup);
    // QToolButton does not take ownership of the menu; the caller must keep it alive as long as
    // the button uses it.
    button->setMenu(menu);
    m_buttons->addWidget(button, 0, Qt::AlignTop);
    return button;
}

void RibbonGroup::addWidget(QWidget *widget) { m_buttons->addWidget(widget, 0, Qt::AlignTop); }

Ribbon::Ribbon(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Ribbon"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = vesk::ui::kit::makeColumn(this, {1, 1, 1, 1}, 0);
    m_pages = new QStackedWidget;
    m_pages->setObjectName(QStringLiteral("RibbonPages"));
    m_pages->setFixedHeight(86);
    layout->addWidget(m_pages);

    // These buttons are children of the ribbon but in no layout, so they can lie over the page;
    // updateChevrons shows, places and raises them. Auto-repeat keeps the page scrolling while one
    // is held down.
    auto makeChevron = [this](const char *icon) {
        auto *chevron = new QToolButton(this);
        chevron->setProperty("role", QStringLiteral("ribbonScroll"));
        chevron->setIcon(vesk::ui::kit::themedIcon(QString::fromLatin1(icon)));
        chevron->setIconSize(QSize(16, 16));
        chevron->setFixedSize(20, 78);
        chevron->setAutoRepeat(true);
        chevron->setFocusPolicy(Qt::NoFocus);
        chevron->hide();
        return chevron;
    };
    m_left = makeChevron("chevron_left");
    m_left->setObjectName(QStringLiteral("RibbonScrollLeft"));
    m_right = makeChevron("chevron_right");
    m_right->setObjectName(QStringLiteral("RibbonScrollRight"));
    connect(m_left, &QToolButton::clicked, this, [this] { scrollBy(-120); });
    connect(m_right, &QToolButton::clicked, this, [this] { scrollBy(120); });

    // Made without a parent, since the host decides where the row goes.
    m_tabRow = new QWidget;
    m_tabRow->setObjectName(QStringLiteral("RibbonTabs"));
    m_tabLayout = vesk::ui::kit::makeRow(m_tabRow, {0, 0, 0, 0}, 2);
    m_tabGroup = new QButtonGroup(this);
    m_tabGroup->setExclusive(true);
    // Runs for user clicks but not for setChecked, so showTab has to do its own page switch and
    // signal.
    connect(m_tabGroup, &QButtonGroup::idClicked, this, [this](int id) {
        m_pages->setCurrentIndex(id);
        // Must be read before setCollapsed changes m_collapsed. It records that this click opened
        // the ribbon, for the double-click case in eventFilter.
        m_clickExpanded = m_collapsed;
        if (m_collapsed)
            setCollapsed(false);
        updateChevrons();
        emit tabChanged(id);
    });
    // The gap in the top border follows the checked tab, so a change of tab needs a repaint.
    connect(m_tabGroup, &QButtonGroup::buttonToggled, this, [this] { update(); });
}

Ribbon::~Ribbon()
{
    // The tab row lives wherever the host put it; one never placed goes here.
    if (m_tabRow && !m_tabRow->parent())
        delete m_tabRow;
}

void Ribbon::addTab(const QString &name)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("RibbonPage"));
    auto *pageLayout = vesk::ui::kit::makeRow(page, {6, 2, 6, 0}, 4);
    // The trailing stretch keeps the groups to the left and counts as one item: a page with no
    // groups has a count of 1.
    pageLayout->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("RibbonScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(page);
    // Lets eventFilter turn wheel movement over the page into sideways scrolling.
    scroll->viewport()->installEventFilter(this);
    // The range changes when the page's content or the viewport changes width, which decides
    // whether scroll buttons are needed.
    connect(scroll->horizontalScrollBar(), &QScrollBar::rangeChanged, this, &Ribbon::updateChevrons);
    const int index = m_pages->addWidget(scroll);
    m_pageLayouts.append(pageLayout);

    auto *tab = new QToolButton;
    tab->setProperty("role", QStringLiteral("ribbonTab"));
    tab->setCheckable(true);
    QString text = name;
    text.replace(QLatin1String("&"), QLatin1String("&&"));
    tab->setText(text);
    tab->setFont(uiFont(12, 600));
    tab->setCursor(Qt::PointingHandCursor);
    tab->setFocusPolicy(Qt::NoFocus);
    tab->installEventFilter(this);
    m_tabGroup->addButton(tab, index);
    m_tabLayout->addWidget(tab);
    // The first tab is selected without emitting tabChanged.
    if (index == 0) {
        tab->setChecked(true);
        m_pages->setCurrentIndex(0);
    }
}

QHBoxLayout *Ribbon::lastPage()
{
    // A ribbon given groups before any tab gets a single page, and its tab row is hidden as there
    // is nothing to choose.
    if (m_pageLayouts.isEmpty()) {
        addTab(QStringLiteral("Home"));
        m_tabRow->hide();
    }
    return m_pageLayouts.last();
}

RibbonGroup *Ribbon::addGroup(const QString &caption)
{
    QHBoxLayout *page = lastPage();
    // A count above 1 means there is already something before the stretch, so a rule goes in
    // first. Adding a second group takes the page from group, stretch to group, rule, group,
    // stretch.
    if (page->count() > 1)
        page->insertWidget(page->count() - 1, makeRule());
    auto *group = new RibbonGroup(caption);
    page->insertWidget(page->count() - 1, group);
    return group;
}

RibbonGroup *Ribbon::addGroupToTab(const QString &name, const QString &caption)
{
    QAbstractButton *found = nullptr;
    for (QAbstractButton *button : m_tabGroup->buttons())
        if (tabName(button).compare(name, Qt::CaseInsensitive) == 0) {
            found = button;
            break;
        }
    if (!found)
        return nullptr;
    const int id = m_tabGroup->id(found);
    if (id < 0 || id >= m_pageLayouts.size())
        return nullptr;
    QHBoxLayout *page = m_pageLayouts[id];
    // The holder ties the rule to its group so that removeWidget can take both out together. It
    // must have no object name, since that is how removeWidget recognises it.
    auto *holder = new QWidget;
    holder->setProperty("role", QStringLiteral("ribbonHolder"));
    auto *holderLayout = vesk::ui::kit::makeRow(holder, {0, 0, 0, 0}, 4);
    if (page->count() > 1)
        holderLayout->addWidget(makeRule());
    auto *group = new RibbonGroup(caption);
    holderLayout->addWidget(group);
    page->insertWidget(page->count() - 1, holder);
    updateChevrons();
    return group;
}

QToolButton *Ribbon::findTab(const QString &name, bool prefix) const
{
    for (QAbstractButton *button : m_tabGroup->buttons()) {
        const QString text = tabName(button);
        // The first match in the order of adding wins. With prefix set, an empty name matches the
        // first tab.
        if (prefix ? text.startsWith(name, Qt::CaseInsensitive) : text.compare(name, Qt::CaseInsensitive) == 0)
            return qobject_cast<QToolButton *>(button);
    }
    return nullptr;
}

bool Ribbon::showTab(const QString &name)
{
    // The exact pass comes first, so a tab called "View" is preferred to an earlier "Viewer" when
    // "View" is asked for.
    QToolButton *tab = findTab(name, false);
    if (!tab)
        tab = findTab(name, true);
    if (!tab)
        return false;
    // Unlike a click, this leaves a collapsed ribbon collapsed; the new page appears once it is
    // expanded.
    tab->setChecked(true);
    const int id = m_tabGroup->id(tab);
    m_pages->setCurrentIndex(id);
    updateChevrons();
    emit tabChanged(id);
    return true;
}

void Ribbon::setCollapsed(bool collapsed)
{
    if (collapsed == m_collapsed)
        return;
    m_collapsed = collapsed;
    m_pages->setVisible(!collapsed);
    updateChevrons();
    emit collapsedChanged(collapsed);
}

void Ribbon::removeWidget(QWidget *widget)
{
    if (!widget)
        return;
    QWidget *target = widget;
    QWidget *parent = widget->parentWidget();
    // An unnamed parent with at most two layout items is taken for a holder from addGroupToTab and
    // removed whole. A group from addGroup sits in the named "RibbonPage", so just the group goes.
    if (parent && parent->objectName().isEmpty() && parent->layout() && parent->layout()->count() <= 2)
        target = parent;
    // deleteLater waits for the event loop, so hiding makes the widget vanish at once, and a
    // removal started from the widget's own signal can finish first.
    target->hide();
    target->deleteLater();
    updateChevrons();
}

int Ribbon::currentIndex() const { return m_pages->currentIndex(); }

void Ribbon::updateChevrons()
{
    auto *scroll = qobject_cast<QScrollArea *>(m_pages->currentWidget());
    QScrollBar *bar = scroll ? scroll->horizontalScrollBar() : nullptr;
    // A maximum of 0 means the whole page fits.
    if (m_collapsed || !bar || bar->maximum() < 1) {
        m_left->hide();
        m_right->hide();
        return;
    }
    // Each button shows just while there is more to see on its side: at value 0 the left one is
    // hidden, at the maximum the right one.
    m_left->setVisible(bar->value() > 0);
    m_right->setVisible(bar->value() < bar->maximum());
    m_left->move(2, 4);
    m_right->move(width() - m_right->width() - 2, 4);
    m_left->raise();
    m_right->raise();
}

void Ribbon::scrollBy(int delta)
{
    auto *scroll = qobject_cast<QScrollArea *>(m_pages->currentWidget());
    if (!scroll)
        return;
    QScrollBar *bar = scroll->horizontalScrollBar();
    // The scroll bar clamps the value to its range, so a step past either end stops at the end.
    bar->setValue(bar->value() + delta);
    updateChevrons();
}

bool Ribbon::eventFilter(QObject *watched, QEvent *event)
{
    const bool isTab = watched->property("role").toString() == QLatin1String("ribbonTab");
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        if (isTab) {
            // The first click of a double-click has already reached idClicked. If it expanded a
            // collapsed ribbon, collapsing now would undo it, so the flag is just cleared; if the
            // ribbon was open before, the double-click collapses it.
            if (!m_clickExpanded)
                setCollapsed(true);
            m_clickExpanded = false;
            return true;
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
        // A tab that moves or changes width shifts the gap in the border.
        if (isTab)
            update();
        break;
    case QEvent::Wheel: {
        const QPoint angle = static_cast<QWheelEvent *>(event)->angleDelta();
        // A vertical wheel scrolls sideways too; the horizontal angle is used when there is no
        // vertical one. A usual notch of 120 upwards gives scrollBy(-60), which moves towards the
        // left end.
        const int delta = angle.y() != 0 ? angle.y() : angle.x();
        scrollBy(-(delta / 2));
        return true;
    }
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void Ribbon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A QWidget subclass with its own paintEvent has to draw its style sheet background itself.
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    painter.setPen(QPen(QColor(0, 0, 0), 1));
    const int w = width() - 1;
    const int h = height() - 1;
    int start = 0;
    QAbstractButton *checked = m_tabGroup->checkedButton();
    if (checked && checked->isVisible()) {
        // The tab row normally sits in the same window (in the command bar);
        // one left on its own is placed through global coordinates.
        const int x = checked->window() == window() ? mapFrom(window(), checked->mapTo(window(), QPoint(0, 0))).x()
                                                    : mapFromGlobal(checked->mapToGlobal(QPoint(0, 0))).x();
        painter.drawLine(0, 0, x, 0);
        // The top border is drawn in two parts around the checked tab, so the tab looks joined to
        // its page. A tab at x 100 and 60 wide gives lines from 0 to 100 and from 159 to the right
        // edge. With no visible checked tab, start stays 0 and the line is unbroken.
        start = x + checked->width() - 1;
    }
    painter.drawLine(start, 0, w, 0);
    if (!m_collapsed) {
        painter.drawLine(0, 0, 0, h);
        painter.drawLine(w, 0, w, h);
        painter.drawLine(0, h, w, h);
    }
}

void Ribbon::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Deferred to the next turn of the event loop, when the page and its scroll range have
    // adjusted to the new width. With this as context, the call is dropped if the ribbon is
    // destroyed first.
    QTimer::singleShot(0, this, &Ribbon::updateChevrons);
}

} // namespace vesk::app::kit
