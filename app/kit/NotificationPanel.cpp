/*
 * Shows the notification list in a popup and passes the user's clicks back to the
 * NotificationCenter. The panel holds no entries of its own: rebuild() throws away the rows and
 * makes new ones from the center's list. popUp() rebuilds before it measures and shows, and while
 * the panel is visible each changed() signal rebuilds again. Rows refer to entries by index, which
 * works because any change to the list replaces the visible rows. The center has to be alive
 * whenever the panel rebuilds.
 */
#include "app/kit/NotificationPanel.h"
#include "app/kit/LayoutItems.h"

#include "ui/kit/BoxLayouts.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "app/kit/NotificationCenter.h"
#include "app/kit/Notices.h"
#include "ui/kit/InterfaceFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk::app::kit {
namespace {

QToolButton *headButton(const char *icon, const QString &tip)
{
    auto *button = new QToolButton;
    button->setIcon(vesk::ui::kit::themedIcon(QString::fromLatin1(icon)));
    button->setToolTip(tip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

NotificationPanel::NotificationPanel(NotificationCenter *center, QWidget *parent) : QFrame(parent, Qt::Popup), m_center(center)
{
    setObjectName(QStringLiteral("NotificationPanel"));
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedWidth(kWidth);
    auto *layout = vesk::ui::kit::makeColumn(this, {0, 0, 0, 0}, 0);

    m_head = new QWidget;
    m_head->setObjectName(QStringLiteral("NotificationHead"));
    auto *head = vesk::ui::kit::makeRow(m_head, {12, 8, 6, 8}, 2);
    auto *heading = new QLabel(tr("Notifications"));
    heading->setObjectName(QStringLiteral("NotificationHeading"));
    heading->setFont(uiFont(13, 600));
    head->addWidget(heading, 1);
    QToolButton *readAll = headButton("done_all", tr("Mark all as read"));
    readAll->setObjectName(QStringLiteral("NoticeMarkAllRead"));
    QToolButton *clearAll = headButton("delete_sweep", tr("Clear all"));
    clearAll->setObjectName(QStringLiteral("NoticeClearAll"));
    head->addWidget(readAll);
    head->addWidget(clearAll);
    connect(readAll, &QToolButton::clicked, m_center, &NotificationCenter::markAllRead);
    connect(clearAll, &QToolButton::clicked, m_center, &NotificationCenter::clear);
    layout->addWidget(m_head);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("NotificationScroll"));
    // The body takes the width of the scroll area, so long texts wrap instead of running past the
    // edge; the horizontal bar can therefore stay off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("NotificationBody"));
    m_bodyLayout = vesk::ui::kit::makeColumn(m_body, {0, 0, 0, 0}, 0);
    scroll->setWidget(m_body);
    layout->addWidget(scroll, 1);

    // A hidden panel skips the work, since popUp() rebuilds anyway. Using this as the context ends
    // the connection together with the panel.
    connect(m_center, &NotificationCenter::changed, this, [this] {
        if (isVisible())
            rebuild();
    });
}

NotificationPanel::~NotificationPanel() = default;

void NotificationPanel::rebuild()
{
    // This can run inside the click of a row's delete button: remove() emits changed(), which
    // leads here. clearLayout only schedules the old rows for deletion, so that button outlives
    // its handler.
    clearLayout(m_bodyLayout);
    const auto &list = m_center->notifications();
    // With an empty list the hint is the only row; the loop below then does nothing.
    if (list.empty()) {
        QLabel *empty =
            makeNoticeLabel(tr("No notifications yet. Messages, people connecting and shared map items show up here."),
                            QStringLiteral("NoticeEmpty"), uiFont(12, 400), true);
        empty->setContentsMargins(12, 14, 12, 14);
        m_bodyLayout->addWidget(empty);
    }
    // Taken once, so all rows are compared with the same day even if midnight passes during the
    // loop.
    const QDate today = QDate::currentDate();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Notification &entry = list[i];
        auto *row = new ClickFrame;
        row->setObjectName(QStringLiteral("NoticeRow"));
        row->setProperty("unread", !entry.read);
        auto *rowLayout = vesk::ui::kit::makeColumn(row, {12, 8, 12, 8}, 2);
        auto *top = new QHBoxLayout;
        top->setSpacing(8);
        // The stretch of 1 pushes the time and the delete button to the right edge.
        top->addWidget(makeNoticeLabel(entry.title, QStringLiteral("NoticeTitle"), uiFont(12, 600), false), 1);
        top->addWidget(makeNoticeLabel(noticeTimeText(entry.time, today), QStringLiteral("NoticeTime"),
                                       vesk::ui::kit::monoFont(11, 400), false));
        auto *remove = new QToolButton;
        remove->setObjectName(QStringLiteral("NoticeDelete"));
        remove->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("close")));
        remove->setIconSize(QSize(14, 14));
        remove->setToolTip(tr("Delete"));
        remove->setCursor(Qt::PointingHandCursor);
        remove->setAutoRaise(true);
        QPointer<NotificationCenter> center(m_center);
        // The index is the entry's position at the time of this rebuild. Deleting entry 2 moves
        // entry 3 to position 2, and the rebuild that follows gives its row the new index.
        connect(remove, &QToolButton::clicked, this, [center, i] {
            if (center)
                center->remove(i);
        });
        top->addWidget(remove);
        rowLayout->addLayout(top);
        if (!entry.text.isEmpty())
            rowLayout->addWidget(makeNoticeLabel(entry.text, QStringLiteral("NoticeText"), uiFont(12, 400), true));
        QPointer<NotificationPanel> panel(this);
        // The panel is hidden first, so it is out of the way of whatever the action opens, and
        // changes the action makes to the center do not rebuild a list nobody sees. The list is
        // not touched in between, so the index still fits.
        row->setClickAction([panel, center, i] {
            if (panel)
                panel->hide();
            if (center)
                center->activate(i);
        });
        m_bodyLayout->addWidget(row);
    }
    // Keeps a short list at the top. clearLayout removes this stretch with the rows, so each
    // rebuild adds it again.
    m_bodyLayout->addStretch(1);
}

