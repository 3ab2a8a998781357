/*
 * Lays toast frames in a column over a host widget and keeps that overlay sized to its content. A
 * push trims the column, builds a frame and starts its timer. The timer, the close button and a
 * click on the frame all end in the same dismissal, which hides the stack once the column is
 * empty. An event filter on the host puts a visible stack back in its corner after a resize.
 */
#include "app/kit/ToastStack.h"
#include "app/kit/LayoutItems.h"

#include "ui/kit/BoxLayouts.h"
#include "ui/kit/Icons.h"
#include "app/kit/Notices.h"
#include "ui/kit/InterfaceFont.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk::app::kit {

ToastStack::ToastStack(QWidget *host) : QWidget(host), m_host(host)
{
    setObjectName(QStringLiteral("ToastStack"));
    setAttribute(Qt::WA_StyledBackground, true);
    m_layout = vesk::ui::kit::makeColumn(this, {0, 0, 0, 0}, 8);
    if (m_host)
        m_host->installEventFilter(this);
    hide();
}

ToastStack::~ToastStack() = default;

void ToastStack::push(const QString &title, const QString &text, std::function<void()> action)
{
    // Runs before the new toast is added: with three showing, index 0, the oldest, goes and two
    // stay beside the new one.
    while (m_layout->count() >= 3)
        discardLayoutItem(m_layout->takeAt(0));
    auto *toast = new ClickFrame;
    toast->setObjectName(QStringLiteral("Toast"));
    toast->setFixedWidth(320);
    QPointer<ToastStack> stack(this);
    QPointer<ClickFrame> guarded(toast);
    toast->setClickAction([stack, guarded, action = std::move(action)] {
        if (stack && guarded)
            stack->dismiss(guarded);
        // Dismissal deletes the toast later, not at once, so the captured action still exists
        // here.
        if (action)
            action();
    });

    auto *layout = vesk::ui::kit::makeColumn(toast, {12, 9, 8, 10}, 3);
    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("ToastIcon"));
    icon->setPixmap(vesk::ui::kit::iconPixmap(QStringLiteral("notifications_active"), 16, QColor(217, 120, 36)));
    icon->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    top->addWidget(icon);
    top->addWidget(makeNoticeLabel(title, QStringLiteral("ToastTitle"), uiFont(12, 600), false), 1);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("ToastClose"));
    close->setIcon(vesk::ui::kit::themedIcon(QStringLiteral("close")));
    close->setIconSize(QSize(14, 14));
    close->setCursor(Qt::PointingHandCursor);
    close->setToolTip(tr("Dismiss"));
    connect(close, &QToolButton::clicked, toast, [stack, guarded] {
        if (stack && guarded)
            stack->dismiss(guarded);
    });
    top->addWidget(close);
    layout->addLayout(top);
    if (!text.isEmpty()) {
        QLabel *body = makeNoticeLabel(text, QStringLiteral("ToastText"), uiFont(12, 400), true);
        body->setMaximumHeight(3 * QFontMetrics(body->font()).lineSpacing() + 2);
        layout->addWidget(body);
    }
    // With the toast as context, its deletion cancels the pending call; a later change of lifetime
    // does not affect this toast.
    QTimer::singleShot(m_lifetimeMs, toast, [stack, guarded] {
        if (stack && guarded)
            stack->dismiss(guarded);
    });
    m_layout->addWidget(toast);
    show();
    reposition();
}

void ToastStack::dismiss(ClickFrame *toast)
{
    if (!toast)
        return;
    // Must precede the count below, or the last toast would still be counted and the empty stack
    // would stay visible.
    m_layout->removeWidget(toast);
    toast->hide();
    toast->deleteLater();
    if (m_layout->count() > 0)
        reposition();
    else
        hide();
}

bool ToastStack::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize && isVisible())
        reposition();
    return QWidget::eventFilter(watched, event);
}

void ToastStack::reposition()
{
    adjustSize();
    const QSize hint = sizeHint();
    const int hostWidth = m_host ? m_host->width() : 0;
    // For a host 1000 wide and a hint 320 wide, x is 1000 - 12 - 320 = 668.
    setGeometry(hostWidth - 12 - hint.width(), 12, hint.width(), hint.height());
    raise();
}

} // namespace vesk::app::kit
