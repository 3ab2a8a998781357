#include "app/kit/SidePanel.h"

#include "ui/kit/BoxLayouts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/InterfaceFont.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk::app::kit {
namespace {

// Staggered dots across the header between the title and the close button.
class Grip : public QWidget {
public:
    Grip()
    {
        setObjectName(QStringLiteral("PanelGrip"));
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (width() <= 2)
            return;
        QPainter painter(this);
        painter.setPen(QColor(0x59, 0x61, 0x6a));
        const int h = height() / 2;
        int x = 0;
        do {
            painter.drawPoint(x, h - 3);
            painter.drawPoint(x + 2, h - 1);
            painter.drawPoint(x, h + 1);
            painter.drawPoint(x + 2, h + 3);
            x += 4;
        } while (x + 2 < width());
    }
};

// A scrolling page. The page sits in the viewport from the start (so it is
// in the window's tree and moves no more), but the area takes it on, which
// sizes and lays out the whole page, only when the area is first shown or
// asked for its size: pages that are never shown cost no layout at start.
class PageScroll : public QScrollArea {
public:
    explicit PageScroll(QWidget *parent) : QScrollArea(parent)
    {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }

    void setPage(QWidget *page)
    {
        m_page = page;
        if (!page)
            return;
        if (page->parentWidget() != viewport())
            page->setParent(viewport());
        page->installEventFilter(this);
    }

    QSize sizeHint() const override
    {
        attach();
        return QScrollArea::sizeHint();
    }

    QSize minimumSizeHint() const override
    {
        attach();
        QSize hint = QScrollArea::minimumSizeHint();
        const QWidget *page = widget();
        if (page && !page->isHidden()) {
            const int pageWidth = std::max(page->minimumWidth(), page->minimumSizeHint().width());
            hint.setWidth(pageWidth + verticalScrollBar()->sizeHint().width() + 2 * frameWidth());
        }
        return hint;
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            attach();
        return QScrollArea::event(event);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_page && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    void attach() const
    {
        if (!m_page || widget() == m_page)
            return;
        // The area sizes the page to its viewport whenever it lays out, so the
        // page needs no size of its own first.
        auto *self = const_cast<PageScroll *>(this);
        m_page->setAttribute(Qt::WA_Resized);
        self->setWidget(m_page);
    }

    QPointer<QWidget> m_page;
};

} // namespace

SidePanel::SidePanel(const QString &closeIconName, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SidePanel"));
    setAttribute(Qt::WA_StyledBackground, true);
    setProperty("side", closeIconName == QLatin1String("close") ? QStringLiteral("right") : QStringLiteral("left"));

    auto *layout = vesk::ui::kit::makeColumn(this, {0, 0, 0, 0}, 0);

    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("PanelHeader"));
    header->setFixedHeight(30);
    auto *headerLayout = vesk::ui::kit::makeRow(header, {8, 0, 0, 0}, 6);
    m_icon = new QLabel;
    m_icon->setObjectName(QStringLiteral("PanelIcon"));
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("PanelTitle"));
    m_title->setFont(uiFont(13, 600));
    headerLayout->addWidget(m_icon);
    headerLayout->addWidget(m_title);
    headerLayout->addSpacing(2);
    headerLayout->addWidget(new Grip, 1);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("PanelClose"));
    close->setIcon(vesk::ui::kit::themedIcon(closeIconName));
    close->setIconSize(QSize(16, 16));
    close->setFixedSize(34, 28);
    close->setCursor(Qt::PointingHandCursor);
    close->setToolTip(tr("Close the pane"));
    close->setFocusPolicy(Qt::NoFocus);
    connect(close, &QToolButton::clicked, this, &SidePanel::closeRequested);
    headerLayout->addWidget(close);
    layout->addWidget(header, 0);

    m_stack = new QStackedWidget;
    layout->addWidget(m_stack, 1);
    // The stack shows the first widget it is given at once, which lays out
    // and styles all of it: an empty one comes first, so that the first page
    // of a hidden panel waits until the panel is shown.
    m_stack->addWidget(new QWidget);
}

SidePanel::~SidePanel() = default;

QWidget *SidePanel::makePlace()
{
    // Kept out of sight until addPage puts it in the stack.
    auto *scroll = new PageScroll(m_stack);
    scroll->hide();
    m_places.append(scroll);
    return scroll;
}

QWidget *SidePanel::nextPageParent()
{
    if (!m_nextScroll)
        m_nextScroll = makePlace();
    return static_cast<PageScroll *>(m_nextScroll)->viewport();
}

QWidget *SidePanel::newPageParent() { return static_cast<PageScroll *>(makePlace())->viewport(); }

int SidePanel::addPage(const QString &title, QWidget *page, const QString &iconName)
{
    // A page made in one of the places is left there; one made elsewhere is
    // moved into the window's tree once.
    PageScroll *scroll = nullptr;
    for (qsizetype i = 0; page && i < m_places.size(); ++i) {
        auto *place = static_cast<PageScroll *>(m_places.at(i));
        if (page->parentWidget() == place->viewport()) {
            scroll = place;
            m_places.removeAt(i);
            break;
        }
    }
    if (!scroll)
        scroll = new PageScroll(m_stack);
    else if (scroll == m_nextScroll)
        m_nextScroll = nullptr;
    scroll->setPage(page);
    m_titles.append(title);
    m_iconNames.append(iconName);
    const int index = m_stack->addWidget(scroll) - 1;
    if (index == 0) {
        if (isHidden()) {
            m_current = 0;
            showTitle(0);
        } else {
            showPage(0);
        }
    }
    return index;
}

void SidePanel::showPage(int index)
{
    if (index < 0 || index >= m_titles.size())
        return;
    m_current = index;
    showInStack(index);
    showTitle(index);
}

void SidePanel::showInStack(int index)
{
    m_stack->setCurrentIndex(index + 1);
    if (QWidget *current = m_stack->currentWidget())
        current->updateGeometry();
}

void SidePanel::showTitle(int index)
{
    m_title->setText(m_titles.value(index));
    const QString icon = m_iconNames.value(index);
    m_icon->setVisible(!icon.isEmpty());
    if (!icon.isEmpty()) {
        const QColor accent(0xd9, 0x78, 0x24);
        m_icon->setPixmap(
            vesk::ui::kit::tintedIcon(icon, accent, accent, accent).pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off));
    }
}

bool SidePanel::event(QEvent *event)
{
    // The first page of a panel that was hidden when it was added.
    if (event->type() == QEvent::Show && m_current >= 0 && m_stack->currentIndex() != m_current + 1)
        showInStack(m_current);
    return QWidget::event(event);
}

int SidePanel::currentIndex() const { return m_current; }

void SidePanel::setPageTitle(int index, const QString &title, const QString &iconName)
{
    if (index < 0 || index >= m_titles.size())
        return;
    m_titles[index] = title;
    m_iconNames[index] = iconName;
    if (index == m_current)
        showTitle(index);
}

QSize SidePanel::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    hint.setWidth(std::max(hint.width(), 240));
    return hint;
}

} // namespace vesk::app::kit