void NotificationPanel::popUp(QWidget *anchor)
{
    // Must come first: the height below is summed from the new rows.
    rebuild();
    const int inner = kWidth - 2;
    int height = m_head->sizeHint().height() + 2;
    for (int i = 0; i < m_bodyLayout->count(); ++i) {
        QWidget *widget = m_bodyLayout->itemAt(i)->widget();
        // The closing stretch has no widget and adds no height.
        if (!widget)
            continue;
        // Wrapped text gets taller as the width shrinks, so rows are measured at the inner width
        // of 358 pixels; a plain size hint would assume some other width.
        height += widget->hasHeightForWidth() ? widget->heightForWidth(inner) : widget->sizeHint().height();
    }
    // A sum of 70 gives 96 and a sum of 900 gives 460, with the rest reached by scrolling.
    setFixedHeight(std::clamp(height, 96, 460));
    QPoint at(0, 0);
    if (anchor) {
        const QPoint corner = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height()));
        // Lines up the right edges of panel and anchor: an anchor ending at x 1900 puts the panel
        // at 1540. Without an anchor it opens at the origin.
        at = QPoint(corner.x() - kWidth, corner.y() + 2);
        if (QScreen *screen = anchor->screen()) {
            const QRect area = screen->availableGeometry();
            // On a screen from 0 to 1919 the largest x is 1559, and an anchor ending at 300 would
            // give -60, which becomes 0.
            if (at.x() > area.right() - kWidth)
                at.setX(area.right() - kWidth);
            else if (at.x() < area.left())
                at.setX(area.left());
        }
    }
    move(at);
    show();
    raise();
}

} // namespace vesk::app::kit
